#include "formats/PieceFanOut.h"

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>

namespace korvun::formats {
namespace {

/// Bytes per piece, and pieces in turn: enough for the stages and the filling to overlap,
/// little enough to stay in the processor's cache.
constexpr std::size_t kPiece = std::size_t{256} << 10;
constexpr std::size_t kSlots = 4;

/// A stage's answer; one that throws (out of memory) refuses the piece.
bool taken(const PieceFanOut::Stage& stage, std::string_view piece) {
    try {
        return stage(piece);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

PieceFanOut::PieceFanOut(std::vector<Stage> stages, std::function<void()> first)
    : stages_(std::move(stages)), first_(std::move(first)) {}

PieceFanOut::~PieceFanOut() {
    finish(false);
}

bool PieceFanOut::start() {
    try {
        slots_.assign(kSlots, std::string(kPiece, '\0'));
        used_.assign(kSlots, 0);
        pending_.assign(kSlots, 0);
        threads_.resize(stages_.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t s = 0; s < stages_.size(); ++s) {
        try {
            threads_[s] = std::thread([this, s] { run(s); });
        } catch (const std::system_error&) {
            // This stage is run in turn.
        }
    }
    if (first_ && (threads_.empty() || !threads_[0].joinable()))
        first_();
    return true;
}

std::span<char> PieceFanOut::room() {
    return {slots_[filling_].data() + used_[filling_], kPiece - used_[filling_]};
}

bool PieceFanOut::commit(std::size_t used) {
    used_[filling_] += std::min(used, kPiece - used_[filling_]);
    return used_[filling_] < kPiece || publish();
}

bool PieceFanOut::put(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::span<char> free = room();
        const std::size_t taken = std::min(free.size(), bytes.size());
        std::copy_n(bytes.data(), taken, free.data());
        bytes.remove_prefix(taken);
        if (!commit(taken))
            return false;
    }
    return true;
}

bool PieceFanOut::publish() {
    const std::size_t slot = filling_;
    {
        std::lock_guard lock(mutex_);
        if (refused_)
            return false;
        pending_[slot] = stages_.size();
        ++published_;
    }
    changed_.notify_all();
    if (!runInline(slot))
        return false;
    filling_ = (filling_ + 1) % slots_.size();
    // The next slot is filled once every stage has taken what it held.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_[filling_] == 0 || refused_; });
    if (refused_)
        return false;
    used_[filling_] = 0;
    return true;
}

/// The stages without a thread take the slot now.
bool PieceFanOut::runInline(std::size_t slot) {
    for (std::size_t s = 0; s < stages_.size(); ++s) {
        if (threads_[s].joinable())
            continue;
        const bool took = taken(stages_[s], piece(slot));
        std::lock_guard lock(mutex_);
        --pending_[slot];
        refused_ = refused_ || !took;
        if (refused_)
            return false;
    }
    return true;
}

bool PieceFanOut::finish(bool complete) {
    if (finished_)
        return !refused_;
    finished_ = true;
    if (complete && !slots_.empty() && used_[filling_] > 0 && !publish())
        complete = false;
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
        abandoned_ = !complete;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
    return complete && !refused_;
}

void PieceFanOut::run(std::size_t stage) {
    if (stage == 0 && first_)
        first_();
    for (std::size_t next = 0;; ++next) {
        std::size_t slot = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return published_ > next || finishing_ || refused_; });
            if (refused_ || abandoned_ || published_ <= next)
                return;
            slot = next % slots_.size();
        }
        const bool took = taken(stages_[stage], piece(slot));
        {
            std::lock_guard lock(mutex_);
            --pending_[slot];
            refused_ = refused_ || !took;
        }
        changed_.notify_all();
        if (!took)
            return;
    }
}

} // namespace korvun::formats

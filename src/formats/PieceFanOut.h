#pragma once
// Bytes handed in order, a piece at a time, to a few stages (digests, a writer), each on a
// thread of its own: the stages work on one piece side by side while the next is filled, and
// each piece is a private copy, so every stage sees exactly the same bytes. A stage that no
// thread can be had for runs in turn on the thread that fills the pieces.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvun::formats {

class PieceFanOut {
  public:
    /// Takes every piece in order, on one thread at a time; false stops every stage.
    using Stage = std::function<bool(std::string_view)>;

    /// first runs before the first piece, beside the filling, on the first stage's thread.
    explicit PieceFanOut(std::vector<Stage> stages, std::function<void()> first = {});
    /// Stops the stages, dropping what they have not taken yet, unless finish() was called.
    ~PieceFanOut();
    PieceFanOut(const PieceFanOut&) = delete;
    PieceFanOut& operator=(const PieceFanOut&) = delete;

    /// false when the pieces cannot be had (out of memory).
    bool start();
    /// Copies the bytes into pieces; false once a stage has refused one.
    bool put(std::string_view bytes);
    /// The room left in the piece being filled, to be filled in place, then committed.
    std::span<char> room();
    bool commit(std::size_t used);
    /// Hands on what is left and waits until every stage has taken all; false when a stage
    /// refused. Not complete: what the stages have not taken yet is dropped.
    bool finish(bool complete = true);

  private:
    bool publish();
    void run(std::size_t stage);
    bool runInline(std::size_t slot);
    std::string_view piece(std::size_t slot) const { return {slots_[slot].data(), used_[slot]}; }

    std::vector<Stage> stages_;
    std::function<void()> first_;
    std::vector<std::string> slots_;   ///< the pieces, filled in turn
    std::vector<std::size_t> used_;    ///< per slot: the bytes it holds
    std::vector<std::size_t> pending_; ///< per slot: the stages yet to take it
    std::size_t filling_ = 0;          ///< the slot being filled: published_ % slots
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t published_ = 0;
    bool finishing_ = false;
    bool abandoned_ = false;
    bool refused_ = false;
    bool finished_ = false;
    std::vector<std::thread> threads_; ///< per stage; not joinable: run in turn
};

} // namespace korvun::formats

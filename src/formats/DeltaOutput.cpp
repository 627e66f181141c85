#include "formats/DeltaOutput.h"

#include <openssl/evp.h>

#include <new>

namespace korvun::formats {

struct DeltaOutput::Digests {
    EVP_MD_CTX* old = EVP_MD_CTX_new();
    EVP_MD_CTX* fresh = EVP_MD_CTX_new();
    ~Digests() {
        EVP_MD_CTX_free(old);
        EVP_MD_CTX_free(fresh);
    }
    bool start() {
        return old && fresh && EVP_DigestInit_ex(old, EVP_sha256(), nullptr) == 1 &&
               EVP_DigestInit_ex(fresh, EVP_sha256(), nullptr) == 1;
    }
    static void finish(EVP_MD_CTX* context, Sha256& out) {
        unsigned size = 0;
        EVP_DigestFinal_ex(context, out.data(), &size);
    }
};

DeltaOutput::DeltaOutput(const DeltaWriter& write, std::string_view old,
                         const std::optional<Sha256>& expectedOld,
                         std::span<const DeltaWriter> beside) {
    try {
        digests_ = std::make_unique<Digests>();
        Digests* digests = digests_.get();
        std::vector<PieceFanOut::Stage> stages{[this, digests, &write](std::string_view piece) {
            EVP_DigestUpdate(digests->fresh, piece.data(), piece.size());
            return oldExpected_ && write(piece);
        }};
        stages.insert(stages.end(), beside.begin(), beside.end());
        // Run on the writer's thread, before the writer gets anything.
        fan_ = std::make_unique<PieceFanOut>(std::move(stages), [this, digests, old, expectedOld] {
            if (!expectedOld) {
                oldExpected_ = true;
                return;
            }
            EVP_DigestUpdate(digests->old, old.data(), old.size());
            Digests::finish(digests->old, oldDigest_);
            oldExpected_ = oldDigest_ == *expectedOld;
        });
    } catch (const std::bad_alloc&) {
        fan_.reset();
    }
}

DeltaOutput::~DeltaOutput() = default;

bool DeltaOutput::start() {
    return fan_ && digests_->start() && fan_->start();
}

bool DeltaOutput::finish(bool complete) {
    const bool written = fan_->finish(complete);
    Digests::finish(digests_->fresh, newDigest_);
    return written;
}

} // namespace korvun::formats

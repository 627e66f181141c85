#pragma once
// The new bytes of a binary delta on their way to the writer: gathered into pieces, which
// other threads digest (SHA-256) and hand to the writer, and to other takers beside it,
// while the applier makes the next ones. Before the first piece, the old bytes are digested
// there too, and the writer gets nothing when they are not the expected ones.
#include "formats/PieceFanOut.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace korvun::formats {

using Sha256 = std::array<std::uint8_t, 32>;

/// Takes the new bytes in order, on one thread at a time (not always the applier's); false
/// stops the application.
using DeltaWriter = std::function<bool(std::string_view)>;

class DeltaOutput {
  public:
    /// old: the bytes the delta reads, which must stay as they are until finish(); write gets
    /// nothing unless they have the digest expected (none expected: they are not digested, and
    /// write gets every byte). Each of beside takes the same bytes as write (whatever the old
    /// bytes), on a thread of its own.
    DeltaOutput(const DeltaWriter& write, std::string_view old,
                const std::optional<Sha256>& expectedOld, std::span<const DeltaWriter> beside = {});
    ~DeltaOutput();
    DeltaOutput(const DeltaOutput&) = delete;
    DeltaOutput& operator=(const DeltaOutput&) = delete;

    /// false when the digests or the pieces cannot be had (out of memory).
    bool start();
    /// false once the writer has refused some bytes.
    bool put(std::string_view bytes) { return fan_->put(bytes); }
    /// Waits until all is written; false when the writer refused. Not complete: what was not
    /// written yet is dropped (the application failed).
    bool finish(bool complete = true);

    /// After finish(): the digest of the old bytes and of all the bytes put.
    const Sha256& oldDigest() const { return oldDigest_; }
    const Sha256& newDigest() const { return newDigest_; }

  private:
    struct Digests;

    std::unique_ptr<Digests> digests_;
    Sha256 oldDigest_{};
    Sha256 newDigest_{};
    bool oldExpected_ = false;
    std::unique_ptr<PieceFanOut> fan_; ///< last: its threads stop before what they use goes
};

} // namespace korvun::formats

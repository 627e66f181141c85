#pragma once
// The payload of one changed fork: a text diff or a binary delta, each proved with the run's
// own applier, the smaller one as shipped taken. A text diff is kept while it is at most a
// quarter larger than the delta: it also applies to a file that differs a little from the
// one the author had. Binary files (a NUL in their first 64 KiB) and forks above 64 MiB get
// the delta alone.
#include "formats/Bytes.h"
#include "platform/TempFolder.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvun::package {

enum class PayloadKind { TextDiff, BinaryDelta };

struct ForkPayload {
    PayloadKind kind = PayloadKind::TextDiff;
    Bytes bytes;             ///< as it goes into the package (before any container)
    bool reproduces = false; ///< applying it as a run does gives exactly the new bytes
    std::uint64_t cost = 0;  ///< what it adds to the package as shipped (see PayloadCosts)
    /// A text diff chosen over a delta that reproduces: what the delta adds without its
    /// header, as it would as a part of a shared delta; 0 when there was none.
    std::uint64_t deltaBodyCost = 0;
};

/// How much a payload adds to the package as its author ships it: in a compressed patch, its
/// container; otherwise the package is shipped in a compressed archive, in which a text diff,
/// a delta of stored streams or a new copy costs about its compressed size, and a delta of
/// packed streams its own.
class PayloadCosts {
  public:
    explicit PayloadCosts(bool containers) : containers_(containers) {}
    std::uint64_t of(const Bytes& bytes, PayloadKind kind) const;
    std::uint64_t ofCopy(const Bytes& bytes) const { return of(bytes, PayloadKind::TextDiff); }
    /// Whether each payload is compressed on its own (a compressed patch), not by an archive.
    bool containers() const { return containers_; }

  private:
    bool containers_;
};

struct PayloadRequest {
    const Bytes& oldBytes;
    const Bytes& newBytes;
    std::string label;      ///< the fork's name in diff headers and errors
    bool unprebind = false; ///< the run unprebinds the file before it patches it
    bool deltas = true;     ///< false: text diffs only, as before deltas
    const std::string& resources;
    platform::TempFolder& temp;
    const PayloadCosts& costs;
};

/// The fork's payload; nullopt (and *error) when a candidate cannot be made at all.
std::optional<ForkPayload> chooseForkPayload(const PayloadRequest& request, std::string* error);

} // namespace korvun::package

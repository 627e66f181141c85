#pragma once
// The parts of a delta of several files, and which of their new bytes can be trusted when only
// some parts' old files are the ones the delta was made from.
#include <cstdint>
#include <vector>

namespace korvun::formats {

/// One file's share of a delta of several files.
struct DeltaPart {
    std::uint64_t oldSize = 0;
    std::uint64_t newSize = 0;
    friend bool operator==(const DeltaPart&, const DeltaPart&) = default;
};

/// Follows the steps of a delta of several files as it is applied. A part's new bytes are the
/// author's when its own old bytes are known to be, and none of the steps that make them read
/// old bytes of a part whose are not: the rest of the delta is checked by its own digest, and
/// applying it is deterministic.
class PartTrust {
  public:
    /// oldKnown[k]: part k's old bytes are the ones the delta was made from.
    PartTrust(const std::vector<DeltaPart>& parts, std::vector<bool> oldKnown);

    /// A step made length new bytes from newAt on out of the old bytes from oldAt on. A new byte
    /// depends on the old byte it was made from and, through the carry, on the step's old bytes
    /// before it: from the first unknown old byte on, the step's new bytes are not the author's.
    void step(std::uint64_t oldAt, std::uint64_t newAt, std::uint64_t length);

    /// Per part: whether its new bytes are the author's.
    const std::vector<bool>& made() const { return made_; }

  private:
    /// The first old byte in [from, to) that lies in a part whose old bytes are not known; to
    /// when there is none.
    std::uint64_t firstUnknown(std::uint64_t from, std::uint64_t to) const;
    void distrustNew(std::uint64_t from, std::uint64_t to);

    std::vector<std::uint64_t> oldEnds_; ///< where each part's old bytes end, in order
    std::vector<std::uint64_t> newEnds_;
    std::vector<bool> oldKnown_;
    std::vector<bool> made_;
};

} // namespace korvun::formats

#pragma once
// The matching behind a binary delta, in the manner of bsdiff: the longest matches of the new
// bytes in the old ones, found on a suffix array (libdivsufsort), stretched forwards and
// backwards while they agree on more than half of their bytes, so that code that moved and
// had its addresses changed still pairs with its old self. The new bytes then read as copies
// of old bytes with small differences, separated by bytes of their own.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace korvun::formats {

/// diffLength new bytes made from the old bytes at oldStart plus a difference, then
/// extraLength new bytes of their own.
struct DeltaStep {
    std::uint64_t oldStart = 0;
    std::uint64_t diffLength = 0;
    std::uint64_t extraLength = 0;
};

struct MatchingLimits {
    /// Old bytes up to this size are matched as a whole; larger ones in windows: a segment of
    /// the new bytes against the old bytes around the same relative place.
    std::size_t wholeOldLimit = std::size_t{256} << 20;
    std::size_t segment = std::size_t{32} << 20; ///< new bytes per window
};

/// Steps that make exactly the new bytes, in order; nullopt when memory runs out.
std::optional<std::vector<DeltaStep>> matchDeltaSteps(std::string_view oldBytes,
                                                      std::string_view newBytes,
                                                      const MatchingLimits& limits = {});

} // namespace korvun::formats

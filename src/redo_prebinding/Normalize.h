#pragma once
// Normalizes the prebinding of a whole file held in memory: a thin Mach-O image or a fat file
// whose Mach-O architectures are each normalized.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvun::prebinding {

enum class Outcome {
    NotMachO,    // left as it was
    NotPrebound, // a Mach-O file without prebinding, left as it was
    Unprebound,  // at least one image was rewritten
    Damaged,     // the structure is broken; the bytes must not be used
};

struct Result {
    Outcome outcome = Outcome::NotMachO;
    std::string reason; // why the file is damaged
};

/// Whether the first bytes of a file (at least 8 when the file has them) are those of a thin or
/// fat Mach-O file, so that the rest is worth reading.
bool mayBeMachO(std::span<const uint8_t> head);

/// Rewrites every prebound image in bytes. The size never changes. When the result is Damaged,
/// bytes may be partly rewritten and must be thrown away.
Result normalizePrebinding(std::vector<uint8_t>& bytes);

} // namespace korvun::prebinding

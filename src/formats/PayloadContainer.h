#pragma once
// The payload container: a 4-byte little-endian length, then one zlib stream. Pure bytes:
// failures come back as values, and the caller decides how to report them.
#include "formats/Bytes.h"

#include <cstdint>
#include <optional>

namespace korvun::formats {

enum class PayloadFailure {
    None,
    OutOfMemory, ///< too large to pack, or a length no buffer should be sized by
    CorruptData, ///< not a container, or a damaged stream
};

struct PayloadResult {
    std::optional<Bytes> bytes; ///< set exactly when failure is None
    PayloadFailure failure = PayloadFailure::None;
};

PayloadResult packPayloadContainer(const Bytes& payload);
/// The payload at its announced length (zero-filled when the stream inflates to less).
PayloadResult unpackPayloadContainer(const Bytes& container);
/// The 4-byte little-endian header for a length.
Bytes payloadContainerHeader(std::uint32_t length);

} // namespace korvun::formats

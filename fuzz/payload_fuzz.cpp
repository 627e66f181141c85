// The payload container: a length that may lie, then a zlib stream that may be damaged. What
// decompresses must survive a round trip.
#include "formats/PayloadContainer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace korvun::formats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const korvun::Bytes container(reinterpret_cast<const char*>(data), size);
    PayloadResult payload = unpackPayloadContainer(container);
    if (!payload.bytes)
        return 0;
    PayloadResult packed = packPayloadContainer(*payload.bytes);
    if (!packed.bytes)
        std::abort();
    PayloadResult again = unpackPayloadContainer(*packed.bytes);
    if (!again.bytes || *again.bytes != *payload.bytes)
        std::abort();
    return 0;
}

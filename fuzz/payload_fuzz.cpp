// The payload container: a length that may lie, then a zlib stream that may be damaged. What
// decompresses must survive a round trip.
#include "platform/Bytes.h"
#include "tools/Compress.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const korvun::Compress compress;
    const korvun::Bytes container(reinterpret_cast<const char*>(data), size);
    std::optional<korvun::Bytes> payload = compress.decompress(container);
    if (!payload)
        return 0;
    std::optional<korvun::Bytes> again = compress.decompress(compress.compress(payload));
    if (!again || *again != *payload)
        std::abort();
    return 0;
}

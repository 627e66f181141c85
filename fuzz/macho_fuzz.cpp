// The prebinding normalizer: thin and fat Mach-O files whose header, load commands, segments
// and tables may point anywhere. The size must never change.
#include "redo_prebinding/Normalize.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    (void)korvun::prebinding::mayBeMachO(bytes);
    (void)korvun::prebinding::normalizePrebinding(bytes);
    if (bytes.size() != size)
        std::abort();
    return 0;
}

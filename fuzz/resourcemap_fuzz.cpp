// Resource forks: a header, data and a map whose offsets and counts may all lie. Lookups and
// edits run on whatever parses; a rebuilt fork must parse again with the same resources.
#include "formats/ResourceMap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace korvun::formats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const korvun::Bytes fork(reinterpret_cast<const char*>(data), size);
    (void)firstResourceOfType(fork, fourCharCode("icns"));
    (void)findResource(fork, fourCharCode("STR "), 128);
    (void)withResource(fork, Resource{fourCharCode("TEXT"), 128, "name", 0, "text"});
    std::optional<std::vector<Resource>> resources = parseResourceFork(fork);
    if (!resources)
        return 0;
    std::optional<korvun::Bytes> rebuilt = tryBuildResourceFork(*resources);
    if (!rebuilt)
        return 0;
    std::optional<std::vector<Resource>> again = parseResourceFork(*rebuilt);
    if (!again || again->size() != resources->size())
        std::abort();
    return 0;
}

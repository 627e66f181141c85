// AppleDouble sidecars: entries that overlap, run past the end or repeat. A sidecar that parses
// is written out again and must read back as written. (A damaged attribute block inside the
// Finder info entry is kept as it stands and may read differently once moved, so the check
// starts from the first rewrite.)
#include "formats/AppleDouble.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace korvun::formats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const korvun::Bytes bytes(reinterpret_cast<const char*>(data), size);
    std::optional<AppleDouble> sidecar = parseAppleDouble(bytes);
    if (!sidecar)
        return 0;
    for (std::uint32_t id :
         {kAppleDoubleResourceFork, kAppleDoubleFileDates, kAppleDoubleFinderInfo})
        (void)sidecar->find(id);
    const korvun::Bytes written = serializeAppleDouble(*sidecar);
    std::optional<AppleDouble> again = parseAppleDouble(written);
    if (!again || again->entries.size() != sidecar->entries.size())
        std::abort();
    for (std::size_t i = 0; i < sidecar->entries.size(); ++i) {
        if (again->entries[i].id != sidecar->entries[i].id ||
            again->entries[i].data.size() != sidecar->entries[i].data.size())
            std::abort();
    }
    if (serializeAppleDouble(*again) != written)
        std::abort();
    return 0;
}

// .strings tables: quoting, escapes, comments and UTF-16 with or without a byte-order mark.
#include "formats/StringsFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)korvun::formats::parseStringsFile(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

// The RTF reader of the informations sheet: control words with any parameter, groups, hex and
// Unicode escapes, font and colour tables, attachments.
#include "formats/RtfReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<korvun::formats::RtfDocument> document = korvun::formats::readRtf(text);
    if (!document)
        return 0;
    (void)document->plainText();
    for (const std::string& name : document->attachments())
        (void)korvun::formats::attachmentFileName(name);
    return 0;
}

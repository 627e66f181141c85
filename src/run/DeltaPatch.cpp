#include "run/DeltaPatch.h"

#include "platform/Durable.h"
#include "platform/FileSystem.h"

namespace korvun {

formats::DeltaOutcome writeDeltaResult(std::string_view old, std::string_view delta,
                                       const std::string& out, Sha1Stream* newSHA1) {
    formats::DeltaOutcome outcome = formats::DeltaOutcome::WriteFailed;
    {
        platform::AppendOnlyFile file(out);
        if (file.isOpen())
            outcome = formats::applyBinaryDelta(old, delta, [&](std::string_view piece) {
                if (newSHA1)
                    newSHA1->add(piece);
                return file.append(piece, false);
            });
    }
    if (outcome != formats::DeltaOutcome::Applied)
        platform::removeItem(out);
    return outcome;
}

formats::DeltaOutcome applyDeltaToFile(const std::string& path, std::string_view delta,
                                       const std::string& scratch) {
    const auto old = platform::readFile(path);
    if (!old)
        return formats::DeltaOutcome::WrongOldFile;
    const formats::DeltaOutcome outcome = writeDeltaResult(*old, delta, scratch);
    if (outcome != formats::DeltaOutcome::Applied)
        return outcome;
    if (platform::renamePlain(scratch, path))
        return outcome;
    // Another file system: the bytes are copied over the file instead.
    const auto made = platform::readFile(scratch);
    platform::removeItem(scratch);
    return made && platform::writeFile(path, *made, false) ? outcome
                                                           : formats::DeltaOutcome::WriteFailed;
}

} // namespace korvun

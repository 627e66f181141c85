#include "run/DeltaPatch.h"

#include "platform/Durable.h"
#include "platform/FileSystem.h"

namespace korvun {

formats::DeltaOutcome writeDeltaResult(std::string_view old, std::string_view delta,
                                       const std::string& out, NewBytesDigests* digests) {
    formats::DeltaOutcome outcome = formats::DeltaOutcome::WriteFailed;
    std::optional<DigestStream> sha1, md5;
    if (digests && digests->sha1)
        sha1.emplace(DigestStream::Kind::SHA1);
    if (digests && digests->md5)
        md5.emplace(DigestStream::Kind::MD5);
    const formats::DeltaWriter digest = [&](std::string_view piece) {
        if (sha1)
            sha1->add(piece);
        if (md5)
            md5->add(piece);
        return true;
    };
    {
        platform::AppendOnlyFile file(out);
        if (file.isOpen())
            outcome = formats::applyBinaryDelta(
                old, delta, [&](std::string_view piece) { return file.append(piece, false); },
                sha1 || md5 ? &digest : nullptr);
    }
    if (outcome != formats::DeltaOutcome::Applied) {
        platform::removeItem(out);
        return outcome;
    }
    if (sha1)
        digests->taken.sha1 = sha1->finishHex();
    if (md5)
        digests->taken.md5 = md5->finishHex();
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

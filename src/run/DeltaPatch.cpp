#include "run/DeltaPatch.h"

#include "platform/Durable.h"
#include "platform/FileBytes.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <vector>

namespace korvun {

std::optional<formats::DeltaSource> deltaInFile(const platform::FileReader& file) {
    std::string head(std::size_t(std::min<std::uint64_t>(file.size(), formats::kDeltaHeaderSize)),
                     '\0');
    if (!file.readAt(0, head) || !formats::isBinaryDelta(head))
        return std::nullopt;
    return formats::DeltaSource{file.size(), [&file](std::uint64_t at, std::span<char> into) {
                                    return file.readAt(at, into);
                                }};
}

formats::DeltaOutcome writeDeltaResult(std::string_view old, const formats::DeltaSource& delta,
                                       const std::string& out, NewBytesDigests* digests) {
    formats::DeltaOutcome outcome = formats::DeltaOutcome::WriteFailed;
    std::optional<DigestStream> sha1, md5;
    if (digests && digests->sha1)
        sha1.emplace(DigestStream::Kind::SHA1);
    if (digests && digests->md5)
        md5.emplace(DigestStream::Kind::MD5);
    // Each digest on a thread of its own: the MD5 alone takes as long as the rest together.
    std::vector<formats::DeltaWriter> beside;
    for (std::optional<DigestStream>* stream : {&sha1, &md5})
        if (*stream)
            beside.push_back([&digest = **stream](std::string_view piece) {
                digest.add(piece);
                return true;
            });
    {
        platform::AppendOnlyFile file(out);
        if (file.isOpen())
            outcome = formats::applyBinaryDelta(
                old, delta, [&](std::string_view piece) { return file.append(piece, false); },
                beside);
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

formats::DeltaOutcome applyDeltaToFile(const std::string& path, const formats::DeltaSource& delta,
                                       const std::string& scratch) {
    formats::DeltaOutcome outcome = formats::DeltaOutcome::WrongOldFile;
    if (const auto old = platform::FileBytes::read(path))
        outcome = writeDeltaResult(old->view(), delta, scratch);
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

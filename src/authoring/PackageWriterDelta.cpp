#include "authoring/PackageWriterDelta.h"

#include "authoring/PackageWriterDiff.h"
#include "formats/BinaryDelta.h"
#include "platform/FileSystem.h"
#include "run/PatchManager.h"

namespace korvun::package {

std::optional<ForkDelta> makeForkDelta(const Bytes& oldBytes, const Bytes& newBytes, bool unprebind,
                                       const std::string& resources, platform::TempFolder& temp,
                                       std::string* error, formats::DeltaCompressor compressor) {
    // The old bytes are copied only when they are unprebound: a copy is as large as the file.
    const std::optional<Bytes> unpreboundBytes =
        unprebind ? std::optional(unprebound(oldBytes, resources, temp)) : std::nullopt;
    const Bytes& base = unpreboundBytes ? *unpreboundBytes : oldBytes;
    formats::DeltaBuildOptions options;
    options.compressor = compressor;
    std::optional<Bytes> delta = formats::makeBinaryDelta(base, newBytes, options);
    // Stored streams are compressed with the archive: changed text usually compresses better
    // as itself than as differences, but a source map's shifted numbers better as differences.
    // The one smaller compressed is kept.
    if (delta && compressor == formats::DeltaCompressor::Stored) {
        options.exactCopies = true;
        auto exact = formats::makeBinaryDelta(base, newBytes, options);
        if (exact &&
            formats::compressedSizeEstimate(*exact) < formats::compressedSizeEstimate(*delta))
            delta = std::move(exact);
    }
    if (!delta) {
        *error = "out of memory while making a binary delta";
        return std::nullopt;
    }
    // The trial: the run's own applier on the old bytes as they lie in the target.
    const std::string file = temp.uniquePath("trial");
    const std::string patch = temp.uniquePath("delta");
    if (!platform::writeFile(file, oldBytes, false) || !platform::writeFile(patch, *delta, false)) {
        platform::removeItem(file);
        *error = "cannot write to the temporary folder " + temp.path();
        return std::nullopt;
    }
    PatchManager applier(nullptr, resources, &temp);
    applier.patchFile(file, patch, false, unprebind);
    // The applier keeps what it made only when it has the digest of the new bytes: the result
    // need not be read back (a second copy of a large file).
    const auto result = platform::attributes(file, platform::AttributeLookup::StatusOnly);
    ForkDelta made{std::move(*delta),
                   !applier.hasError() && result && result->size == newBytes.size()};
    platform::removeItem(file);
    platform::removeItem(patch);
    return made;
}

} // namespace korvun::package

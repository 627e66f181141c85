#include "authoring/PackageWriterPayload.h"

#include "authoring/PackageWriterDelta.h"
#include "authoring/PackageWriterDiff.h"
#include "formats/BinaryDelta.h"
#include "formats/DeltaCompression.h"
#include "formats/PayloadContainer.h"

namespace korvun::package {
namespace {

/// Forks larger than this get no text diff: GNU diff and its trial would take longer than
/// the builder may, for a candidate that, for a binary, rarely proves.
constexpr std::uint64_t kLargestTextDiff = std::uint64_t{64} << 20;
/// Larger payloads are counted at their own size rather than compressed to be measured.
constexpr std::size_t kLargestEstimated = std::size_t{64} << 20;

/// Bytes with a NUL near their start are no text (GNU diff's own test looks as far): a text
/// diff of them is mostly whole changed lines, larger than the file, and only costs memory
/// (an 18 MiB diff of a 9 MiB executable) for a candidate that cannot win.
bool isBinary(const Bytes& bytes) {
    constexpr std::size_t kLooked = std::size_t{64} << 10;
    return bytes.find('\0') < kLooked;
}

/// A text diff at most a quarter larger than the delta is kept.
bool withinAQuarter(std::uint64_t text, std::uint64_t delta) {
    return text * 4 <= delta * 5;
}

/// A delta whose streams are stored is compressed by the archive like any text.
bool packedDelta(const Bytes& bytes) {
    const auto header = formats::readDeltaHeader(bytes);
    return header && header->compressor != formats::DeltaCompressor::Stored;
}

/// Text forks' deltas are left to the archive that ships the package: its compressor sees
/// across files, and sibling files (a script, its minified form, their source maps) change
/// alike. Binaries keep packed streams, which their size on disk favours.
formats::DeltaCompressor deltaCompressor(const PayloadRequest& request, bool text) {
    return text && !request.costs.containers() ? formats::DeltaCompressor::Stored
                                               : formats::DeltaCompressor::Lzma2;
}

ForkPayload textPayload(ForkDiff diff, const PayloadCosts& costs) {
    const std::uint64_t cost = costs.of(diff.diff, PayloadKind::TextDiff);
    return {PayloadKind::TextDiff, std::move(diff.diff), diff.reproduces, cost};
}

} // namespace

std::uint64_t PayloadCosts::of(const Bytes& bytes, PayloadKind kind) const {
    if (containers_) {
        const auto container = formats::packPayloadContainer(bytes);
        return container.bytes ? container.bytes->size() : bytes.size();
    }
    if ((kind == PayloadKind::BinaryDelta && packedDelta(bytes)) ||
        bytes.size() > kLargestEstimated)
        return bytes.size();
    return formats::compressedSizeEstimate(bytes);
}

std::optional<ForkPayload> chooseForkPayload(const PayloadRequest& request, std::string* error) {
    const PayloadCosts& costs = request.costs;
    if (!request.deltas) {
        auto diff = makeForkDiff(request.oldBytes, request.newBytes, request.label,
                                 request.unprebind, request.resources, request.temp, error);
        if (!diff)
            return std::nullopt;
        return textPayload(std::move(*diff), costs);
    }
    const bool text =
        std::max(request.oldBytes.size(), request.newBytes.size()) <= kLargestTextDiff &&
        !isBinary(request.oldBytes) && !isBinary(request.newBytes);
    auto delta =
        makeForkDelta(request.oldBytes, request.newBytes, request.unprebind, request.resources,
                      request.temp, error, deltaCompressor(request, text));
    if (!delta)
        return std::nullopt;
    ForkPayload best{PayloadKind::BinaryDelta, std::move(delta->delta), delta->reproduces, 0};
    best.cost = costs.of(best.bytes, PayloadKind::BinaryDelta);
    const bool large =
        std::max(request.oldBytes.size(), request.newBytes.size()) > kLargestTextDiff;
    if (large || (best.reproduces && !text))
        return best;

    auto diff = makeForkDiff(request.oldBytes, request.newBytes, request.label, request.unprebind,
                             request.resources, request.temp, error, false);
    if (!diff)
        return std::nullopt;
    // Only a diff that can win is proved: a text diff of a binary is often larger than the file.
    const bool mayWin = !best.reproduces || withinAQuarter(diff->diff.size(), best.cost) ||
                        withinAQuarter(costs.of(diff->diff, PayloadKind::TextDiff), best.cost);
    if (!mayWin || diff->diff.empty())
        return best;
    if (!proveForkDiff(*diff, request.oldBytes, request.newBytes, request.unprebind,
                       request.resources, request.temp)) {
        *error = "cannot write to the temporary folder " + request.temp.path();
        return std::nullopt;
    }
    if (!diff->reproduces)
        return best;
    ForkPayload chosen = textPayload(std::move(*diff), costs);
    if (best.reproduces) {
        const std::uint64_t header =
            costs.of(best.bytes.substr(0, formats::kDeltaHeaderSize), PayloadKind::TextDiff);
        chosen.deltaBodyCost = best.cost > header ? best.cost - header : 0;
    }
    return chosen;
}

} // namespace korvun::package

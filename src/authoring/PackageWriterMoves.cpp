#include "authoring/PackageWriterMoves.h"

#include "authoring/PackageWriterTree.h"
#include "formats/DeltaCompression.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cmath>

namespace korvun::package {
namespace {

/// Sources compared for one new file, and how far their sizes may lie from its size.
constexpr std::size_t kComparedSources = 8;
constexpr double kLargestSizeRatio = 8.0;
/// Compared only below this size: the estimate's window must hold both files.
constexpr std::uint64_t kLargestCompared = std::uint64_t{1} << 20;
/// A source helps when the new bytes cost at most this share of their own after it.
constexpr double kHelpfulShare = 0.75;

std::string extensionOf(const std::string& path) {
    const std::string name = platform::lastPathComponent(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

double sizeDistance(std::uint64_t a, std::uint64_t b) {
    return std::fabs(std::log((double(a) + 1) / (double(b) + 1)));
}

} // namespace

std::optional<MoveSources::Found> MoveSources::mostLike(const std::string& newPath,
                                                        const Bytes& newBytes) const {
    if (newBytes.size() > kLargestCompared)
        return std::nullopt;
    const std::string extension = extensionOf(newPath);
    std::vector<const MoveSource*> near;
    for (const MoveSource& source : sources_) {
        if (!source.taken && source.size > 0 && source.size <= kLargestCompared &&
            sizeDistance(source.size, newBytes.size()) <= std::log(kLargestSizeRatio))
            near.push_back(&source);
    }
    std::stable_sort(near.begin(), near.end(), [&](const MoveSource* a, const MoveSource* b) {
        const bool sameA = extensionOf(a->path) == extension;
        const bool sameB = extensionOf(b->path) == extension;
        if (sameA != sameB)
            return sameA;
        return sizeDistance(a->size, newBytes.size()) < sizeDistance(b->size, newBytes.size());
    });
    if (near.size() > kComparedSources)
        near.resize(kComparedSources);

    const double alone = double(formats::compressedSizeEstimate(newBytes));
    std::optional<Found> best;
    double bestCost = alone * kHelpfulShare;
    for (const MoveSource* source : near) {
        std::string ignored;
        auto content = readFileContent(oldRoot_ + source->path, &ignored);
        // A fork entry keeps the old file's fork and codes: only plain files are moved.
        if (!content || !content->fork.empty() || content->typeCode != 0 ||
            content->creatorCode != 0)
            continue;
        const double before = double(formats::compressedSizeEstimate(content->data));
        const double after = double(formats::compressedSizeEstimate(content->data + newBytes));
        if (after - before < bestCost) {
            bestCost = after - before;
            best = Found{source->path, std::move(content->data)};
        }
    }
    return best;
}

void MoveSources::take(const std::string& path) {
    for (MoveSource& source : sources_) {
        if (source.path == path)
            source.taken = true;
    }
}

bool MoveSources::taken(const std::string& path) const {
    return std::any_of(sources_.begin(), sources_.end(), [&](const MoveSource& source) {
        return source.taken && source.path == path;
    });
}

bool MoveSources::anyTakenBelow(const std::string& prefix) const {
    return std::any_of(sources_.begin(), sources_.end(), [&](const MoveSource& source) {
        return source.taken && source.path.starts_with(prefix);
    });
}

} // namespace korvun::package

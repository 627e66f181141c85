#include "authoring/PackageWriterShared.h"

#include "authoring/PackageWriterTree.h"
#include "formats/BinaryDelta.h"
#include "platform/FileSystem.h"
#include "run/SharedDelta.h"

#include <new>

namespace korvun::package {
namespace {

/// The candidates that may share a delta, in order, their old files no more than the applier
/// holds in all (any that would go beyond left out).
template <typename Wanted>
std::vector<const SharedCandidate*> groupOf(const std::vector<SharedCandidate>& candidates,
                                            Wanted wanted) {
    std::vector<const SharedCandidate*> group;
    std::uint64_t oldBytes = 0;
    for (const SharedCandidate& candidate : candidates) {
        if (!wanted(candidate))
            continue;
        const auto found =
            platform::attributes(candidate.oldFile, platform::AttributeLookup::StatusOnly);
        if (!found || found->size > formats::kLargestSharedOld - oldBytes)
            continue;
        oldBytes += found->size;
        group.push_back(&candidate);
    }
    return group;
}

/// What the group's own payloads add to the package as shipped.
std::uint64_t ownCost(const std::vector<const SharedCandidate*>& group) {
    std::uint64_t cost = 0;
    for (const SharedCandidate* candidate : group)
        cost += candidate->cost;
    return cost;
}

/// Whether applying the delta to the old bytes gives exactly the new ones, as a run's
/// applier does it.
bool reproduces(const Bytes& oldBytes, const Bytes& newBytes, const Bytes& delta) {
    std::size_t at = 0;
    const auto outcome = formats::applyBinaryDelta(oldBytes, delta, [&](std::string_view piece) {
        const bool same = newBytes.compare(at, piece.size(), piece) == 0;
        at += piece.size();
        return same;
    });
    return outcome == formats::DeltaOutcome::Applied && at == newBytes.size();
}

/// One delta of the group's files, made as a file's own delta is (for stored streams, the
/// smaller compressed of the matched steps and of exact copies); nullopt when a file cannot
/// be read, memory runs out, or the delta does not reproduce the files.
std::optional<Bytes> makeShared(const std::vector<const SharedCandidate*>& group,
                                formats::DeltaCompressor compressor) {
    try {
        Bytes oldBytes, newBytes;
        formats::DeltaBuildOptions options;
        options.compressor = compressor;
        for (const SharedCandidate* candidate : group) {
            std::string ignored;
            const auto before = readFileContent(candidate->oldFile, &ignored);
            const auto after = readFileContent(candidate->newFile, &ignored);
            if (!before || !after)
                return std::nullopt;
            oldBytes += before->data;
            newBytes += after->data;
            options.parts.push_back({before->data.size(), after->data.size()});
        }
        auto delta = formats::makeBinaryDelta(oldBytes, newBytes, options);
        if (delta && compressor == formats::DeltaCompressor::Stored) {
            options.exactCopies = true;
            auto exact = formats::makeBinaryDelta(oldBytes, newBytes, options);
            if (exact &&
                formats::compressedSizeEstimate(*exact) < formats::compressedSizeEstimate(*delta))
                delta = std::move(exact);
        }
        if (!delta || !reproduces(oldBytes, newBytes, *delta))
            return std::nullopt;
        return delta;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

/// The shared delta that saves the most as shipped, and the files it holds; none when no
/// group of two or more ships smaller together.
struct Choice {
    std::vector<const SharedCandidate*> group;
    Bytes delta;
    std::uint64_t saving = 0;
};

void consider(Choice& best, std::vector<const SharedCandidate*> group, Bytes delta,
              std::uint64_t own, std::uint64_t shared) {
    if (shared < own && own - shared > best.saving)
        best = {std::move(group), std::move(delta), own - shared};
}

/// A text diff whose delta would cost less than four fifths of it as a part.
bool diffWouldBeAPart(const SharedCandidate& candidate) {
    return candidate.kind == PayloadKind::TextDiff && candidate.partCost > 0 &&
           candidate.cost * 4 > candidate.partCost * 5;
}

Choice choose(const SharedRequest& request) {
    Choice best;
    for (const auto compressor :
         {formats::DeltaCompressor::Stored, formats::DeltaCompressor::Lzma2}) {
        const auto group = groupOf(request.candidates, [compressor](const SharedCandidate& c) {
            return c.compressor == compressor &&
                   (c.kind == PayloadKind::BinaryDelta || diffWouldBeAPart(c));
        });
        if (group.size() < 2)
            continue;
        if (auto delta = makeShared(group, compressor))
            consider(best, group, std::move(*delta), ownCost(group),
                     request.costs.of(*delta, PayloadKind::BinaryDelta));
    }
    return best;
}

/// Removes a payload, and the folders it leaves empty up to the data folder itself: each
/// costs the archive the package ships in an item of its own.
void removePayload(const std::string& path, const std::string& dataFolder) {
    platform::removeItem(path);
    for (std::string folder = platform::deletingLastPathComponent(path);
         folder == dataFolder || folder.starts_with(dataFolder + "/");
         folder = platform::deletingLastPathComponent(folder)) {
        const auto items = platform::listDirectory(folder);
        if (!items || !items->empty() || !platform::removeItem(folder) || folder == dataFolder)
            break;
    }
}

} // namespace

bool shareDeltas(const SharedRequest& request, EntryPlan& plan, BuildReport& report,
                 std::string* error) {
    const Choice choice = choose(request);
    if (choice.group.empty())
        return true;
    const std::string path =
        platform::appendingPathComponent(request.patchFolder, kSharedDeltaName);
    if (!request.writePayload(path, choice.delta)) {
        *error = path + ": the shared delta cannot be written";
        return false;
    }
    std::int64_t part = 0;
    for (const SharedCandidate* candidate : choice.group) {
        removePayload(candidate->payload, request.dataFolder);
        PlistDictionary& entry = plan.entries[candidate->entry];
        entry[kSharedDeltaPartKey] = plistInteger(++part);
        entry.erase("resultSHA1"); // the delta checks what it makes
        report.entries[candidate->line] = candidate->reported + " (shared delta" +
                                          candidate->source + ", part " + std::to_string(part) +
                                          ")";
    }
    return true;
}

} // namespace korvun::package

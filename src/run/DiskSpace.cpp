#include "run/DiskSpace.h"

#include "formats/BinaryDelta.h"
#include "formats/PayloadContainer.h"
#include "package/PackagePaths.h"
#include "platform/Durable.h"
#include "platform/FileSystem.h"
#include "platform/Forks.h"
#include "platform/WorkPool.h"
#include "run/Examination.h"
#include "run/SharedDelta.h"

#include <cstdio>
#include <map>
#include <vector>

namespace korvun {
namespace {

/// Room for each record of the journal, and for the journal itself.
constexpr std::uint64_t kRecordAllowance = 4096;
constexpr std::uint64_t kJournalAllowance = 1 << 20;
constexpr std::uint64_t kJournalItems = 16;
constexpr const char kCompanion[] = "__Korvun";

/// An item's bytes with its sidecar, a folder's with everything in it; 0 when missing.
std::uint64_t sizeOf(const std::string& path, int depth = 0) {
    const auto item = platform::statItem(path);
    if (!item)
        return 0;
    std::uint64_t size = item->isSymlink ? 0 : item->size;
    if (const auto sidecar = platform::statItem(platform::sidecarPath(path)))
        size += sidecar->size;
    if (item->isDirectory && depth < 64)
        if (const auto names = platform::listDirectory(path))
            for (const auto& name : *names)
                size += sizeOf(platform::appendingPathComponent(path, name), depth + 1);
    return size;
}

/// The items of a file or folder tree with their sidecars; 0 when missing.
std::uint64_t itemsOf(const std::string& path, int depth = 0) {
    const auto item = platform::statItem(path);
    if (!item)
        return 0;
    std::uint64_t items = platform::statItem(platform::sidecarPath(path)) ? 2 : 1;
    if (item->isDirectory && !item->isSymlink && depth < 64)
        if (const auto names = platform::listDirectory(path))
            for (const auto& name : *names)
                items += itemsOf(platform::appendingPathComponent(path, name), depth + 1);
    return items;
}

/// A payload's installed size: a container tells it in its first four bytes.
std::uint64_t payloadSize(const std::string& path, bool decompress) {
    if (!decompress)
        return sizeOf(path);
    const auto bytes = platform::readFile(path);
    if (!bytes || bytes->size() < 4)
        return sizeOf(path);
    std::uint64_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= static_cast<std::uint64_t>(static_cast<unsigned char>((*bytes)[i])) << (8 * i);
    return length;
}

/// The sizes of the parts of the patch's shared delta; none when it cannot be read (the run
/// refuses it then, and its entries write nothing).
std::vector<formats::DeltaPart> sharedDeltaParts(const std::string& patchFolder, bool decompress) {
    const std::string path = platform::appendingPathComponent(patchFolder, kSharedDeltaName);
    const auto found = platform::attributes(path, platform::AttributeLookup::StatusOnly);
    if (!found || !found->isRegularFile) // a link is refused by the run too
        return {};
    auto bytes = platform::readFile(path);
    if (bytes && decompress)
        bytes = formats::unpackPayloadContainer(*bytes).bytes;
    const auto header = bytes ? formats::readDeltaHeader(*bytes) : std::nullopt;
    return header ? header->parts : std::vector<formats::DeltaPart>{};
}

/// The nearest folder at or above path that exists: where its file system is asked.
std::string existingFolder(std::string path) {
    while (!platform::exists(path) && path != "/" && !path.empty())
        path = platform::deletingLastPathComponent(path);
    return path.empty() ? "/" : path;
}

struct Need {
    std::string folder;
    std::uint64_t bytes = 0;
    std::uint64_t items = 0;
};

class Tally {
  public:
    explicit Tally(PatchSession::State& state) : state_(state) {}
    void add(const std::string& path, std::uint64_t bytes, std::uint64_t items) {
        const auto& [device, folder] = fileSystemFor(platform::deletingLastPathComponent(path));
        if (!device)
            return;
        auto& need = needs_[*device];
        if (need.folder.empty())
            need.folder = folder;
        need.bytes += bytes;
        need.items += items;
    }
    std::optional<SpaceShortfall> shortfall() const {
        for (const auto& [device, need] : needs_) {
            const auto room = state_.freeSpace(need.folder);
            if (room && *room < need.bytes)
                return SpaceShortfall{need.folder, need.bytes - *room, 0};
            const auto items = state_.freeInodes(need.folder);
            if (items && *items < need.items)
                return SpaceShortfall{need.folder, 0, need.items - *items};
        }
        return std::nullopt;
    }

  private:
    using Place = std::pair<std::optional<std::uint64_t>, std::string>;

    /// The file system that will hold what is written in the folder, and the folder where it
    /// is asked for room; looked up once per folder, as most entries share theirs.
    const Place& fileSystemFor(const std::string& parent) {
        auto found = places_.find(parent);
        if (found == places_.end()) {
            const std::string folder = existingFolder(parent);
            found = places_.emplace(parent, Place{platform::fileSystemOf(folder), folder}).first;
        }
        return found->second;
    }

    PatchSession::State& state_;
    std::map<std::uint64_t, Need> needs_;
    std::map<std::string, Place> places_;
};

std::string text(const package::PlistDictionary* entry, const char* key) {
    return package::textForKey(entry, key).value_or("");
}

/// What one file entry writes: where, and how many bytes at most. Each makes a new item and
/// perhaps its sidecar, while the former ones stay in the journal.
struct Demand {
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t items = 2;
};

/// The new size of the shared delta's part that the entry names, if any: its payload.
std::uint64_t partSize(const package::PlistDictionary* entry,
                       const std::vector<formats::DeltaPart>& parts) {
    if (!package::lookup(entry, kSharedDeltaPartKey))
        return 0;
    const int part = package::intForKey(entry, kSharedDeltaPartKey);
    return part >= 1 && std::size_t(part) <= parts.size() ? parts[std::size_t(part - 1)].newSize
                                                          : 0;
}

/// Looks only at files and the package: safe on any thread.
std::optional<Demand> fileDemand(const std::string& target, const std::string& patchFolder,
                                 bool decompress, const package::PlistDictionary* entry,
                                 const std::vector<formats::DeltaPart>& parts) {
    const std::string type = text(entry, "type");
    const std::string originalPath = text(entry, "originalPath");
    const std::string newPath = text(entry, "newPath");
    if (type == "Create" && isPathBelowTarget(newPath, false)) {
        const std::string payload = platform::expandTilde(patchFolder + "/Data" + newPath);
        return Demand{target + newPath, payloadSize(payload, decompress) +
                                            payloadSize(payload + kCompanion, decompress)};
    }
    if ((type == "DataForkCmp" || type == "RsrcForkCmp") && originalPath == ".") {
        const std::string diff =
            platform::expandTilde(patchFolder + "/MainData/" + text(entry, "name"));
        return Demand{target, sizeOf(target) + sizeOf(diff) + sizeOf(diff + kCompanion) +
                                  partSize(entry, parts)};
    }
    if ((type == "DataForkCmp" || type == "RsrcForkCmp") &&
        isPathBelowTarget(originalPath, false) && isPathBelowTarget(newPath, false)) {
        const std::string diff = platform::expandTilde(patchFolder + "/Data" + originalPath);
        return Demand{target + newPath, sizeOf(target + originalPath) + sizeOf(diff) +
                                            sizeOf(diff + kCompanion) + partSize(entry, parts)};
    }
    return std::nullopt;
}

} // namespace

std::optional<SpaceShortfall> checkDiskSpace(PatchSession::State& state, const std::string& target,
                                             const package::PlistDictionary* description,
                                             const std::string& patchPlist, int numberOfFile,
                                             int numberOfSpecialFile) {
    // Counts out of range are refused by the examination that follows.
    for (const int count : {numberOfFile, numberOfSpecialFile})
        if (count < 0 || count > kMaxEntriesPerPatch)
            return std::nullopt;
    const std::string patchFolder = state.package.patchFolderOf(patchPlist);
    const bool decompress = package::switchForKey(description, "Compression");
    const auto journalDevice = platform::fileSystemOf(platform::deletingLastPathComponent(target));
    Tally tally(state);
    tally.add(target,
              kJournalAllowance +
                  kRecordAllowance * static_cast<std::uint64_t>(numberOfFile + numberOfSpecialFile),
              kJournalItems);
    // Counting means looking at every file and diff: it is shared among a few threads, and
    // the results are added up in entry order.
    std::vector<std::optional<Demand>> demands(static_cast<std::size_t>(numberOfFile));
    std::vector<formats::DeltaPart> parts;
    for (int i = 1; i <= numberOfFile; ++i)
        if (package::lookup(package::subDictionary(description, package::numberedKey("File", i)),
                            kSharedDeltaPartKey)) {
            parts = sharedDeltaParts(patchFolder, decompress);
            break;
        }
    const auto count = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            demands[k] = fileDemand(
                target, patchFolder, decompress,
                package::subDictionary(description, package::numberedKey("File", k + 1)), parts);
    };
    WorkPool::inShares(demands.size(), 64, count);
    for (const auto& demand : demands)
        if (demand)
            tally.add(demand->path, demand->bytes, demand->items);
    for (int j = 1; j <= numberOfSpecialFile; ++j) {
        const auto* entry = package::subDictionary(description, package::numberedKey("Special", j));
        const std::string newPath = text(entry, "newPath");
        const auto destination = specialDestination(target, newPath);
        if (!destination)
            continue;
        const std::string expanded = platform::expandTilde(*destination);
        const std::string source = platform::expandTilde(
            platform::appendingPathComponent(patchFolder + "/Special", newPath));
        tally.add(expanded, sizeOf(source), itemsOf(source));
        // A former item on another file system is copied into the journal.
        const std::string folder = existingFolder(platform::deletingLastPathComponent(expanded));
        if (platform::fileSystemOf(folder) != journalDevice)
            tally.add(target, sizeOf(expanded), itemsOf(expanded));
    }
    return tally.shortfall();
}

std::string sizeText(std::uint64_t bytes) {
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1000)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = static_cast<double>(bytes) / 1000;
    int unit = 0;
    while (value >= 1000 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
    return buffer;
}

} // namespace korvun

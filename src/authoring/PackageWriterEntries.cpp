#include "authoring/PackageWriterEntries.h"

#include "authoring/PackageWriterDiff.h"
#include "authoring/PackageWriterMoves.h"
#include "authoring/PackageWriterPayload.h"
#include "authoring/PackageWriterShared.h"
#include "authoring/PackageWriterTree.h"
#include "formats/BinaryDelta.h"
#include "package/DigestText.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "platform/Forks.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace korvun::package {
namespace {

const char kCompanion[] = "__Korvun";
/// About what a moved file's entry adds to the description beyond a new copy's: the old
/// file's path and digest.
constexpr std::uint64_t kMoveEntryCost = 64;

struct Candidate {
    std::string path;
    std::uint64_t size = 0;
    bool deleted = false;
};

/// What a changed file's entry carries, as its report line names it: "data delta",
/// "resource fork diff", "data and resource fork diffs", "data delta and resource fork diff".
std::string payloadKinds(const ForkPayload* data, const ForkPayload* fork) {
    auto word = [](const ForkPayload* payload, bool plural) {
        const bool delta = payload->kind == PayloadKind::BinaryDelta;
        return std::string(delta ? " delta" : " diff") + (plural ? "s" : "");
    };
    if (data && fork && data->kind == fork->kind)
        return "data and resource fork" + word(data, true);
    if (data && fork)
        return "data" + word(data, false) + " and resource fork" + word(fork, false);
    return data ? "data" + word(data, false) : "resource fork" + word(fork, false);
}

bool hasCodes(const std::string& path) {
    const auto info = platform::readFinderInfo(path);
    return info && (info->typeCode != 0 || info->creatorCode != 0);
}

class Planner {
  public:
    Planner(const EntryContext& context, EntryPlan& plan, BuildReport& report)
        : context_(context), plan_(plan), report_(report),
          dataFolder_(context.patchFolder + "/Data"),
          mainDataFolder_(context.patchFolder + "/MainData/"), moves_(context.options.oldPath) {}

    bool planFolder();
    bool planSingleFile();
    std::vector<std::string> candidates();
    const std::string& error() const { return error_; }

  private:
    const BuildOptions& options() const { return context_.options; }
    bool fail(std::string error) {
        error_ = std::move(error);
        return false;
    }
    std::string payloadPath(const std::string& relative) const {
        return context_.singleFile
                   ? mainDataFolder_ + platform::lastPathComponent(options().newPath)
                   : dataFolder_ + relative;
    }
    std::uint64_t payloadSize(const Bytes& bytes) const;
    bool writePayload(const std::string& path, const Bytes& bytes);
    std::string digest(const Bytes& bytes, bool unprebind) const;
    PlistDictionary entry(const std::string& type, const std::string& relative,
                          const std::string& sha1) const;
    void recordAttributes(PlistDictionary& entry, const std::string& newFile) const;
    void add(PlistDictionary entry, const std::string& line) {
        plan_.entries.push_back(std::move(entry));
        report_.entries.push_back(line);
    }

    bool remove(const std::string& relative, const TreeItem& item);
    void collectMoveSources(const Tree& before, const Tree& after,
                            const std::set<std::string>& deleted);
    void placeDeletions(std::size_t firstEntry, std::size_t firstLine);
    std::optional<bool> move(const std::string& relative, const Bytes& newData,
                             std::uint64_t copyCost, bool isNew);
    std::optional<bool> moveNew(const std::string& relative);
    bool create(const std::string& relative, const TreeItem& item, const std::string& sha1);
    bool attributeEntry(const std::string& relative, const std::string& sha1,
                        const std::string& why);
    bool change(const std::string& relative);

    const EntryContext& context_;
    EntryPlan& plan_;
    BuildReport& report_;
    std::string dataFolder_;
    std::string mainDataFolder_;
    std::string error_;
    std::vector<Candidate> candidates_;
    /// Deletion entries wait until the moves are known: one whose item holds a moved file
    /// goes last, after the move has taken the file; one that is the moved file goes.
    struct Deletion {
        std::string path;
        PlistDictionary entry;
        std::string line;
    };
    std::vector<Deletion> deletions_;
    MoveSources moves_;
    std::vector<SharedCandidate> shared_;
};

/// The compressor of a delta's streams; for a text diff, the one a delta of its text would
/// have (stored, unless each payload is compressed on its own).
formats::DeltaCompressor compressorOf(const ForkPayload& payload, bool containers) {
    if (payload.kind == PayloadKind::TextDiff)
        return containers ? formats::DeltaCompressor::Lzma2 : formats::DeltaCompressor::Stored;
    const auto header = formats::readDeltaHeader(payload.bytes);
    return header ? header->compressor : formats::DeltaCompressor::Lzma2;
}

std::uint64_t Planner::payloadSize(const Bytes& bytes) const {
    if (!options().compress)
        return bytes.size();
    const auto container = context_.files.compressor().compress(bytes);
    return container ? container->size() : bytes.size();
}

bool Planner::writePayload(const std::string& path, const Bytes& bytes) {
    std::optional<Bytes> stored = bytes;
    if (options().compress)
        stored = context_.files.compressor().compress(bytes);
    if (!stored || !platform::createDirectories(platform::deletingLastPathComponent(path)) ||
        !platform::writeFile(path, *stored, true))
        return fail(path + ": the payload cannot be written");
    return true;
}

std::string Planner::digest(const Bytes& bytes, bool unprebind) const {
    return digestText(
        sha1Hex(unprebind ? unprebound(bytes, context_.toolResources, context_.temp) : bytes));
}

PlistDictionary Planner::entry(const std::string& type, const std::string& relative,
                               const std::string& sha1) const {
    PlistDictionary entry;
    entry["type"] = plistText(type);
    if (context_.singleFile) {
        entry["originalPath"] = plistText(".");
        entry["name"] = plistText(platform::lastPathComponent(options().newPath));
    } else {
        entry["originalPath"] = plistText(type == "Create" ? "" : relative);
        if (type != "Delete")
            entry["newPath"] = plistText(relative);
    }
    entry["SHA1"] = plistText(sha1);
    return entry;
}

void Planner::recordAttributes(PlistDictionary& entry, const std::string& newFile) const {
    const auto item = scanItem(newFile);
    if (!item)
        return;
    entry["filePosixPermissions"] = plistInteger(item->mode);
    if (item->modificationDate)
        entry["fileModificationDate"] = PlistValue(*item->modificationDate);
    if (!options().owner.empty())
        entry["fileOwner"] = plistText(options().owner);
}

bool Planner::remove(const std::string& relative, const TreeItem& item) {
    std::string sha1 = "0"; // a folder or a link reads as no bytes: nothing to check
    if (item.kind == ItemKind::File) {
        std::string error;
        const auto content = readFileContent(options().oldPath + relative, &error);
        if (!content)
            return fail(error);
        sha1 = digest(content->data, options().prebinding);
        candidates_.push_back({relative, item.dataSize, true});
    }
    deletions_.push_back({relative, entry("Delete", relative, sha1), "deleted  " + relative});
    return true;
}

/// The removed files a new file may be patched from: those whose removal can wait until the
/// new version's items are in place (nothing of the new version takes the place of the file
/// or of a removed folder around it).
void Planner::collectMoveSources(const Tree& before, const Tree& after,
                                 const std::set<std::string>& deleted) {
    if (options().compress || !options().deltas)
        return;
    for (const auto& [path, item] : before) {
        if (item.kind != ItemKind::File || !deleted.count(path))
            continue;
        bool waits = true;
        for (std::string at = path; at.size() > 1 && deleted.count(at);
             at = platform::deletingLastPathComponent(at))
            waits = waits && after.count(at) == 0;
        if (waits)
            moves_.add(path, item.dataSize);
    }
}

void Planner::placeDeletions(std::size_t firstEntry, std::size_t firstLine) {
    std::vector<PlistDictionary> early, late;
    std::vector<std::string> lines;
    for (Deletion& deletion : deletions_) {
        if (moves_.taken(deletion.path))
            continue; // the move removes it
        const std::string inside = deletion.path + "/";
        const bool holdsMoved = moves_.anyTakenBelow(inside);
        (holdsMoved ? late : early).push_back(std::move(deletion.entry));
        lines.push_back(std::move(deletion.line));
        ++report_.deleted;
    }
    auto& entries = plan_.entries;
    entries.insert(entries.begin() + std::ptrdiff_t(firstEntry),
                   std::make_move_iterator(early.begin()), std::make_move_iterator(early.end()));
    entries.insert(entries.end(), std::make_move_iterator(late.begin()),
                   std::make_move_iterator(late.end()));
    report_.entries.insert(report_.entries.begin() + std::ptrdiff_t(firstLine), lines.begin(),
                           lines.end());
    deletions_.clear();
}

/// A new plain file moved from a removed one, where that costs less than its copy.
std::optional<bool> Planner::moveNew(const std::string& relative) {
    if (moves_.empty())
        return std::nullopt;
    std::string error;
    const auto content = readFileContent(options().newPath + relative, &error);
    if (!content || !content->fork.empty() || content->typeCode != 0 || content->creatorCode != 0)
        return std::nullopt; // read again, and refused if need be, as a new copy
    return move(relative, content->data, PayloadCosts(false).ofCopy(content->data), true);
}

/// The new file as a fork entry patching a removed file into its place, where that costs
/// less than a copy; nullopt when it does not (or no removed file is like it), else whether
/// the entry and its payload were written.
std::optional<bool> Planner::move(const std::string& relative, const Bytes& newData,
                                  std::uint64_t copyCost, bool isNew) {
    if (moves_.empty())
        return std::nullopt;
    auto source = moves_.mostLike(relative, newData);
    if (!source)
        return std::nullopt;
    const PayloadCosts costs(false);
    const bool prebinding = options().prebinding;
    auto payload = chooseForkPayload({source->bytes, newData, relative, prebinding, true,
                                      context_.toolResources, context_.temp, costs},
                                     &error_);
    if (!payload)
        return false;
    if (!payload->reproduces || payload->cost + kMoveEntryCost >= copyCost)
        return std::nullopt;
    if (!writePayload(dataFolder_ + source->path, payload->bytes))
        return false;
    moves_.take(source->path);
    PlistDictionary moved = entry("DataForkCmp", source->path, digest(source->bytes, prebinding));
    moved["newPath"] = plistText(relative);
    if (payload->kind != PayloadKind::BinaryDelta)
        moved["resultSHA1"] = plistText(digestText(sha1Hex(newData)));
    recordAttributes(moved, options().newPath + relative);
    const std::string reported = (isNew ? "created  " : "changed  ") + relative;
    shared_.push_back(
        {plan_.entries.size(), report_.entries.size(), options().oldPath + source->path,
         options().newPath + relative, dataFolder_ + source->path, payload->kind, payload->cost,
         payload->deltaBodyCost, compressorOf(*payload, false), reported, " of " + source->path});
    add(std::move(moved), reported + " (" + payloadKinds(&*payload, nullptr) + " of " +
                              source->path + ", " + std::to_string(payload->bytes.size()) +
                              " bytes)");
    ++(isNew ? report_.created : report_.changed);
    return true;
}

bool Planner::create(const std::string& relative, const TreeItem& item, const std::string& sha1) {
    const std::string source = options().newPath + relative;
    const std::string payload = dataFolder_ + relative;
    if (item.kind == ItemKind::Symlink)
        return fail(source + ": a symbolic link cannot be a payload: the run refuses it");
    if (options().compress && item.kind != ItemKind::File)
        return fail(source + ": a compressed patch carries files only; build without --compress");
    if (options().compress && hasCodes(source))
        return fail(source + ": a compressed new file carries no type and creator codes; build "
                             "without --compress");
    if (!context_.files.writePayload(source, payload, options().compress) ||
        !platform::attributes(payload))
        return fail(payload + ": the new file cannot be copied into the package");
    PlistDictionary created = entry("Create", relative, sha1);
    recordAttributes(created, source);
    add(std::move(created),
        "created  " + relative + (item.kind == ItemKind::Folder ? "/ (the whole folder)" : ""));
    ++report_.created;
    // A container carries no mode: an entry after it gives the new file the recorded one.
    if (options().compress)
        return attributeEntry(relative, "0", "");
    return true;
}

/// A DataForkCmp entry whose payload is a companion alone patches nothing; the run still
/// gives the file the attributes the entry records.
bool Planner::attributeEntry(const std::string& relative, const std::string& sha1,
                             const std::string& why) {
    const std::string companion = payloadPath(relative) + kCompanion;
    if (!platform::exists(companion) && !writePayload(companion, Bytes()))
        return false;
    PlistDictionary attributes = entry("DataForkCmp", relative, sha1);
    recordAttributes(attributes, options().newPath + relative);
    plan_.entries.push_back(std::move(attributes));
    if (!why.empty()) {
        report_.entries.push_back("changed  " + relative + " (" + why + ")");
        ++report_.changed;
    }
    return true;
}

bool Planner::change(const std::string& relative) {
    const std::string oldFile = options().oldPath + relative;
    const std::string newFile = options().newPath + relative;
    const std::string shown = context_.singleFile ? platform::lastPathComponent(oldFile) : relative;
    std::string error;
    const auto before = readFileContent(oldFile, &error);
    const auto after = before ? readFileContent(newFile, &error) : std::nullopt;
    if (!before || !after)
        return fail(error);
    const bool dataChanged = before->data != after->data;
    const bool forkChanged = before->fork != after->fork;
    const bool codesChanged =
        before->typeCode != after->typeCode || before->creatorCode != after->creatorCode;
    const bool modeChanged = before->mode != after->mode;
    if (!dataChanged && !forkChanged && !codesChanged && !modeChanged)
        return true;
    const bool single = context_.singleFile;
    const bool prebinding = options().prebinding;
    // The examination and the data-fork patcher unprebind; the both-forks patcher never does,
    // nor does the examination of the target itself.
    const std::string dataSHA1 = digest(before->data, prebinding && !single);
    if (dataChanged || forkChanged)
        candidates_.push_back({relative, before->data.size(), false});

    if (codesChanged) {
        if (single)
            return fail(oldFile + ": its type and creator codes change, and a patch keeps those "
                                  "of the file it patches");
        if (options().compress)
            return fail(oldFile + ": its type and creator codes change, which only a new copy "
                                  "carries, and a compressed patch does not; build without "
                                  "--compress");
        return create(relative, *scanItem(newFile), dataSHA1);
    }
    if (!dataChanged && !forkChanged) {
        if (single)
            return fail(oldFile + ": only its mode changes, which a patch of a single file "
                                  "cannot carry");
        return attributeEntry(relative, dataSHA1, "mode");
    }

    const bool both = dataChanged && forkChanged;
    const bool deltas = options().deltas;
    const PayloadCosts costs(options().compress);
    auto choose = [&](const Bytes& from, const Bytes& to, std::string label, bool unprebind) {
        return chooseForkPayload({from, to, std::move(label), unprebind, deltas,
                                  context_.toolResources, context_.temp, costs},
                                 &error);
    };
    std::optional<ForkPayload> dataPayload, forkPayload;
    if (dataChanged &&
        !(dataPayload = choose(before->data, after->data, relative, prebinding && !both)))
        return fail(error);
    if (forkChanged &&
        !(forkPayload = choose(before->fork, after->fork, relative + "/rsrc", false)))
        return fail(error);
    const bool reproduces =
        (!dataPayload || dataPayload->reproduces) && (!forkPayload || forkPayload->reproduces);
    // A copy is taken where it costs less than the patch as shipped: a patch checks the file
    // it changes and keeps its codes, so it is kept where it is as small.
    auto stored = [&](const std::optional<ForkPayload>& payload) -> std::uint64_t {
        return payload ? payloadSize(payload->bytes) : 0;
    };
    auto cost = [&](const std::optional<ForkPayload>& payload) -> std::uint64_t {
        return payload ? payload->cost : 0;
    };
    const std::uint64_t patchBytes = stored(dataPayload) + stored(forkPayload);
    const std::uint64_t patchCost = cost(dataPayload) + cost(forkPayload);
    const std::uint64_t copyCost =
        costs.ofCopy(after->data) + (after->fork.empty() ? 0 : costs.ofCopy(after->fork));
    const std::string notReproduced = deltas ? "neither its diff nor a binary delta reproduces "
                                               "the new version"
                                             : "GNU patch does not reproduce the new version from "
                                               "its diff";
    if (single && !reproduces)
        return fail(oldFile + ": " + notReproduced +
                    ", and a single-file target takes no new copy");
    // A compressed copy loses the codes, which a diff keeps.
    const bool copyKeepsCodes =
        !options().compress || (after->typeCode == 0 && after->creatorCode == 0);
    if (!single && !reproduces && !copyKeepsCodes)
        return fail(oldFile + ": " + notReproduced +
                    ", and a compressed new copy carries no type and creator codes; build "
                    "without --compress");
    if (!single && (!reproduces || (copyKeepsCodes && copyCost < patchCost))) {
        if (!forkChanged && after->fork.empty() && after->typeCode == 0 && after->creatorCode == 0)
            if (const auto moved = move(relative, after->data, copyCost, false))
                return *moved;
        return create(relative, *scanItem(newFile), dataSHA1);
    }

    if (dataPayload && !writePayload(payloadPath(relative), dataPayload->bytes))
        return false;
    if (forkPayload && !writePayload(payloadPath(relative) + kCompanion, forkPayload->bytes))
        return false;
    PlistDictionary patched = entry(dataChanged ? "DataForkCmp" : "RsrcForkCmp", relative,
                                    dataChanged ? dataSHA1 : digest(before->fork, false));
    if (both)
        patched["ResourceForkSHA1"] = plistText(digest(before->fork, false));
    // The run checks its result against these before it replaces the file: a diff that applies
    // with fuzz to a file that is not quite OLD's never writes a wrong result. A delta records
    // the SHA-256 of the bytes it makes, which the run checks already.
    auto isDiff = [](const std::optional<ForkPayload>& payload) {
        return payload && payload->kind == PayloadKind::TextDiff;
    };
    if (isDiff(dataPayload))
        patched["resultSHA1"] = plistText(digestText(sha1Hex(after->data)));
    if (isDiff(forkPayload))
        patched["resultResourceForkSHA1"] = plistText(digestText(sha1Hex(after->fork)));
    recordAttributes(patched, newFile);
    // The payload of the data fork alone may become a part of the patch's shared delta; one
    // that unprebinds its file first keeps its own.
    if (dataPayload && !forkPayload && !single && !prebinding)
        shared_.push_back(
            {plan_.entries.size(), report_.entries.size(), oldFile, newFile, payloadPath(relative),
             dataPayload->kind, dataPayload->cost, dataPayload->deltaBodyCost,
             compressorOf(*dataPayload, options().compress), "changed  " + shown, ""});
    add(std::move(patched), "changed  " + shown + " (" +
                                payloadKinds(dataPayload ? &*dataPayload : nullptr,
                                             forkPayload ? &*forkPayload : nullptr) +
                                ", " + std::to_string(patchBytes) + " bytes)");
    ++report_.changed;
    // The resource-fork patcher keeps the file's former attributes.
    if (!dataChanged && modeChanged)
        return attributeEntry(relative, dataSHA1, "");
    return true;
}

bool Planner::planFolder() {
    std::string error;
    const auto before = scanTree(options().oldPath, &error);
    const auto after = before ? scanTree(options().newPath, &error) : std::nullopt;
    if (!before || !after)
        return fail(error);
    const std::size_t firstEntry = plan_.entries.size();
    const std::size_t firstLine = report_.entries.size();

    auto replaced = [&](const std::string& path) {
        auto found = after->find(path);
        return found == after->end() || found->second.kind != before->at(path).kind;
    };
    // Deletions first: an item that turns into another kind goes before its successor comes.
    std::set<std::string> deleted;
    for (const auto& [path, item] : *before) {
        if (!replaced(path))
            continue;
        const bool parentGone = deleted.count(platform::deletingLastPathComponent(path)) != 0;
        deleted.insert(path);
        if (!parentGone && !remove(path, item))
            return false;
    }
    collectMoveSources(*before, *after, deleted);

    // Folders that hold a file somewhere below: a compressed patch makes them for their files.
    std::set<std::string> foldersWithFiles;
    for (const auto& entry : *after) {
        if (entry.second.kind != ItemKind::File)
            continue;
        for (std::string folder = platform::deletingLastPathComponent(entry.first);
             folder.size() > 1 && foldersWithFiles.insert(folder).second;
             folder = platform::deletingLastPathComponent(folder)) {
        }
    }
    std::set<std::string> createdWhole;
    for (const auto& [path, item] : *after) {
        const std::string parent = platform::deletingLastPathComponent(path);
        if (createdWhole.count(parent)) {
            createdWhole.insert(path);
            continue;
        }
        const bool isNew = before->count(path) == 0 || replaced(path);
        if (isNew && item.kind == ItemKind::Folder) {
            if (!options().compress) {
                createdWhole.insert(path);
                if (!create(path, item, "0"))
                    return false;
                continue;
            }
            const bool holdsFiles = foldersWithFiles.count(path) != 0;
            if (!holdsFiles)
                return fail(options().newPath + path +
                            ": a compressed patch cannot make an empty folder; build without "
                            "--compress");
            continue;
        }
        if (isNew) {
            // A move writes into a folder that is there already.
            const bool parentStays =
                parent.size() <= 1 || (before->count(parent) != 0 && !replaced(parent));
            if (item.kind == ItemKind::File && parentStays) {
                if (const auto moved = moveNew(path)) {
                    if (!*moved)
                        return false;
                    continue;
                }
            }
            if (!create(path, item, "0"))
                return false;
        } else if (item.kind == ItemKind::File) {
            if (!change(path))
                return false;
        } else if (item.kind == ItemKind::Symlink) {
            std::error_code ignored;
            if (std::filesystem::read_symlink(options().oldPath + path, ignored) !=
                    std::filesystem::read_symlink(options().newPath + path, ignored) &&
                !create(path, item, "0"))
                return false;
        }
    }
    if (shared_.size() >= 2 && options().deltas && !options().prebinding) {
        const PayloadCosts costs(options().compress);
        SharedRequest request{std::move(shared_), costs, context_.patchFolder, dataFolder_,
                              [this](const std::string& path, const Bytes& bytes) {
                                  return writePayload(path, bytes);
                              }};
        if (!shareDeltas(request, plan_, report_, &error))
            return fail(error);
    }
    placeDeletions(firstEntry, firstLine);
    return true;
}

bool Planner::planSingleFile() {
    return change("");
}

std::vector<std::string> Planner::candidates() {
    std::stable_sort(candidates_.begin(), candidates_.end(),
                     [](const Candidate& a, const Candidate& b) {
                         auto rank = [](const Candidate& c) {
                             return c.path == "/Contents/Info.plist" ? 0 : c.deleted ? 2 : 1;
                         };
                         if (rank(a) != rank(b))
                             return rank(a) < rank(b);
                         return a.size > b.size;
                     });
    std::vector<std::string> out;
    for (const Candidate& candidate : candidates_)
        out.push_back(candidate.path);
    return out;
}

} // namespace

PlistValue plistText(std::string text) {
    return PlistValue(std::move(text));
}

PlistValue plistInteger(std::int64_t value) {
    return PlistValue(value);
}

bool planFileEntries(const EntryContext& context, EntryPlan& plan, BuildReport& report,
                     std::string* error) {
    Planner planner(context, plan, report);
    const bool ok = context.singleFile ? planner.planSingleFile() : planner.planFolder();
    if (!ok) {
        *error = planner.error();
        return false;
    }
    plan.candidates = planner.candidates();
    return true;
}

} // namespace korvun::package

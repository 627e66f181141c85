#include "run/Execution.h"

#include "package/PackagePaths.h"
#include "platform/DevLog.h"
#include "platform/Durable.h"
#include "platform/FileSystem.h"
#include "platform/PathResolution.h"
#include "platform/WorkPool.h"
#include "run/AppIcon.h"
#include "run/Containment.h"
#include "run/Examination.h"
#include "run/ForkPatchers.h"
#include "run/ReplaceItem.h"
#include "run/RunText.h"
#include "run/SharedDelta.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace korvun {
namespace {

/// One execution's paths and tally.
struct Execution {
    PatchSession::State& state;
    std::string target;
    bool decompress = false;
    bool checkSHA1 = false;
    std::string dataFolder;
    std::string mainDataFolder;
    std::string specialFolder;
    ExecutionResult result;

    void fail() {
        result.error = true;
        ++result.skipped;
    }
    /// A package value that would lead outside where it must stay: nothing is touched.
    void refuse(const std::string& entry, const std::string& key, const std::string& value) {
        state.appendLog(trFill("Entry %@ refused : its %@ \"%@\" leads outside its folder\n",
                               {entry, key, value}),
                        LogColour::Red);
        fail();
    }
    void refuseMissing(const std::string& entry) {
        state.appendLog(trFill("Entry %@ refused : it is missing\n", {entry}), LogColour::Red);
        fail();
    }
    void refuseIncomplete(const std::string& entry, const std::string& key) {
        state.appendLog(trFill("Entry %@ refused : it has no %@\n", {entry, key}), LogColour::Red);
        fail();
    }
    void refuseNotText(const std::string& entry, const std::string& key) {
        state.appendLog(trFill("Entry %@ refused : its %@ is not a text\n", {entry, key}),
                        LogColour::Red);
        fail();
    }
    void refuseNotDictionary(const std::string& entry) {
        state.appendLog(trFill("Entry %@ refused : it is not a dictionary\n", {entry}),
                        LogColour::Red);
        fail();
    }
    /// A payload must be the package's own file: a link could bring in anything on the machine.
    bool refuseLinkedPayload(const std::string& entry, const std::string& payload) {
        const auto found = platform::attributes(payload, platform::AttributeLookup::StatusOnly);
        if (!found || !found->isSymlink)
            return false;
        state.appendLog(trFill("Entry %@ refused : its payload is a link\n", {entry}),
                        LogColour::Red);
        fail();
        return true;
    }
};

using Entry = package::PlistDictionary;

std::optional<std::string> text(const Entry& entry, const std::string& key) {
    return package::textForKey(&entry, key);
}

/// A required path key that must stay below its folder; nullopt (and the entry refused)
/// otherwise. Names must designate something inside; other paths may be the folder itself.
/// The way is looked at as it is now, in the entry's turn, as the operations themselves will
/// reach it (the target is confined); a look ahead refuses nothing and looks at no links.
std::optional<std::string> checkedPath(Execution& run, const Entry& entry,
                                       const std::string& entryName, const std::string& key,
                                       bool mustBeInside, bool lookAhead = false) {
    const auto value = text(entry, key);
    if (!value) {
        if (!lookAhead && package::lookup(&entry, key))
            run.refuseNotText(entryName, key);
        else if (!lookAhead)
            run.refuseIncomplete(entryName, key);
        return std::nullopt;
    }
    const bool joinedToTarget = key == "originalPath" || key == "newPath";
    // Only a fork entry's originalPath may name the target itself (".").
    const bool mayBeTarget = !mustBeInside && key == "originalPath";
    // Below its folder as written, and still below it once the links on the way are followed.
    const std::string base =
        joinedToTarget ? run.target : platform::deletingLastPathComponent(run.target);
    const bool stays =
        (joinedToTarget ? isPathBelowTarget(*value, mayBeTarget) : isNameInFolder(*value)) &&
        (lookAhead || !joinedToTarget || !platform::leadsOutOfConfinement(base + *value));
    if (!stays) {
        if (!lookAhead)
            run.refuse(entryName, key, *value);
        return std::nullopt;
    }
    return value;
}

void deleteEntry(Execution& run, const Entry& entry, const std::string& entryName) {
    const auto originalPath = checkedPath(run, entry, entryName, "originalPath", true);
    if (!originalPath)
        return;
    const std::string file = run.target + *originalPath;
    // An item already gone is deleted; one that is still there is a skipped file.
    if (!run.state.removeItem(file) &&
        platform::attributes(file, platform::AttributeLookup::StatusOnly)) {
        run.state.appendLog(trFill("File  : %@ can't be deleted\n", {file}), LogColour::Red);
        run.fail();
        return;
    }
    run.state.appendLog(trFill("File  : %@ has been deleted\n", {file}), LogColour::Black);
}

void createEntry(Execution& run, const Entry& entry, const std::string& entryName) {
    const auto newPath = checkedPath(run, entry, entryName, "newPath", true);
    if (!newPath)
        return;
    const std::string savePath = run.target + *newPath;
    const std::string payload = platform::expandTilde(run.dataFolder + *newPath);
    if (run.refuseLinkedPayload(entryName, payload) ||
        run.refuseLinkedPayload(entryName, payload + "__Korvun"))
        return;
    // Written beside, then renamed into place: the file is never missing or half written.
    const std::string beside = besidePath(savePath);
    if (!run.state.willReplace(beside)) {
        run.fail();
        return;
    }
    bool installed = false;
    run.state.files.installPayload(payload, beside, run.decompress, &installed);
    if (installed && !swapInto(beside, savePath, run.state.journal.get()))
        installed = false;
    if (!installed)
        platform::removeItem(beside);
    // A payload missing from the package, or one that does not unpack, is a skipped file.
    if (!installed) {
        run.state.appendLog(trFill("File  : %@ can't be created\n", {savePath}), LogColour::Red);
        run.fail();
        return;
    }
    if (const auto installedAt = platform::canonicalPath(savePath))
        run.state.installed.insert(*installedAt);
    run.state.appendLog(trFill("File  : %@ has been created\n", {savePath}), LogColour::None);
}

/// The digests the entry records for its result. A value that is not a text still stands for
/// a digest, one that nothing matches: a malformed record never lets a result through.
ResultDigests resultDigests(const Entry& entry) {
    auto recorded = [&entry](const std::string& key) -> std::optional<std::string> {
        if (!package::lookup(&entry, key))
            return std::nullopt;
        return text(entry, key).value_or("");
    };
    return {recorded("resultSHA1"), recorded("resultResourceForkSHA1")};
}

/// The file, the save path and the diff base of a fork entry.
struct ForkPaths {
    bool isTarget = false; ///< originalPath ".": the target is the file
    std::string file;
    std::string saveTo;
    std::string diff; ///< the data-fork diff; the resource-fork diff is diff + "__Korvun"
};

/// lookAhead: planning only, which refuses nothing and follows no links.
std::optional<ForkPaths> forkPaths(Execution& run, const Entry& entry, const std::string& entryName,
                                   bool lookAhead = false) {
    const auto originalPath = checkedPath(run, entry, entryName, "originalPath", false, lookAhead);
    if (!originalPath)
        return std::nullopt;
    if (*originalPath == ".") {
        const auto name = checkedPath(run, entry, entryName, "name", true, lookAhead);
        if (!name)
            return std::nullopt;
        return ForkPaths{true, run.target,
                         platform::appendingPathComponent(
                             platform::deletingLastPathComponent(run.target), *name),
                         platform::expandTilde(run.mainDataFolder + *name)};
    }
    const auto newPath = checkedPath(run, entry, entryName, "newPath", false, lookAhead);
    if (!newPath)
        return std::nullopt;
    return ForkPaths{false, run.target + *originalPath, run.target + *newPath,
                     platform::expandTilde(run.dataFolder + *originalPath)};
}

bool refuseLinkedDiffs(Execution& run, const std::string& entryName, const ForkPaths& paths) {
    return run.refuseLinkedPayload(entryName, paths.diff) ||
           run.refuseLinkedPayload(entryName, paths.diff + "__Korvun");
}

void restoreAttributes(PatchSession::State& state, const std::string& path, const Entry& entry) {
    // Nothing recorded, nothing to give: the file keeps what the write-back gave it (a new
    // file, so it has no other names to part from either).
    if (!RunPermissions::recordsAttributes(entry))
        return;
    if (!separatedFromOtherNames(path, state.journal.get()) || !state.willChangeAttributes(path) ||
        !state.permissions.changePermissionsForFile(path, entry))
        platform::devLog("permission error");
}

/// Whether the entry's payload is a part of its patch's shared delta.
bool namesSharedPart(const Entry& entry) {
    return package::lookup(&entry, kSharedDeltaPartKey) != nullptr;
}

void dataForkEntry(Execution& run, const Entry& entry, const std::string& entryName,
                   DataPatchPreparation* prepared) {
    const auto paths = forkPaths(run, entry, entryName);
    if (!paths || refuseLinkedDiffs(run, entryName, *paths))
        return;
    auto& state = run.state;
    std::optional<bool> patched;
    // A part has no diff of its own: its preparation is all it patches with.
    if (namesSharedPart(entry) || !state.files.fileExistsAtPath(paths->diff + "__Korvun"))
        patched =
            patchDataForFile(state, paths->file, paths->diff, text(entry, "SHA1"), run.decompress,
                             run.checkSHA1, paths->saveTo, prepared, resultDigests(entry));
    else if (const auto rsrcSHA1 = text(entry, "ResourceForkSHA1"))
        patched = patchRsrcAndDataForFile(state, paths->file, paths->diff, text(entry, "SHA1"),
                                          rsrcSHA1, run.decompress, run.checkSHA1, paths->saveTo,
                                          resultDigests(entry));
    // A file that was not patched keeps the attributes it has.
    if (patched && !*patched) {
        run.fail();
        return;
    }
    if (paths->isTarget)
        state.keptEntry = entry;
    else
        restoreAttributes(state, paths->saveTo, entry);
}

void rsrcForkEntry(Execution& run, const Entry& entry, const std::string& entryName) {
    const auto paths = forkPaths(run, entry, entryName);
    if (!paths || refuseLinkedDiffs(run, entryName, *paths))
        return;
    auto& state = run.state;
    // A resource fork is never a part: the entry that names one is refused with its delta.
    if (namesSharedPart(entry)) {
        state.appendLog(trFill("Rsrc of file : %@ can't be patched\n", {paths->file}),
                        LogColour::Red);
        run.fail();
        return;
    }
    std::optional<bool> patched;
    if (!state.files.fileExistsAtPath(paths->diff))
        patched =
            patchRsrcForFile(state, paths->file, paths->diff + "__Korvun", text(entry, "SHA1"),
                             run.decompress, run.checkSHA1, paths->saveTo, resultDigests(entry));
    else if (const auto dataSHA1 = text(entry, "DataForkSHA1"))
        patched = patchRsrcAndDataForFile(state, paths->file, paths->diff, dataSHA1,
                                          text(entry, "SHA1"), run.decompress, run.checkSHA1,
                                          paths->saveTo, resultDigests(entry));
    if (patched && !*patched)
        run.fail();
}

/// A numbered entry of the description; nullptr (and the entry refused) when it is missing or
/// not a dictionary.
const Entry* entryDictionary(Execution& run, const package::PlistDictionary* description,
                             const std::string& entryName) {
    if (const auto* entry = package::subDictionary(description, entryName))
        return entry;
    if (package::lookup(description, entryName))
        run.refuseNotDictionary(entryName);
    else
        run.refuseMissing(entryName);
    return nullptr;
}

void fileEntry(Execution& run, const package::PlistDictionary* description, int i,
               DataPatchPreparation* prepared) {
    const std::string entryName = package::numberedKey("File", i);
    const auto* entry = entryDictionary(run, description, entryName);
    if (!entry)
        return;
    const auto type = text(*entry, "type");
    if (!type) {
        if (package::lookup(entry, "type"))
            run.refuseNotText(entryName, "type");
        return;
    }
    if (*type == "Delete")
        deleteEntry(run, *entry, entryName);
    if (*type == "Create")
        createEntry(run, *entry, entryName);
    if (*type == "DataForkCmp")
        dataForkEntry(run, *entry, entryName, prepared);
    if (*type == "RsrcForkCmp")
        rsrcForkEntry(run, *entry, entryName);
}

/// A path with its separators and "." components tidied; nullopt when it climbs with "..",
/// which no lexical comparison can follow.
std::optional<std::string> lexicalPath(const std::string& path) {
    std::string tidy;
    for (const std::string& component : platform::pathComponents(path)) {
        if (component == "/" || component == "." || component.empty())
            continue;
        if (component == "..")
            return std::nullopt;
        tidy += "/" + component;
    }
    return tidy.empty() ? "/" : tidy;
}

/// The data-fork patches of the entries whose file no earlier entry of the patch deletes,
/// creates or patches, worked out on the pool a few entries ahead of their turn. Any other
/// entry is worked out in its turn, after the entries before it.
class AheadOfTurn {
  public:
    AheadOfTurn(Execution& run, const package::PlistDictionary* description, int numberOfFile)
        : run_(run), planned_(static_cast<std::size_t>(std::max(numberOfFile, 0))) {
        // An unprebinding run runs its tool on every working copy: nothing is done ahead.
        if (run.state.prebindIt)
            return;
        std::set<std::string> touched;
        bool unknownTouched = false;
        std::size_t candidates = 0;
        const std::set<std::string> identifying = identifyingFiles(run);
        for (int i = 1; i <= numberOfFile; ++i) {
            const std::string entryName = package::numberedKey("File", i);
            const auto* entry = package::subDictionary(description, entryName);
            if (!entry)
                continue;
            const std::string type = text(*entry, "type").value_or("");
            std::vector<std::string> changes;
            if (type == "Delete" || type == "Create") {
                const auto path = text(*entry, type == "Delete" ? "originalPath" : "newPath");
                if (!path)
                    continue;
                changes.push_back(run.target + *path);
                const auto lexical = lexicalPath(changes.back());
                if (lexical && !unknownTouched && !touchedBefore(touched, *lexical) &&
                    isPathBelowTarget(*path, false))
                    planned_[static_cast<std::size_t>(i - 1)] = {
                        false, changes.back(), "",
                        type == "Delete" ? Announce::Removal : Announce::Replacement};
            } else if (type == "DataForkCmp" || type == "RsrcForkCmp") {
                const auto paths = forkPaths(run, *entry, entryName, true);
                if (!paths)
                    continue;
                changes = {paths->file, paths->saveTo};
                const auto file = lexicalPath(paths->file);
                const bool untouched = file && !unknownTouched && !touchedBefore(touched, *file);
                if (type == "DataForkCmp" && untouched && namesSharedPart(*entry)) {
                    // Prepared with the whole shared delta; the journal is told of it ahead.
                    if (lexicalPath(paths->saveTo) == file)
                        planned_[static_cast<std::size_t>(i - 1)] = {false, paths->file, "",
                                                                     Announce::Replacement};
                } else if (type == "DataForkCmp" && untouched &&
                           !run.state.files.fileExistsAtPath(paths->diff + "__Korvun")) {
                    planned_[static_cast<std::size_t>(i - 1)] = {
                        true,
                        paths->file,
                        paths->diff,
                        lexicalPath(paths->saveTo) == file ? Announce::Replacement
                                                           : Announce::Nothing,
                        resultDigests(*entry).data.has_value(),
                        identifying.count(*file) > 0};
                    ++candidates;
                }
            }
            for (const std::string& change : changes) {
                if (const auto path = lexicalPath(change))
                    touched.insert(*path);
                else
                    unknownTouched = true;
            }
        }
        if (run.state.journal && WorkPool::threadsFor(1) > 0)
            announcer_ = std::make_unique<WorkPool>(1);
        const unsigned threads = WorkPool::threadsFor(candidates);
        if (threads == 0)
            return;
        pool_ = std::make_unique<WorkPool>(threads);
        ahead_ = 2 * static_cast<std::size_t>(threads);
    }

    /// Starts the preparations of the entries from i on, a few at a time; then the one made for
    /// entry i, if any, once it is ready.
    std::optional<DataPatchPreparation> take(int i) {
        if (!pool_)
            return std::nullopt;
        next_ = std::max(next_, i);
        while (next_ <= static_cast<int>(planned_.size()) && started_.size() < ahead_) {
            // Announced first: the journal's second link changes the file's status time,
            // which would make the preparation look out of date.
            if (!announced(next_, next_ <= i))
                break;
            const Planned& planned = planned_[static_cast<std::size_t>(next_ - 1)];
            if (planned.ahead)
                started_.emplace(next_, start(next_, planned));
            ++next_;
        }
        const auto found = started_.find(i);
        if (found == started_.end())
            return std::nullopt;
        DataPatchPreparation prepared = found->second.get();
        started_.erase(found);
        return prepared;
    }

    /// Whether entry i's batch is announced to the journal, waiting for it when asked; the
    /// batch after it is started too, so that it is ready when its turn comes.
    bool announced(int i, bool wait) {
        if (!run_.state.journal)
            return true;
        const int batch = (i - 1) / kBatch;
        const std::shared_future<void>& current = batchFuture(batch);
        if ((batch + 1) * kBatch < static_cast<int>(planned_.size()))
            batchFuture(batch + 1);
        if (wait) {
            current.wait();
            return true;
        }
        return current.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    /// Waits for every announcement: the journal is done with them before the item is renamed.
    void settle() {
        for (const auto& [batch, done] : batches_)
            done.wait();
    }

    /// The working copy of a preparation whose entry is done goes on a worker: it is the run's
    /// own temporary file, no longer looked at.
    void finished(std::optional<DataPatchPreparation>& prepared) {
        if (pool_ && prepared && !prepared->work.empty())
            pool_->submit([work = std::move(prepared->work)] { platform::removeItem(work); });
    }

  private:
    enum class Announce { Nothing, Replacement, Removal };
    struct Planned {
        bool ahead = false; ///< a data-fork patch prepared on the pool
        std::string file;
        std::string diff;
        Announce announce = Announce::Nothing; ///< what the journal is told of ahead
        bool digestResult = false;             ///< the entry records its result's digest
        bool identifies = false;               ///< its file's MD5 identifies a patch (of the chain)
    };

    /// Entry i's working copy. They are spread over a few folders of their own: workers
    /// making copies and the run renaming them into the target each lock the folder they
    /// change, and one shared folder keeps them waiting on each other.
    std::string workPath(int i) {
        // The entry started as entry i's copy is renamed away is i + ahead_: with more folders
        // than that, and not a multiple, the two are never in the same one.
        if (workFolders_.empty()) {
            for (std::size_t k = 0; k < 2 * ahead_ + 1; ++k) {
                const std::string folder = run_.state.tempPath("work");
                if (!platform::createDirectories(folder))
                    break;
                workFolders_.push_back(folder);
            }
        }
        if (workFolders_.empty())
            return run_.state.tempPath("work");
        // Entry numbers are unique within the execution, and the folders are its own.
        return platform::appendingPathComponent(
            workFolders_[static_cast<std::size_t>(i) % workFolders_.size()], std::to_string(i));
    }

    std::future<DataPatchPreparation> start(int i, const Planned& planned) {
        return pool_->submit([&files = run_.state.files, work = workPath(i), planned,
                              decompress = run_.decompress, check = run_.checkSHA1] {
            try {
                return prepareDataPatch(files, work, planned.file, planned.diff, decompress, check,
                                        planned.digestResult, planned.identifies);
            } catch (const std::exception&) {
                return DataPatchPreparation{}; // out of memory: the entry is done in its turn
            }
        });
    }

    /// The announcement of a batch, on the announcer's thread where there is one.
    const std::shared_future<void>& batchFuture(int batch) {
        if (const auto found = batches_.find(batch); found != batches_.end())
            return found->second;
        std::shared_future<void> done;
        if (announcer_) {
            done = announcer_->submit([this, batch] { announceBatch(batch); }).share();
        } else {
            announceBatch(batch);
            std::promise<void> now;
            now.set_value();
            done = now.get_future().share();
        }
        return batches_.emplace(batch, std::move(done)).first->second;
    }

    /// The journal keeps the files that the batch's planned entries replace, create or remove,
    /// with one flush for them all rather than one each. Nothing before their turn changes
    /// them, so what it keeps is what the run began with. Reads only what planning left and
    /// the journal, so it may run beside the entries before the batch.
    void announceBatch(int batch) {
        const int first = batch * kBatch + 1;
        const int last = std::min(first + kBatch - 1, static_cast<int>(planned_.size()));
        try {
            std::vector<std::string> replaced, removed;
            for (int k = first; k <= last; ++k) {
                Planned& planned = planned_[static_cast<std::size_t>(k - 1)];
                // The journal reaches each item beneath the target as it is now; whatever the
                // entry's turn finds then is reached afresh.
                if (planned.announce == Announce::Nothing || planned.file == run_.target)
                    continue;
                (planned.announce == Announce::Removal ? removed : replaced)
                    .push_back(planned.file);
            }
            run_.state.journal->willChangeSoon(replaced, removed);
        } catch (const std::exception&) {
            // Out of memory: each entry is announced in its turn.
        }
    }

    /// The files, beneath the target, whose MD5 identifies a patch of the package: the chain's
    /// next step asks for it once they are patched.
    static std::set<std::string> identifyingFiles(Execution& run) {
        std::set<std::string> files;
        for (int n = 1; n <= run.state.numberOfPatch; ++n) {
            const auto description = run.state.package.readPatch(n);
            const auto name =
                package::textForKey(description ? &*description : nullptr, "fileToChecksum");
            if (!name || climbsOut(*name))
                continue;
            const auto path = lexicalPath(
                *name == "." ? run.target : platform::appendingPathComponent(run.target, *name));
            if (path)
                files.insert(*path);
        }
        return files;
    }

    /// Whether the path, a folder above it or something inside it was touched.
    static bool touchedBefore(const std::set<std::string>& touched, const std::string& path) {
        for (std::string above = path;; above = platform::deletingLastPathComponent(above)) {
            if (touched.count(above))
                return true;
            if (above.size() <= 1)
                break;
        }
        const auto inside = touched.lower_bound(path + "/");
        return inside != touched.end() && inside->starts_with(path + "/");
    }

    Execution& run_;
    std::vector<Planned> planned_;
    std::unique_ptr<WorkPool> pool_;
    std::map<int, std::future<DataPatchPreparation>> started_;
    std::vector<std::string> workFolders_;
    std::size_t ahead_ = 0;
    int next_ = 1;
    static constexpr int kBatch = 64;
    std::map<int, std::shared_future<void>> batches_;
    std::unique_ptr<WorkPool> announcer_; ///< last: its thread stops before what it reads goes
};

/// The entries that name parts of the patch's shared delta. The delta is applied as a whole
/// at the first one's turn, after the journal was told of every part's file (telling it
/// changes a file's status time, which would make its preparation look out of date).
class SharedDeltaTurns {
  public:
    SharedDeltaTurns(Execution& run, const package::PlistDictionary* description, int numberOfFile,
                     std::string deltaPath)
        : run_(run), deltaPath_(std::move(deltaPath)) {
        for (int i = 1; i <= numberOfFile; ++i) {
            const std::string entryName = package::numberedKey("File", i);
            const auto* entry = package::subDictionary(description, entryName);
            if (entry && namesSharedPart(*entry))
                add(i, *entry, entryName);
        }
    }

    bool isPart(int i) const { return std::binary_search(entries_.begin(), entries_.end(), i); }

    /// Part entry i's preparation: its patched working copy, or, when the shared delta does not
    /// apply, one that fails the entry.
    DataPatchPreparation take(int i, AheadOfTurn& ahead) {
        if (!applied_) {
            applied_ = true;
            if (!refused_) {
                for (int entry : entries_)
                    ahead.announced(entry, true);
                prepared_ = prepareSharedDelta(run_.state, deltaPath_, run_.decompress,
                                               run_.checkSHA1, parts_);
            }
        }
        const auto found = prepared_.find(i);
        if (found == prepared_.end()) {
            DataPatchPreparation failed;
            failed.withoutDiff = true;
            return failed;
        }
        DataPatchPreparation prepared = std::move(found->second);
        prepared_.erase(found);
        return prepared;
    }

  private:
    /// An entry that names a part but cannot be one (another type, a part that is no number,
    /// a resource fork of its own, paths that lead out) refuses the whole delta.
    void add(int i, const Entry& entry, const std::string& entryName) {
        entries_.push_back(i);
        const auto paths = forkPaths(run_, entry, entryName, true);
        const std::int64_t part = package::intForKey(&entry, kSharedDeltaPartKey);
        if (text(entry, "type") != "DataForkCmp" || part < 1 || !paths ||
            run_.state.files.fileExistsAtPath(paths->diff + "__Korvun")) {
            refused_ = true;
            return;
        }
        parts_.push_back({i, part, paths->file, paths->diff, resultDigests(entry).data.has_value(),
                          text(entry, "SHA1")});
    }

    Execution& run_;
    std::string deltaPath_;
    std::vector<int> entries_; ///< in order
    std::vector<SharedDeltaPart> parts_;
    bool refused_ = false;
    bool applied_ = false;
    std::map<int, DataPatchPreparation> prepared_;
};

/// Installs the source beside the destination, then swaps it in: a destination that was
/// there stays until the new item can take its place.
bool installSpecial(PatchSession::State& state, const std::string& source,
                    const std::string& destination) {
    const std::string beside = besidePath(destination);
    if (!state.willReplace(beside) ||
        state.files.folderForFile(destination) == FolderForFile::Failed)
        return false;
    if (!platform::copyItem(source, beside)) {
        platform::removeItem(beside);
        return false;
    }
    if (!swapInto(beside, destination, state.journal.get())) {
        platform::removeItem(beside);
        return false;
    }
    return true;
}

void specialEntry(Execution& run, const package::PlistDictionary* description, int j) {
    const std::string entryName = package::numberedKey("Special", j);
    const auto* entry = entryDictionary(run, description, entryName);
    if (!entry)
        return;
    const auto newPath = text(*entry, "newPath");
    if (!newPath) {
        if (package::lookup(entry, "newPath"))
            run.refuseNotText(entryName, "newPath");
        else
            run.refuseIncomplete(entryName, "newPath");
        return;
    }
    const auto destination = specialDestination(run.target, *newPath);
    if (!destination || reachedThroughInstalledLink(*destination, run.state.installed)) {
        run.refuse(entryName, "newPath", *newPath);
        return;
    }
    const std::string source =
        platform::expandTilde(platform::appendingPathComponent(run.specialFolder, *newPath));
    if (!installSpecial(run.state, source, *destination)) {
        run.state.appendLog(
            fill("File  : %@ can't be created\n", {specialDestinationText(run.target, *newPath)}),
            LogColour::None);
        run.fail();
    } else if (const auto installedAt = platform::canonicalPath(*destination)) {
        run.state.installed.insert(*installedAt);
    }
}

/// Tells the front end where an entry's lines begin and end, and whether it was skipped.
class EntryNotes {
  public:
    EntryNotes(Execution& run, const package::PlistDictionary* description, std::string entry)
        : run_(run), entry_(std::move(entry)), skippedBefore_(run.result.skipped) {
        const auto* dictionary = package::subDictionary(description, entry_);
        auto textOf = [&](const char* key) {
            return package::textForKey(dictionary, key).value_or("");
        };
        run_.state.host.note({.kind = RunNote::Kind::EntryStarted,
                              .patch = run_.state.currentPatch,
                              .entry = entry_,
                              .type = entry_.starts_with("Special") ? "Special" : textOf("type"),
                              .originalPath = textOf("originalPath"),
                              .newPath = textOf("newPath")});
    }
    ~EntryNotes() {
        run_.state.host.note({.kind = RunNote::Kind::EntryEnded,
                              .patch = run_.state.currentPatch,
                              .entry = entry_,
                              .failed = run_.result.skipped != skippedBefore_});
    }
    EntryNotes(const EntryNotes&) = delete;
    EntryNotes& operator=(const EntryNotes&) = delete;

  private:
    Execution& run_;
    std::string entry_;
    int skippedBefore_;
};

/// The patched item's new name, or, for a forked single file, its icon and attributes.
void finishItem(Execution& run, const package::PlistDictionary* description) {
    const auto nameOfApp = package::Package::patchedName(description, run.target);
    if (!nameOfApp) {
        run.refuseNotText("nameOfApp", "value");
        return;
    }
    if (!isNameInFolder(*nameOfApp)) {
        run.refuse("nameOfApp", "value", *nameOfApp);
        return;
    }
    auto& state = run.state;
    const std::string finalPath = platform::appendingPathComponent(
        platform::deletingLastPathComponent(run.target), *nameOfApp);
    if (run.result.kind == FileKind::ForkedFile) {
        if (state.willChangeAttributes(finalPath))
            setIconFromApp(state, finalPath);
        if (state.keptEntry)
            restoreAttributes(state, finalPath, *state.keptEntry);
    } else if (lexicallyNormal(finalPath) != lexicallyNormal(run.target)) {
        const auto from = platform::canonicalPath(run.target);
        if (!state.willRename(run.target, finalPath) ||
            !platform::moveItem(run.target, finalPath)) {
            // A single file the fork patcher wrote under its new name is gone from here; an item
            // still here has not got its new name, and the chain cannot follow it.
            if (platform::attributes(run.target, platform::AttributeLookup::StatusOnly)) {
                state.appendLog(
                    trFill("File  : %@ can't be renamed to %@\n", {run.target, finalPath}),
                    LogColour::Red);
                run.fail();
            }
        } else if (const auto to = platform::canonicalPath(finalPath); from && to)
            renameInstalled(state.installed, *from, *to);
    }
}

} // namespace

ExecutionResult patchExecuteForFile(PatchSession::State& state, const std::string& target,
                                    bool decompress, const std::string& patchPlist,
                                    int numberOfFile, int numberOfSpecialFile, bool checkSHA1) {
    const std::string patchFolder = state.package.patchFolderOf(patchPlist);
    Execution run{state,
                  target,
                  decompress,
                  checkSHA1,
                  patchFolder + "/Data",
                  patchFolder + "/MainData/",
                  platform::appendingPathComponent(patchFolder, "Special"),
                  {}};
    run.result.target = target;
    run.result.checkSHA1 = checkSHA1;
    run.result.description = state.package.readDescription(patchPlist);
    const auto* description = run.result.description ? &*run.result.description : nullptr;
    run.result.kind = state.files.typeOfFile(target);
    // Only this execution's own single-file entry may lend its attributes to the item.
    state.keptEntry.reset();
    getIconFromApp(state, target);
    if (checkSHA1)
        state.clearLog();

    const int total = numberOfFile + numberOfSpecialFile;
    // A disk that is full or failing fails every step after the first: the run stops there.
    platform::clearStorageFault();
    const auto stopsHere = [&run](const std::string& entryName) {
        run.result.diskFault = platform::storageFault();
        if (run.result.diskFault != 0)
            run.result.stoppedAt = entryName;
        return run.result.diskFault != 0;
    };
    {
        AheadOfTurn ahead(run, description, numberOfFile);
        SharedDeltaTurns shared(run, description, numberOfFile,
                                platform::appendingPathComponent(patchFolder, kSharedDeltaName));
        for (int i = 1; i <= numberOfFile; ++i) {
            state.host.setProgressValue(passProgress(50, i, total));
            platform::forgetReachedFolders(); // each step reaches the target as it is now
            ahead.announced(i, true);
            const bool part = shared.isPart(i);
            auto prepared = part ? std::optional(shared.take(i, ahead)) : ahead.take(i);
            const EntryNotes notes(run, description, package::numberedKey("File", i));
            fileEntry(run, description, i, prepared ? &*prepared : nullptr);
            if (part && !prepared->work.empty())
                platform::removeItem(std::exchange(prepared->work, {})); // left by a failure
            ahead.finished(prepared);
            if (stopsHere(package::numberedKey("File", i)))
                return run.result;
        }
        ahead.settle();
    }
    for (int j = 1; j <= numberOfSpecialFile; ++j) {
        state.host.setProgressValue(passProgress(50, numberOfFile + j, total));
        platform::forgetReachedFolders();
        const EntryNotes notes(run, description, package::numberedKey("Special", j));
        specialEntry(run, description, j);
        if (stopsHere(package::numberedKey("Special", j)))
            return run.result;
    }
    finishItem(run, description);
    stopsHere("nameOfApp");
    return run.result;
}

} // namespace korvun

#include "run/Examination.h"

#include "package/PackagePaths.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "platform/PathResolution.h"
#include "platform/WorkPool.h"
#include "run/RunText.h"

#include <algorithm>
#include <future>
#include <vector>

namespace korvun {
namespace {

/// A copy of the file, or of the fork's bytes as a plain file, in the run's temporary folder.
std::optional<std::string> temporaryCopy(PatchSession::State& state, const std::string& path) {
    const std::string copy = state.tempPath("sha1");
    if (platform::forkOwnerPath(path)) {
        const auto fork = platform::readFile(path);
        if (!fork || !platform::writeFile(copy, *fork, false))
            return std::nullopt;
    } else if (!platform::copyForTools(path, copy)) {
        return std::nullopt;
    }
    return copy;
}

/// Whether destination is the target itself under another spelling ("./Demo.app", a link to
/// it, another name of the same file): then there is nothing to overwrite.
bool isTargetItself(const std::string& target, const std::string& destination) {
    if (lexicallyNormal(destination) == lexicallyNormal(target))
        return true;
    const auto followedTarget = platform::resolvedPath(target);
    const auto followedDestination = platform::resolvedPath(destination);
    if (followedTarget && followedDestination && *followedTarget == *followedDestination)
        return true;
    const auto a = platform::itemIdentity(target);
    const auto b = platform::itemIdentity(destination);
    return a && b && a->device == b->device && a->inode == b->inode;
}

bool isBundleFolder(const std::string& path) {
    const auto contents = platform::attributes(platform::appendingPathComponent(path, "Contents"),
                                               platform::AttributeLookup::StatusOnly);
    return contents && contents->isDirectory && !contents->isSymlink;
}

/// An item of the target's kind: a regular file for a file, a folder for a folder, and one
/// with Contents for an application folder. A link is of no kind.
bool isSameKind(const std::string& target, const std::string& destination) {
    const auto a = platform::attributes(target, platform::AttributeLookup::StatusOnly);
    const auto b = platform::attributes(destination, platform::AttributeLookup::StatusOnly);
    if (!a || !b || a->isSymlink || b->isSymlink || a->isDirectory != b->isDirectory)
        return false;
    if (!a->isDirectory)
        return a->isRegularFile && b->isRegularFile;
    return !isBundleFolder(target) || isBundleFolder(destination);
}

/// The overwrite question, which names the item it would replace: false when the user
/// declined. The item replaced is kept in the journal until the run ends.
bool overwriteQuestion(PatchSession::State& state, const std::string& target,
                       const std::optional<std::string>& nameOfApp) {
    if (!nameOfApp || !isNameInFolder(*nameOfApp))
        return true;
    const std::string destination =
        platform::appendingPathComponent(platform::deletingLastPathComponent(target), *nameOfApp);
    if (!platform::attributes(destination, platform::AttributeLookup::StatusOnly) ||
        isTargetItself(target, destination))
        return true;
    if (state.examineOnly) {
        state.wouldOverwrite = destination;
        return true;
    }
    const std::string title =
        tr("There is already a file with the name of the patched application in this path !");
    const Answer answer =
        state.host.ask({QuestionId::ReplaceExistingItem, AlertKind::Informational, title,
                        tr("Do you want to overwrite it ?") + "\n" + destination, tr("Cancel"),
                        tr("Overwrite"), "", Answer::Default});
    if (answer == Answer::Default)
        return false;
    if (answer == Answer::Alternate) {
        if (state.overwriteSameKindOnly && !isSameKind(target, destination)) {
            state.appendLog(trFill("%@ is not replaced: it is not the same kind of item as %@\n",
                                   {destination, target}),
                            LogColour::Red);
            return false;
        }
        // One that cannot be kept in the journal stays: the rename onto it then fails.
        state.removeItem(destination);
    }
    return true;
}

/// A count of entries the run can go through; false (and said in red) otherwise.
bool countInRange(PatchSession::State& state, const std::string& key, int count) {
    if (count <= kMaxEntriesPerPatch)
        return true;
    state.appendLog(trFill("Entry %@ refused : its value \"%@\" is out of range\n",
                           {key, std::to_string(count)}),
                    LogColour::Red);
    return false;
}

std::string examinedPath(const std::string& target, const std::string& originalPath,
                         const std::string& type, const std::string& newPath) {
    std::string path = originalPath == "." ? target : target + originalPath;
    if (type == "RsrcForkCmp")
        path = platform::resourceForkPath(path);
    else if (type == "Create")
        path = platform::appendingPathComponent(path, newPath);
    return path;
}

/// What the pass needs of one entry, read before any digest is taken.
struct ExaminedEntry {
    std::string type;
    std::string originalPath;
    std::string newPath;
    std::optional<std::string> recorded;
    bool check = false; ///< false: SHA1 "0", nothing is read
    bool unprebind = false;
    std::string path;
    std::future<std::string> digest; ///< taken ahead, when no unprebinding is needed
};

ExaminedEntry examinedEntry(PatchSession::State& state, const package::PlistDictionary* dictionary,
                            const std::string& target, int i) {
    const auto* entry = package::subDictionary(dictionary, package::numberedKey("File", i));
    ExaminedEntry examined;
    examined.type = package::textForKey(entry, "type").value_or("");
    examined.originalPath = package::textForKey(entry, "originalPath").value_or("");
    examined.newPath = package::textForKey(entry, "newPath").value_or("");
    examined.recorded = package::textForKey(entry, "SHA1");
    examined.check = !(examined.recorded && *examined.recorded == "0");
    examined.unprebind =
        state.prebindIt && examined.originalPath != "." && examined.type != "RsrcForkCmp";
    examined.path = examinedPath(target, examined.originalPath, examined.type, examined.newPath);
    return examined;
}

void noteExamined(PatchSession::State& state, const std::string& path, RunNote::Examined result) {
    state.host.note({.kind = RunNote::Kind::FileExamined,
                     .patch = state.currentPatch,
                     .path = path,
                     .result = result});
}

} // namespace

std::string plainSHA1(const std::string& path) {
    return sha1HexOfFile(path).value_or(sha1Hex({}));
}

std::string plainSHA1(const std::string& path, platform::DigestCache& cache) {
    return cache.sha1(path).value_or(sha1Hex({}));
}

double passProgress(double base, int i, int total) {
    if (total <= 0)
        return base + 50;
    return base + std::clamp((50 * i) / total, 0, 50);
}

bool digestMatches(const std::string& sha1, const std::optional<std::string>& recorded) {
    const auto normalized = sha1HexFromDigestText(recorded);
    return normalized && *normalized == sha1;
}

std::string generateSHA1ForFile(PatchSession::State& state, const std::string& path,
                                bool unprebind) {
    std::string source = platform::expandTilde(path);
    if (unprebind) {
        const auto copy = temporaryCopy(state, source);
        if (!copy)
            return sha1Hex({});
        state.prebinding.unprebindFile(*copy);
        source = *copy;
    }
    return plainSHA1(source);
}

ExaminationResult examinePatch(PatchSession::State& state, const std::string& target,
                               const std::string& patchPlist, int numberOfFile,
                               int numberOfSpecialFile) {
    state.host.setProgressHidden(false);
    // The target is reached as it is now, whatever ran before the examination.
    platform::forgetReachedFolders();
    // None or fewer is none, as when the count is absent.
    numberOfFile = std::max(numberOfFile, 0);
    numberOfSpecialFile = std::max(numberOfSpecialFile, 0);
    if (!countInRange(state, "NumberOfFile", numberOfFile) ||
        !countInRange(state, "NumberOfSpecialFile", numberOfSpecialFile))
        return ExaminationResult::Refused;
    const auto description = state.package.readDescription(patchPlist);
    const auto* dictionary = description ? &*description : nullptr;
    if (!overwriteQuestion(state, target, package::textForKey(dictionary, "nameOfApp")))
        return ExaminationResult::Declined;

    ExaminationResult result = ExaminationResult::AllAsExpected;
    const int total = numberOfFile + numberOfSpecialFile;
    std::vector<ExaminedEntry> entries;
    for (int i = 1; i <= numberOfFile; ++i)
        entries.push_back(examinedEntry(state, dictionary, target, i));
    // Digests are taken ahead on the pool; the lines and progress values still come in order.
    const unsigned threads = WorkPool::threadsFor(entries.size());
    std::optional<WorkPool> pool;
    if (threads > 0)
        pool.emplace(threads);
    for (ExaminedEntry& entry : entries) {
        if (pool && entry.check && !entry.unprebind)
            entry.digest = pool->submit(
                [path = platform::expandTilde(entry.path), &digests = state.files.digests()] {
                    return plainSHA1(path, digests);
                });
    }
    for (int i = 1; i <= numberOfFile; ++i) {
        state.host.setProgressValue(passProgress(0, i, total));
        ExaminedEntry& entry = entries[static_cast<std::size_t>(i - 1)];
        const std::string& originalPath = entry.originalPath;
        if (!entry.check) {
            const std::string& named = entry.type == "Create" ? entry.newPath : originalPath;
            noteExamined(state, named, RunNote::Examined::NotChecked);
            state.appendLog(trFill("Examining File : %@  -> OK\n", {named}), LogColour::Black);
            continue;
        }
        const std::string sha1 =
            entry.digest.valid() ? entry.digest.get()
            : entry.unprebind    ? generateSHA1ForFile(state, entry.path, true)
                              : plainSHA1(platform::expandTilde(entry.path), state.files.digests());
        if (digestMatches(sha1, entry.recorded)) {
            noteExamined(state, originalPath, RunNote::Examined::AsExpected);
            state.appendLog(trFill("Examining File : %@  -> OK\n", {originalPath}),
                            LogColour::Black);
        } else {
            noteExamined(state, originalPath, RunNote::Examined::Differs);
            state.appendLog(trFill("Examining File : %@  -> SHA1 Error\n", {originalPath}),
                            LogColour::Red);
            result = ExaminationResult::Mismatch;
        }
    }
    for (int k = numberOfFile + 1; k <= total; ++k)
        state.host.setProgressValue(passProgress(0, k, total));
    return result;
}

} // namespace korvun

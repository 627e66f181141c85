#include "run/Execution.h"

#include "platform/DevLog.h"
#include "platform/FileSystem.h"
#include "run/AppIcon.h"
#include "run/Examination.h"
#include "run/ForkPatchers.h"
#include "run/PackagePaths.h"
#include "run/ReplaceItem.h"
#include "run/RunText.h"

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
};

using Entry = package::PlistDictionary;

std::optional<std::string> text(const Entry& entry, const std::string& key) {
    return package::textForKey(&entry, key);
}

/// A required path key that must stay below its folder; nullopt (and the entry refused)
/// otherwise. Names must designate something inside; other paths may be the folder itself.
std::optional<std::string> checkedPath(Execution& run, const Entry& entry,
                                       const std::string& entryName, const std::string& key,
                                       bool mustBeInside) {
    const auto value = text(entry, key);
    if (!value) {
        run.refuseIncomplete(entryName, key);
        return std::nullopt;
    }
    const bool joinedToTarget = key == "originalPath" || key == "newPath";
    // Only a fork entry's originalPath may name the target itself (".").
    const bool mayBeTarget = !mustBeInside && key == "originalPath";
    const bool stays =
        joinedToTarget ? isPathBelowTarget(*value, mayBeTarget) : isNameInFolder(*value);
    if (!stays) {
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
    run.state.files.removeFile(file);
    run.state.appendLog(trFill("File  : %@ has been deleted\n", {file}), LogColour::Black);
}

void createEntry(Execution& run, const Entry& entry, const std::string& entryName) {
    const auto newPath = checkedPath(run, entry, entryName, "newPath", true);
    if (!newPath)
        return;
    const std::string savePath = run.target + *newPath;
    bool installed = false;
    run.state.files.copyFileDecompress(platform::expandTilde(run.dataFolder + *newPath), savePath,
                                       run.decompress, &installed);
    // A payload missing from the package, or one that does not unpack, is a skipped file.
    if (!installed) {
        run.state.appendLog(trFill("File  : %@ can't be created\n", {savePath}), LogColour::Red);
        run.fail();
        return;
    }
    run.state.appendLog(trFill("File  : %@ has been created\n", {savePath}), LogColour::None);
}

/// The file, the save path and the diff base of a fork entry.
struct ForkPaths {
    bool isTarget = false; ///< originalPath ".": the target is the file
    std::string file;
    std::string saveTo;
    std::string diff; ///< the data-fork diff; the resource-fork diff is diff + "__Korvun"
};

std::optional<ForkPaths> forkPaths(Execution& run, const Entry& entry,
                                   const std::string& entryName) {
    const auto originalPath = checkedPath(run, entry, entryName, "originalPath", false);
    if (!originalPath)
        return std::nullopt;
    if (*originalPath == ".") {
        const auto name = checkedPath(run, entry, entryName, "name", true);
        if (!name)
            return std::nullopt;
        return ForkPaths{true, run.target,
                         platform::appendingPathComponent(
                             platform::deletingLastPathComponent(run.target), *name),
                         platform::expandTilde(run.mainDataFolder + *name)};
    }
    const auto newPath = checkedPath(run, entry, entryName, "newPath", false);
    if (!newPath)
        return std::nullopt;
    return ForkPaths{false, run.target + *originalPath, run.target + *newPath,
                     platform::expandTilde(run.dataFolder + *originalPath)};
}

void restoreAttributes(PatchSession::State& state, const std::string& path, const Entry& entry) {
    if (!state.permissions.changePermissionsForFile(path, entry))
        platform::devLog("permission error");
}

void dataForkEntry(Execution& run, const Entry& entry, const std::string& entryName) {
    const auto paths = forkPaths(run, entry, entryName);
    if (!paths)
        return;
    auto& state = run.state;
    std::optional<bool> patched;
    if (!state.files.fileExistsAtPath(paths->diff + "__Korvun"))
        patched = patchDataForFile(state, paths->file, paths->diff, text(entry, "SHA1"),
                                   run.decompress, run.checkSHA1, paths->saveTo);
    else if (const auto rsrcSHA1 = text(entry, "ResourceForkSHA1"))
        patched = patchRsrcAndDataForFile(state, paths->file, paths->diff, text(entry, "SHA1"),
                                          rsrcSHA1, run.decompress, run.checkSHA1, paths->saveTo);
    if (patched && !*patched)
        run.fail();
    if (paths->isTarget)
        state.keptEntry = entry;
    else
        restoreAttributes(state, paths->saveTo, entry);
}

void rsrcForkEntry(Execution& run, const Entry& entry, const std::string& entryName) {
    const auto paths = forkPaths(run, entry, entryName);
    if (!paths)
        return;
    auto& state = run.state;
    std::optional<bool> patched;
    if (!state.files.fileExistsAtPath(paths->diff))
        patched =
            patchRsrcForFile(state, paths->file, paths->diff + "__Korvun", text(entry, "SHA1"),
                             run.decompress, run.checkSHA1, paths->saveTo);
    else if (const auto dataSHA1 = text(entry, "DataForkSHA1"))
        patched =
            patchRsrcAndDataForFile(state, paths->file, paths->diff, dataSHA1, text(entry, "SHA1"),
                                    run.decompress, run.checkSHA1, paths->saveTo);
    if (patched && !*patched)
        run.fail();
}

void fileEntry(Execution& run, const package::PlistDictionary* description, int i) {
    const std::string entryName = package::numberedKey("File", i);
    const auto* entry = package::subDictionary(description, entryName);
    if (!entry) {
        run.refuseMissing(entryName);
        return;
    }
    const std::string type = text(*entry, "type").value_or("");
    if (type == "Delete")
        deleteEntry(run, *entry, entryName);
    if (type == "Create")
        createEntry(run, *entry, entryName);
    if (type == "DataForkCmp")
        dataForkEntry(run, *entry, entryName);
    if (type == "RsrcForkCmp")
        rsrcForkEntry(run, *entry, entryName);
}

/// Installs the source beside the destination, then swaps it in: a destination that was
/// there stays until the new item can take its place.
bool installSpecial(PatchSession::State& state, const std::string& source,
                    const std::string& destination) {
    if (state.files.createDirectoryFromFile(destination) == 0)
        return false;
    const std::string beside = besidePath(destination);
    if (!platform::copyItem(source, beside)) {
        platform::removeItem(beside);
        return false;
    }
    if (!swapInto(beside, destination)) {
        platform::removeItem(beside);
        return false;
    }
    return true;
}

void specialEntry(Execution& run, const package::PlistDictionary* description, int j) {
    const std::string entryName = package::numberedKey("Special", j);
    const auto* entry = package::subDictionary(description, entryName);
    if (!entry) {
        run.refuseMissing(entryName);
        return;
    }
    const auto newPath = text(*entry, "newPath");
    if (!newPath) {
        run.refuseIncomplete(entryName, "newPath");
        return;
    }
    const auto destination = specialDestination(run.target, *newPath);
    if (!destination) {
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
    }
}

/// The patched item's new name, or, for a forked single file, its icon and attributes.
void finishItem(Execution& run, const package::PlistDictionary* description) {
    const auto nameOfApp = package::textForKey(description, "nameOfApp");
    if (!nameOfApp) {
        run.refuseIncomplete("nameOfApp", "value");
        return;
    }
    if (!isNameInFolder(*nameOfApp)) {
        run.refuse("nameOfApp", "value", *nameOfApp);
        return;
    }
    auto& state = run.state;
    const std::string finalPath = platform::appendingPathComponent(
        platform::deletingLastPathComponent(run.target), *nameOfApp);
    if (run.result.kind == FileKindForkedFile) {
        setIconFromApp(state, finalPath);
        if (state.keptEntry)
            restoreAttributes(state, finalPath, *state.keptEntry);
    } else if (finalPath != run.target && !platform::moveItem(run.target, finalPath)) {
        platform::devLog("The patched item could not be renamed to " + finalPath);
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
    for (int i = 1; i <= numberOfFile; ++i) {
        state.host.setProgressValue(passProgress(50, i, total));
        fileEntry(run, description, i);
    }
    for (int j = 1; j <= numberOfSpecialFile; ++j) {
        state.host.setProgressValue(passProgress(50, numberOfFile + j, total));
        specialEntry(run, description, j);
    }
    finishItem(run, description);
    return run.result;
}

} // namespace korvun

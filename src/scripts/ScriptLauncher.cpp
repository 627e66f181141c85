// Selects the scripts of one moment of a run, verifies each, and runs it. Nothing a script
// does, or fails to do, changes the run: every outcome ends in the developer log at most.
#include "scripts/ScriptLauncher.h"

#include "platform/DevLog.h"
#include "platform/FileSystem.h"
#include "platform/Forks.h"
#include "formats/ResourceMap.h"
#include "package/DigestText.h"
#include "platform/Digest.h"

#include <algorithm>

namespace korvun {

namespace {

constexpr char kInvalidScript[] = "Invalid Script !\n";

/// A script's Name names one file inside its folder, nothing above or below it.
bool isFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

/// The developer log takes one line per message.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

void logOutcome(const std::string& name, ScriptStatus status, const std::string& text) {
    switch (status) {
    case ScriptStatus::Ok:
        return;
    case ScriptStatus::TimedOut:
        platform::devLog("Script " + name + " " + text);
        return;
    default:
        platform::devLog("Script " + name + " failed: " + oneLine(text));
        return;
    }
}

} // namespace

int ScriptLauncher::scriptLauncher(const std::string& path, int patchNumber, bool toDoBefore) {
    const std::optional<package::PlistDictionary> patch = package_.readPatch(patchNumber);
    const int ofPatch =
        runScripts(patch ? &*patch : nullptr, "Patch" + std::to_string(patchNumber) + "/Scripts/",
                   path, toDoBefore);
    const std::optional<package::PlistDictionary> main = package_.readMain();
    return ofPatch + runScripts(package::subDictionary(main ? &*main : nullptr, "Scripts"),
                                "Scripts/", path, toDoBefore);
}

int ScriptLauncher::runScripts(const package::PlistDictionary* list,
                               const std::string& relativeFolder, const std::string& path,
                               bool toDoBefore) const {
    int started = 0;
    const std::string scriptsFolder = platform::appendingPathComponent(
        package_.resources(), relativeFolder.substr(0, relativeFolder.find_last_not_of('/') + 1));
    for (int i :
         package::presentNumbers(list, "Script", package::intForKey(list, "NumberOfScripts"))) {
        const package::PlistDictionary* entry =
            package::subDictionary(list, package::numberedKey("Script", i));
        if (package::intForKey(entry, "shouldBeLaunchBeforePatching") != (toDoBefore ? 1 : 0))
            continue;
        const std::string name = package::textForKey(entry, "Name").value_or("");
        const std::string scriptPath = platform::appendingPathComponent(scriptsFolder, name);
        if (!getFileTypeFromPath(scriptPath) ||
            package::textForKey(entry, "Checksum") != getSHA1FromScript(scriptPath)) {
            platform::devLog(kInvalidScript);
            continue;
        }

        std::string folder;
        if (getResourcesFolderRef(package_.resources(), relativeFolder, &folder) != 0 ||
            !isFileName(name) ||
            !platform::exists(platform::appendingPathComponent(folder, name))) {
            platform::devLog("Script " + name + " cannot be found");
            continue;
        }
        if (scriptStarting_)
            scriptStarting_(name);
        ++started;
        std::string text;
        const ScriptStatus status = runScriptHandlerOfFile(
            platform::appendingPathComponent(folder, name), path, timeLimit_, &text);
        logOutcome(name, status, text);
    }
    return started;
}

bool ScriptLauncher::getFileTypeFromPath(const std::string& path) {
    const std::optional<platform::FinderInfo> info = platform::readFinderInfo(path);
    const std::uint32_t type = info ? info->typeCode : 0;
    return type == 0 || type == formats::fourCharCode("osas");
}

std::string ScriptLauncher::getSHA1FromScript(const std::string& path) {
    return digestText(sha1HexOfFile(path).value_or(sha1Hex(Bytes())));
}

} // namespace korvun

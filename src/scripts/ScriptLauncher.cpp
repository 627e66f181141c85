// Selects the scripts of one moment of a run, verifies each, and runs it in korvun-script.
// Nothing a script does, or fails to do, changes the run: every outcome ends in the developer
// log at most.
#include "scripts/ScriptLauncher.h"

#include "formats/ResourceMap.h"
#include "package/DigestText.h"
#include "platform/DevLog.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "platform/Forks.h"
#include "platform/Localization.h"

#include <algorithm>

namespace korvun {

namespace {

constexpr char kInvalidScript[] = "Invalid Script !\n";
constexpr char kAnnouncement[] = "This package runs scripts: %@\n";
constexpr char kBeforePatching[] = "%@ (before patching)";
constexpr char kAfterPatching[] = "%@ (after patching)";
constexpr char kNotRun[] = "Script %@ was not run\n";

/// The format with its one "%@" replaced by the value.
std::string fill(const std::string& format, const std::string& value) {
    const std::size_t at = format.find("%@");
    if (at == std::string::npos)
        return format;
    return format.substr(0, at) + value + format.substr(at + 2);
}

/// A name from the package as one line of text: control characters shown as "?".
std::string printable(std::string name) {
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return name;
}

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
    int started = 0;
    for (const Verified& script : scriptsOfMoment(patchNumber, toDoBefore, true)) {
        if (disabled_) {
            writeRunLog(fill(platform::localized(kNotRun), printable(script.name)));
            continue;
        }
        if (scriptStarting_)
            scriptStarting_(script.name);
        ++started;
        const ScriptOutcome outcome =
            runScriptInChild(child_, script.name, script.file, path, package_.resources());
        logOutcome(script.name, outcome.status, outcome.text);
    }
    return started;
}

std::vector<ScriptLauncher::Planned> ScriptLauncher::plannedScripts(int patchNumber,
                                                                    int numberOfPatch) const {
    std::vector<Planned> planned;
    for (const Verified& script : scriptsOfMoment(patchNumber, true, false))
        planned.push_back({script.name, true});
    for (const Verified& script : scriptsOfMoment(numberOfPatch, false, false))
        planned.push_back({script.name, false});
    return planned;
}

std::vector<ScriptLauncher::PackageScript> ScriptLauncher::packageScripts() const {
    std::vector<PackageScript> scripts;
    const int numberOfPatch = package_.numberOfPatch();
    const auto add = [&](const package::PlistDictionary* list, const std::string& folder,
                         bool before, int patchNumber) {
        for (const Verified& script : verifiedScripts(list, folder, before, false))
            scripts.push_back({folder + script.name, before, before ? patchNumber : 0});
    };
    for (int n = 1; n <= numberOfPatch; ++n) {
        const std::optional<package::PlistDictionary> patch = package_.readPatch(n);
        if (!patch)
            continue;
        const std::string folder = "Patch" + std::to_string(n) + "/Scripts/";
        add(&*patch, folder, true, n);
        if (n == numberOfPatch)
            add(&*patch, folder, false, n);
    }
    const std::optional<package::PlistDictionary> main = package_.readMain();
    const package::PlistDictionary* list =
        package::subDictionary(main ? &*main : nullptr, "Scripts");
    add(list, "Scripts/", true, 0);
    add(list, "Scripts/", false, 0);
    return scripts;
}

void ScriptLauncher::announce(int patchNumber, int numberOfPatch) {
    std::string names;
    for (const Planned& script : plannedScripts(patchNumber, numberOfPatch)) {
        if (!names.empty())
            names += ", ";
        names += fill(platform::localized(script.before ? kBeforePatching : kAfterPatching),
                      printable(script.name));
    }
    if (!names.empty())
        writeRunLog(fill(platform::localized(kAnnouncement), names));
}

std::vector<ScriptLauncher::Verified>
ScriptLauncher::scriptsOfMoment(int patchNumber, bool toDoBefore, bool logRefusals) const {
    const std::optional<package::PlistDictionary> patch = package_.readPatch(patchNumber);
    std::vector<Verified> scripts = verifiedScripts(
        patch ? &*patch : nullptr, "Patch" + std::to_string(patchNumber) + "/Scripts/", toDoBefore,
        logRefusals);
    const std::optional<package::PlistDictionary> main = package_.readMain();
    std::vector<Verified> packageWide =
        verifiedScripts(package::subDictionary(main ? &*main : nullptr, "Scripts"), "Scripts/",
                        toDoBefore, logRefusals);
    scripts.insert(scripts.end(), packageWide.begin(), packageWide.end());
    return scripts;
}

std::vector<ScriptLauncher::Verified>
ScriptLauncher::verifiedScripts(const package::PlistDictionary* list,
                                const std::string& relativeFolder, bool toDoBefore,
                                bool logRefusals) const {
    const auto refuse = [logRefusals](const std::string& line) {
        if (logRefusals)
            platform::devLog(line);
    };
    const std::string scriptsFolder = platform::appendingPathComponent(
        package_.resources(), relativeFolder.substr(0, relativeFolder.find_last_not_of('/') + 1));
    std::vector<Verified> scripts;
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
            refuse(kInvalidScript);
            continue;
        }
        std::string folder;
        if (getResourcesFolderRef(package_.resources(), relativeFolder, &folder) != 0 ||
            !isFileName(name) ||
            !platform::exists(platform::appendingPathComponent(folder, name))) {
            refuse("Script " + name + " cannot be found");
            continue;
        }
        scripts.push_back({name, platform::appendingPathComponent(folder, name)});
    }
    return scripts;
}

void ScriptLauncher::writeRunLog(const std::string& line) const {
    if (runLog_)
        runLog_(line);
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

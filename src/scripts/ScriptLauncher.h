#pragma once
// Runs the package's scripts before and after patching, each only once its type and checksum
// have been verified, each in a confined child process of its own.
#include "package/Package.h"
#include "scripts/ScriptChild.h"

#include <functional>
#include <string>
#include <vector>

namespace korvun {

class ScriptLauncher {
  public:
    explicit ScriptLauncher(const package::Package& package) : package_(package) {}
    /// Runs the scripts of patch patchNumber and the package-wide ones marked for before
    /// (toDoBefore) or after patching, with the item's path. Never stops the run. Returns how
    /// many scripts were started.
    int scriptLauncher(const std::string& path, int patchNumber, bool toDoBefore);

    /// A script a run would start: its name and whether it runs before patching.
    struct Planned {
        std::string name;
        bool before = false;
    };
    /// The scripts that pass their checks, in the order they run: those before patching (of
    /// patch patchNumber, then the package's), then those after (of patch numberOfPatch, then
    /// the package's).
    std::vector<Planned> plannedScripts(int patchNumber, int numberOfPatch) const;
    /// A script of the package that some run starts, for the package's author.
    struct PackageScript {
        std::string relativePath; ///< in the package folder, "Patch2/Scripts/Setup.lua"
        bool before = false;
        int patchNumber = 0; ///< the patch whose run it starts before patching; 0 otherwise
    };
    /// Every script that passes its checks and that a run starts: each patch's scripts before
    /// patching, the last patch's after it, and the package's own.
    std::vector<PackageScript> packageScripts() const;
    /// Writes the run-log line that names every planned script and its moment; nothing when
    /// the package runs none.
    void announce(int patchNumber, int numberOfPatch);

    /// Whether the file's type code is 'osas' or not set (a missing file has none).
    static bool getFileTypeFromPath(const std::string& path);
    /// The digest text of the SHA-1 of the file's data fork; an unreadable file counts as empty.
    static std::string getSHA1FromScript(const std::string& path);

    /// Told the name of each script as it starts, so that a front end can say what the run is
    /// busy with.
    void setScriptStarting(std::function<void(const std::string& name)> starting) {
        scriptStarting_ = std::move(starting);
    }
    /// Where the run log's black lines go (the announcement, the scripts not run).
    void setRunLog(std::function<void(const std::string& line)> runLog) {
        runLog_ = std::move(runLog);
    }
    /// No script runs; each is logged as not run.
    void setDisabled(bool disabled) { disabled_ = disabled; }
    /// The child program and its wall clock (tests shorten it).
    void setChildSettings(ScriptChildSettings settings) { child_ = std::move(settings); }
    const ScriptChildSettings& childSettings() const { return child_; }

  private:
    /// A verified script of one list, ready to run.
    struct Verified {
        std::string name;
        std::string file;
    };
    std::vector<Verified> verifiedScripts(const package::PlistDictionary* list,
                                          const std::string& relativeFolder, bool toDoBefore,
                                          bool logRefusals) const;
    std::vector<Verified> scriptsOfMoment(int patchNumber, bool toDoBefore, bool logRefusals) const;
    void writeRunLog(const std::string& line) const;

    const package::Package& package_;
    std::function<void(const std::string&)> runLog_;
    std::function<void(const std::string& name)> scriptStarting_;
    bool disabled_ = false;
    ScriptChildSettings child_;
};

} // namespace korvun

#pragma once
// Runs the package's scripts before and after patching, each only once its type and checksum
// have been verified.
#include "package/Package.h"
#include "scripts/ScriptRunner.h"

#include <chrono>
#include <functional>
#include <string>

namespace korvun {

class ScriptLauncher {
  public:
    explicit ScriptLauncher(const package::Package& package) : package_(package) {}
    /// Runs the scripts of patch patchNumber and the package-wide ones marked for before
    /// (toDoBefore) or after patching, with the item's path. Never stops the run. Returns how
    /// many scripts were started.
    int scriptLauncher(const std::string& path, int patchNumber, bool toDoBefore);

    /// Whether the file's type code is 'osas' or not set (a missing file has none).
    static bool getFileTypeFromPath(const std::string& path);
    /// The digest text of the SHA-1 of the file's data fork; an unreadable file counts as empty.
    static std::string getSHA1FromScript(const std::string& path);

    /// Told the name of each script as it starts, so that a front end can say what the run is
    /// busy with.
    void setScriptStarting(std::function<void(const std::string& name)> starting) {
        scriptStarting_ = std::move(starting);
    }

    /// How long one script may run before it is stopped (30 s unless set).
    void setTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }
    std::chrono::milliseconds timeLimit() const { return timeLimit_; }

  private:
    int runScripts(const package::PlistDictionary* list, const std::string& relativeFolder,
                   const std::string& path, bool toDoBefore) const;

    const package::Package& package_;
    std::chrono::milliseconds timeLimit_ = kDefaultScriptTimeLimit;
    std::function<void(const std::string& name)> scriptStarting_;
};

} // namespace korvun

#pragma once
// The permission work of one patch run: the survey (and repair) before the run, and the
// restoration of recorded dates, permissions and owners to the files it writes. One
// authorization, once obtained, serves both.
#include "package/Package.h"
#include "package/Plist.h"

#include <functional>
#include <memory>
#include <string>

namespace korvun {
namespace platform {
class PrivilegedLauncher;
}
class RunHost;
class FileOperations;
class FileUnlocker;

class RunPermissions {
  public:
    RunPermissions(RunHost& host, const package::Package& package, const FileOperations& files);
    /// With the launcher that obtains administrator rights (tests inject theirs).
    RunPermissions(RunHost& host, const package::Package& package, const FileOperations& files,
                   std::shared_ptr<platform::PrivilegedLauncher> launcher);
    ~RunPermissions();
    /// What starts the privileged helper from now on.
    void setLauncher(std::shared_ptr<platform::PrivilegedLauncher> launcher);
    RunPermissions(const RunPermissions&) = delete;
    RunPermissions& operator=(const RunPermissions&) = delete;

    /// The survey before a run: true when the run may go on. identify is the run's
    /// identification of a target (patch number or 0).
    bool verifyPermissionsForFiles(const std::string& target,
                                   const std::function<int(const std::string&)>& identify);
    /// Gives a patched file the dates, permissions and owner its entry records; false on failure.
    bool changePermissionsForFile(const std::string& path, const package::PlistDictionary& entry);
    /// Whether the entry records any of them (a value of the wrong kind counts: it fails there).
    static bool recordsAttributes(const package::PlistDictionary& entry);
    /// What the survey's repair on the spot calls before it changes an item (the run's journal
    /// notes the item); false leaves the item as it is.
    void setBeforeRepair(std::function<bool(const std::string&)> beforeRepair);
    /// The run needs administrator rights no more: the helper ends (before the scripts after
    /// patching, and at the end of the run).
    void endAdministratorRights();
    /// The unlocker of the last survey, which holds the run's authorization; nullptr before one.
    const FileUnlocker* unlocker() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace korvun

#pragma once
// The patch run as the front ends see it. One session lives as long as its front end and
// serves one run at a time; everything it reports goes through its RunHost.
#include "host/RunHost.h"
#include "run/RunLog.h"
#include "scripts/ScriptChild.h"
#include "signing/PublicKey.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvun {
namespace platform {
class PrivilegedLauncher;
}

/// How the last run ended, for exit statuses and tests.
enum class RunOutcome {
    NotRun,
    Success,            ///< "%@ has been successfully patched"
    SkippedFiles,       ///< "%@ has been patched (but %d files were skipped)"
    NothingPatched,     ///< declined to overwrite: "Nothing has been patched"
    NoPatchApplies,     ///< "You can't apply the Patch on this File !"
    Cancelled,          ///< skip alert: Cancel
    LogsShown,          ///< skip alert: See Logs
    PermissionsRefused, ///< the permission survey said no
    JournalPending,     ///< a journal of an earlier run is beside the target: roll back first
    PackageUnreadable,  ///< main.plist missing or unreadable
    StoppedByDisk,      ///< the disk was full or failing: the run stopped, its journal stays
    PackageUntrusted,   ///< "The patch package cannot be trusted: %@"
};

/// Which signed packages a run accepts. A target that pins keys in its Info.plist accepts only
/// a package signed by one of them, whatever this says.
struct TrustPolicy {
    /// Refuse an unsigned package, and one signed by a key that is not trusted.
    bool requireSignature = false;
    std::vector<signing::PublicKey> trustedKeys;
    /// Trust lists, one key a line (by default the user's and the system's).
    std::vector<std::string> trustFiles = defaultTrustFileList();
    static std::vector<std::string> defaultTrustFileList();
    /// false only for a package the caller has just made in a private folder of its own (the
    /// builder's proof, which runs its unsigned package on a copy of a target that may pin).
    bool honourTargetPins = true;
};

/// What an examination without changes found.
struct ExaminationReport {
    int patchNumber = 0; ///< 0: no patch applies
    bool allAsExpected = false;
    /// The item that bears the patched name, which a run would offer to overwrite (empty
    /// when there is none); an examination neither asks nor removes it.
    std::string existingItem;
};

class PatchSession {
  public:
    PatchSession(RunHost& host, std::string resources);
    ~PatchSession();
    PatchSession(const PatchSession&) = delete;
    PatchSession& operator=(const PatchSession&) = delete;

    /// A new run on the chosen target: empties the run log and the applied patches, shows the
    /// progress indicator and drives the run to its end. Returns when the run has ended.
    RunOutcome run(const std::string& target);
    /// The number of the patch that applies to the target, 0 for none.
    int identify(const std::string& target);
    /// Identifies the target and runs the examination pass alone, changing nothing.
    ExaminationReport examine(const std::string& target);

    /// What tells the bytes free on the file system of a folder before a patch is applied
    /// (by default the system's count; tests stand in for it).
    void setFreeSpaceProbe(std::function<std::optional<std::uint64_t>(const std::string&)> probe);
    /// What tells the items (inodes) that can still be made there (by default the system's
    /// count; tests stand in for it).
    void setFreeInodesProbe(std::function<std::optional<std::uint64_t>(const std::string&)> probe);
    /// Keep the run's journal after it ends, so that a completed run can be rolled back.
    void setKeepBackup(bool keep);
    /// An Overwrite answered ahead of time, with no one to ask: it replaces only an item of the
    /// target's own kind (a folder with Contents for an application, a regular file for a file).
    void setOverwriteSameKindOnly(bool sameKindOnly);
    /// Which signed packages the next runs accept.
    void setTrustPolicy(TrustPolicy policy);
    /// Run no package script (korvun-cli apply --no-scripts); each is logged as not run.
    void setScriptsDisabled(bool disabled);
    /// Stand-ins for tests: the program that runs a script and its wall clock, and what starts
    /// the privileged helper. Front ends leave both alone.
    void setScriptChildForTests(ScriptChildSettings settings);
    void setPrivilegedLauncherForTests(std::shared_ptr<platform::PrivilegedLauncher> launcher);

    /// Whether main.plist can be read.
    bool packageReadable() const;
    const RunLog& runLog() const;
    RunOutcome lastOutcome() const;
    const std::string& resources() const;

    struct State; ///< the run's state, shared by the run's parts

  private:
    std::unique_ptr<State> state_;
};

} // namespace korvun

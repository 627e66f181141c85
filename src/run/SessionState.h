#pragma once
// The state that the parts of a patch run share: the session's services, the run log, the
// chain's applied patches and what one execution keeps for the next. Private to src/run.
#include "files/FileOperations.h"
#include "files/Prebinding.h"
#include "formats/Bytes.h"
#include "host/RunHost.h"
#include "package/Package.h"
#include "package/Plist.h"
#include "permissions/RunPermissions.h"
#include "platform/PathResolution.h"
#include "platform/TempFolder.h"
#include "run/PatchSession.h"
#include "run/RunJournal.h"
#include "run/RunLog.h"
#include "scripts/ScriptLauncher.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvun {

struct PatchSession::State {
    State(RunHost& runHost, std::string resourcesFolder);

    RunHost& host;
    package::Package package;
    FileOperations files;
    PrebindingManager prebinding;
    ScriptLauncher scripts;
    RunPermissions permissions;

    /// The run's private temporary folder; present while a run (or a lone identification or
    /// examination) is under way.
    std::unique_ptr<platform::TempFolder> temp;

    RunLog log;
    std::vector<std::string> patchApplied;
    /// The patch being examined or applied, for the front end's notes.
    int currentPatch = 0;
    int numberOfPatch = 0;
    /// The prebinding setting the examination and the data-fork patcher use.
    bool prebindIt = false;
    /// The last "." entry of type DataForkCmp the current execution carried out; applied to a
    /// forked single-file target at the end of the execution.
    std::optional<package::PlistDictionary> keptEntry;
    /// The target's custom icon, kept at the start of an execution.
    std::optional<Bytes> keptIcon;
    /// An examination that must change nothing: the overwrite question is not asked.
    bool examineOnly = false;
    /// What the overwrite question would have been asked about, in an examination.
    std::string wouldOverwrite;
    RunOutcome outcome = RunOutcome::NotRun;
    /// What the run changes, kept for rollback; present from the first chain step on.
    std::unique_ptr<RunJournal> journal;
    /// What the run's Create entries and special files put in place (canonical paths): a
    /// special file is never installed through a link among them.
    std::set<std::string> installed;
    /// Bytes free on the file system that holds a folder (platform::freeSpace; tests may
    /// stand in for it).
    std::function<std::optional<std::uint64_t>(const std::string&)> freeSpace;
    /// Items that can still be made there (platform::freeInodes; tests may stand in for it).
    std::function<std::optional<std::uint64_t>(const std::string&)> freeInodes;
    /// The journal stays after a run that ended (korvun-cli apply --keep-backup).
    bool keepBackup = false;
    /// An Overwrite given ahead of time (no one to ask) replaces only an item of the target's
    /// own kind.
    bool overwriteSameKindOnly = false;
    /// The run stopped half way: its journal stays, so that rollback can put the target back.
    bool keepPendingJournal = false;
    /// The current target's tree, while the run works on it: every path below it is reached
    /// beneath it.
    std::unique_ptr<platform::Confinement> targetTree;
    TrustPolicy trust;
    /// The run log's first line, who signed the package; it stays when the log is emptied.
    std::string packageLine;

    /// Appends a line to the run log and mirrors it to the front end.
    void appendLog(const std::string& line, LogColour colour);
    /// Empties the run log, but for its package line.
    void clearLog();
    /// The run's services read the package at resources from now on (a verified copy).
    void usePackage(const std::string& resources);
    /// The journal's calls, or what they stand for when no journal is kept (a lone
    /// execution in tests): see RunJournal.
    bool willReplace(const std::string& path, const std::string& beside = "");
    bool willChangeAttributes(const std::string& path);
    bool willRename(const std::string& from, const std::string& to);
    /// Removes an item, keeping it in the journal.
    bool removeItem(const std::string& path);
    /// A unique path in the run's temporary folder.
    std::string tempPath(const std::string& hint = "");
    /// Confines what follows to the target's tree (a folder target; a file has none).
    void confineTo(const std::string& target);
};

/// Opens the run's temporary folder for the scope's life, unless one is open already.
class TempScope {
  public:
    explicit TempScope(PatchSession::State& state);
    ~TempScope();
    TempScope(const TempScope&) = delete;
    TempScope& operator=(const TempScope&) = delete;
    /// False when the temporary folder could not be made: nothing can be worked on.
    bool ready() const;

  private:
    PatchSession::State& state_;
    bool owner_ = false;
    /// The package is read beneath its folder, no link followed.
    std::unique_ptr<platform::Confinement> package_;
};

} // namespace korvun

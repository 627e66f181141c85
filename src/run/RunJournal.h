#pragma once
// The run journal: before a run changes anything it writes down what it is about to change and
// keeps the former version of every item it replaces, renames or removes, so that a run cut
// short (killed, crashed, power lost) can be rolled back to the state before it began.
//
// The journal is the folder ".NAME.korvun-journal" beside the target NAME, mode 0700. It holds
// "records", an append-only file of checksummed records, each flushed to the disk before the
// change it announces, and "backup", where former versions are kept: by a second hard link
// for a file that is replaced, by a rename for an item that is removed or a folder that is
// replaced, by a copy only where neither works (another file system, a locked file).
//
// A run that renames its target (the chain's nameOfApp) leaves a symbolic link
// ".NEWNAME.korvun-journal" to the journal beside the new name, so that either name finds it.
// A run that ends with a report removes the journal; with keepBackup it stays, marked
// completed, and rolling back undoes the whole run.
//
// Rolling back undoes the records from the last to the first and can itself be interrupted and
// started again. A record torn by a crash while it was written ends the readable journal: the
// change it announced had not begun.
#include "platform/Durable.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvun {

enum class JournalState {
    None,      ///< no journal beside the target
    Pending,   ///< a run was cut short: its changes are half made
    Completed, ///< a run ended and kept its backup
    Damaged,   ///< a journal folder whose records cannot be read
};

struct JournalFound {
    JournalState state = JournalState::None;
    std::string folder;         ///< the journal folder (links resolved)
    std::string originalTarget; ///< the target the run started on
};

/// The item a chosen target names, without trailing slashes: a symbolic link is followed
/// once, here, so that the run, its journal and its questions all speak of the item itself.
std::string chosenItem(const std::string& target);

class RunJournal {
  public:
    /// ".NAME.korvun-journal" beside the target.
    static std::string folderFor(const std::string& target);
    /// The journal that concerns the target: its own, or the one a run left when it renamed
    /// an item to this name.
    static JournalFound find(const std::string& target);
    /// Starts the journal of a run on the target; nullptr (with the reason in *error) when a
    /// journal is there already or the folder cannot be made.
    static std::unique_ptr<RunJournal> begin(const std::string& target, std::string* error);

    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    /// Before something is written at path (renamed over, created, replaced): keeps the
    /// former item, or notes that nothing was there (with the folders that will be made for
    /// it). beside, when given, is the new item's temporary name, removed on rollback.
    /// false when the former item cannot be kept: the change must not be made.
    bool willReplace(const std::string& path, const std::string& beside = "");
    /// For items whose turn comes soon and that nothing changes before it, with one flush for
    /// all their records: willReplace for those replaced (or created), and, for those
    /// removed, the backup names that their remove will use. An item that cannot be announced
    /// is left to its own call. It may run on another thread, beside the run's other calls.
    void willChangeSoon(const std::vector<std::string>& replaced,
                        const std::vector<std::string>& removed);
    /// As willReplace, but a folder at path is to be moved aside by the caller rather than
    /// removed: the answer is where to move it (empty when the caller may remove it, since
    /// it is kept already). nullopt when it cannot be kept.
    std::optional<std::string> willReplaceFolder(const std::string& path,
                                                 const std::string& beside);
    /// Removes the item by moving it into the backup (a copy, then removal, across file
    /// systems). false when it is still there.
    bool remove(const std::string& path);
    /// After a new file (with a new sidecar, or none) took the place of the item: a file kept
    /// by a second link no longer shares anything with it.
    void didReplace(const std::string& path);
    /// Before the item's permissions, owner, dates, Finder information or fork change in
    /// place: notes them and keeps its sidecar.
    bool willChangeAttributes(const std::string& path);
    /// Before the item at from is renamed to to.
    bool willRename(const std::string& from, const std::string& to);
    /// The run ended with a report: the journal goes, or, with keepBackup and when the run
    /// announced a change, stays completed.
    void finish(bool keepBackup);

    const std::string& folder() const { return folder_; }

  private:
    RunJournal(std::string target, std::string folder);
    bool append(const std::vector<std::string>& fields, bool flush = true);
    /// Puts every record appended so far on the disk; safe without the lock.
    bool flushRecords();
    std::string newBackupName();
    bool covered(const std::string& path) const;
    bool sharedWithBackup(const std::string& path) const;
    bool reserveRemoval(const std::string& path);
    /// Before the first change in a folder: its modification time, which rollback gives back.
    bool noteFolder(const std::string& folder, bool flush = false);
    bool keep(const std::string& path, const std::string& beside, bool moveFolder,
              std::string* movedTo, bool flush = true);

    std::mutex mutex_;
    std::string target_;
    std::string folder_;
    platform::AppendOnlyFile records_;
    std::vector<std::string> aliases_;
    std::set<std::string> covered_;      ///< items whose state before the run is kept already
    std::set<std::string> foldersNoted_; ///< folders whose time is kept already
    std::map<std::string, std::string> linked_;   ///< of those, files kept by a second link,
                                                  ///< with the backup's path
    std::map<std::string, std::string> reserved_; ///< items announced for removal, with the
                                                  ///< backup they will be moved to
    unsigned long nextBackup_ = 0;
    bool finished_ = false;
    bool changed_ = false;             ///< a change was announced
    std::atomic<bool> durable_{false}; ///< the journal's folder and a flush of it are on the disk
};

struct RollbackResult {
    bool ok = false;
    std::string originalTarget;        ///< where the target is again
    int undone = 0;                    ///< changes undone
    std::vector<std::string> problems; ///< what could not be put back, one line each
};

/// Undoes the run whose journal concerns the target (given by its original name or a name
/// the run gave it), then removes the journal. Items that could not be put back are named in
/// problems, and the journal is kept so that a later rollback can try again.
RollbackResult rollBack(const std::string& target);
/// Removes a completed journal (its kept backup) without undoing the run.
bool discardJournal(const std::string& target);

} // namespace korvun

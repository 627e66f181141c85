#pragma once
// What a crash-safe record of changes needs of the file system: appends that reach the disk,
// folders whose entries reach it, second names for files, private folders, links that name a
// sibling, the room left on a file system, and a fault point for crash tests.
#include "formats/Bytes.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvun::platform {

/// A file open for appending, made 0600 when missing, links not followed: one opening for
/// many appends.
class AppendOnlyFile {
  public:
    explicit AppendOnlyFile(const std::string& path);

    bool isOpen() const { return static_cast<bool>(fd_); }
    /// Appends the bytes; with flush, they are on the disk when it answers true.
    bool append(std::string_view bytes, bool flush);
    /// Puts everything appended so far on the disk (fdatasync).
    bool flush();

  private:
    UniqueFd fd_;
};
/// Flushes a folder's entries (new names, renames, removals in it) to the disk.
bool syncFolder(const std::string& path);
/// Makes a folder that only its owner may enter (0700); false when anything is there already.
bool makePrivateFolder(const std::string& path);
/// A second name for a file, without following links; false for folders, across file
/// systems, for a locked file and wherever the system refuses.
bool hardLink(const std::string& existing, const std::string& newName);
/// A symbolic link at path whose text is target.
bool makeSymlink(const std::string& target, const std::string& path);
/// The text of a symbolic link; nullopt when the path is not one.
std::optional<std::string> readSymlink(const std::string& path);
/// Bytes an ordinary writer may still use on the file system that holds path.
std::optional<std::uint64_t> freeSpace(const std::string& path);
/// Items (inodes) that can still be made there; nullopt when the file system does not count
/// them (btrfs, for one, makes them as it goes).
std::optional<std::uint64_t> freeInodes(const std::string& path);
/// The file system (device) that holds the item; nullopt when it is missing.
std::optional<std::uint64_t> fileSystemOf(const std::string& path);
/// Renames a plain name without carrying a sidecar (rename(2)).
bool renamePlain(const std::string& from, const std::string& to);

/// Removes a private folder with everything in it, unlocking and opening what must be.
bool removePrivateTree(const std::string& path);
/// As removePrivateTree, the items right inside the folder removed by several threads side by
/// side. Removing a file mostly waits for the disk to free its blocks (a file system mounted
/// with discard trims them as the file goes), and the disk takes many such requests at once.
bool removePrivateTreeSideBySide(const std::string& path);

/// Crash tests: with KORVUN_FAULT_AFTER=N in the environment, the N-th call kills the process
/// with SIGKILL. Without the variable it does nothing. The run journal calls it after each
/// record it writes and after each change a rollback undoes.
void faultPoint();
/// The same for each rename a rollback makes, counted on its own (KORVUN_FAULT_AT_RENAME=N
/// kills the process after its Nth): tests kill rollbacks at every one of their renames.
void renameFaultPoint();

/// The error of the last write, rename or folder made that failed for want of room or of a
/// working disk (ENOSPC, EDQUOT, EIO, EROFS), on any thread, since clearStorageFault(); 0 when
/// none did. A run stops at once on one: every step after it would fail the same way.
int storageFault();
void clearStorageFault();

} // namespace korvun::platform

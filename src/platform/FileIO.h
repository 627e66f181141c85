#pragma once
// Internal helpers of the platform layer, shared by the file, fork and temporary-folder code:
// whole-file reads and writes on plain paths (no fork routing: exactly the path given), the
// immutable flag, and the removal of a folder tree.
#include "formats/Bytes.h"
#include "platform/UniqueFd.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace korvun::platform::detail {

/// The file's bytes; nullopt when it cannot be opened or read, or is not a regular file.
std::optional<Bytes> readPlainFile(const std::string& path);
/// The same, telling a missing file (*missing = true, nullopt) from one that cannot be read.
std::optional<Bytes> readPlainFile(const std::string& path, bool* missing);

/// The same for a file opened already (with O_NONBLOCK, which is cleared once it is known to be
/// a regular file).
std::optional<Bytes> readOpenedPlainFile(int fd);

/// Opens a file to read it (flags as for open), reached beneath the confinement that covers the
/// path: a link in its last component is followed only where links beneath may be, only when it
/// is relative, and only as far as the way stays beneath. A path no confinement covers is
/// opened as it stands.
UniqueFd openToRead(const std::string& path, int flags);

/// How a new file is made when nothing exists at the path yet.
struct NewFileOwnership {
    std::optional<mode_t> mode; ///< else 0666 less the umask
    std::optional<uid_t> owner; ///< applied where permitted, failures ignored
    std::optional<gid_t> group;
};

/// Writes the bytes beside the path under a unique name, flushes them to disk and renames them
/// over the path. A file that is replaced keeps its mode (and, where permitted, its owner).
bool writePlainFileAtomically(const std::string& path, const Bytes& bytes,
                              const NewFileOwnership& fresh = {});
/// Truncates and rewrites the file in place (made with 0666 less the umask when missing); with
/// startWriteOut, the system starts writing it to the disk, and is not waited for.
bool writePlainFileInPlace(const std::string& path, const Bytes& bytes, bool startWriteOut = false);

/// Whether the item (not following a final link) carries FS_IMMUTABLE_FL; nullopt when it is
/// missing or the flag cannot be read.
std::optional<bool> immutableFlag(const std::string& path);

/// Removes an item, and a folder with everything in it, without following symbolic links and
/// without touching sidecars beside the item. With force, folders are first made writable and
/// locked items unlocked where permitted (for private temporary folders only).
bool removeTree(const std::string& path, bool force);
/// The same for the item named in an open folder: the walk goes on by descriptor from there,
/// so a folder on the way swapped for a link while it runs cannot lead it elsewhere.
bool removeTreeAt(int folder, const char* name, bool force);

/// A tree walk is about to take the item of that name (see setTreeWalkHook).
void walkReaches(const char* name);

/// Extended attributes (access lists included) from one open file to another; those the process
/// may not set (security namespaces, trusted.*) are skipped.
void copyExtendedAttributes(int from, int to);

/// Writes every byte, retrying short writes and EINTR.
bool writeAll(int fd, const char* data, size_t size);
/// One read of at most size bytes, retried while a signal interrupts it: the bytes read, 0 at
/// the end, -1 on an error (errno tells).
ssize_t readSome(int fd, char* data, size_t size);
/// ok, after noting a failure for want of room or of a working disk (see storageFault()).
bool noted(bool ok);

} // namespace korvun::platform::detail

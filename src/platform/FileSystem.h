#pragma once
// The file operations the core relies on. Every other part of the core reaches the file
// system only through this header (and Forks.h for forks and Finder information).
//
// Paths are absolute UTF-8 strings. A path ending in "/..namedfork/rsrc" names the resource
// fork of the file before it: readFile and writeFile then read and write the fork, which lives
// in the item's AppleDouble sidecar "._NAME" (see Forks.h).
//
// Sidecars travel with their items: copyItem, moveItem and removeItem carry "._NAME" along,
// and listDirectory never lists a sidecar as an item of its own.
#include "formats/Bytes.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korvun::platform {

/// Seconds and nanoseconds since the Unix epoch.
struct Timestamp {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;
    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

/// What attributes() reports of an item and what changeAttributes() applies: every member that
/// holds a value is applied, the others are left alone.
struct FileAttributes {
    std::optional<mode_t> permissions; ///< the permission bits (07777)
    std::optional<uid_t> ownerId;
    std::optional<gid_t> groupId;
    std::optional<std::string> ownerName; ///< read only: getpwuid of ownerId
    std::optional<std::string> groupName; ///< read only: getgrgid of groupId
    std::optional<Timestamp> modificationDate;
    std::optional<Timestamp> creationDate; ///< kept in the sidecar's file dates entry
    std::optional<std::uint32_t> typeCode; ///< HFS type code, from the sidecar's Finder info
    std::optional<std::uint32_t> creatorCode;
    std::optional<bool> immutable; ///< the locked flag: FS_IMMUTABLE_FL
    // Read only:
    bool isDirectory = false;
    bool isSymlink = false;
    bool isRegularFile = false;
    std::uint64_t size = 0;
    std::uint64_t linkCount = 1; ///< names of the item (hard links)
};

/// What tells one state of an item from the next: any write, rename over it, removal or change
/// of attributes, of the item or of its sidecar, gives a different identity.
struct ItemIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    Timestamp modified;
    Timestamp changed;
    bool sidecar = false; ///< whether a sidecar is there; its inode and change time below
    std::uint64_t sidecarInode = 0;
    Timestamp sidecarChanged;
    friend bool operator==(const ItemIdentity&, const ItemIdentity&) = default;
};
/// Whether the item is a symbolic link (a final link not followed), with one lstat; nullopt
/// when nothing is there.
std::optional<bool> isSymbolicLink(const std::string& path);
/// The identity of the item (a final link not followed); nullopt when it is missing.
std::optional<ItemIdentity> itemIdentity(const std::string& path);

/// Splits "FILE/..namedfork/rsrc" into FILE; nullopt when the path does not name a fork.
std::optional<std::string> forkOwnerPath(const std::string& path);
/// PATH + "/..namedfork/rsrc".
std::string resourceForkPath(const std::string& path);

/// Something exists at the path, symbolic links followed.
bool exists(const std::string& path);
/// As exists(); *isDirectory tells whether it is a folder (links followed).
bool exists(const std::string& path, bool* isDirectory);
bool isReadable(const std::string& path);
bool isWritable(const std::string& path);

/// The whole file (or fork) as bytes; nullopt when it cannot be read. An absent resource fork
/// of an existing file reads as empty; the fork of a missing file cannot be read. Only regular
/// files are read (links followed): a fifo or device yields nullopt instead of blocking.
std::optional<Bytes> readFile(const std::string& path);
/// Replaces the file (or fork). Atomically: written beside under a unique name, then renamed
/// over. Writing an empty fork removes the sidecar when nothing else is kept in it.
bool writeFile(const std::string& path, const Bytes& bytes, bool atomically = true);
/// Writes a plain file in place, as writeFile(path, bytes, false) does, and has the system
/// start writing it to the disk without waiting: a file soon renamed over another is then
/// found written (ext4 writes out such a file's data at the rename, in the renaming thread).
bool writeFileStartingWriteOut(const std::string& path, const Bytes& bytes);
/// What writeNewFileStartingWriteOut did.
struct NewFileWritten {
    bool written = false;   ///< the file is there with all its bytes
    bool lookGiven = false; ///< and with every attribute asked for
    std::uint64_t fileSystem = 0;
};
/// Makes a plain file that is not there yet, as writeFileStartingWriteOut writes one, and gives
/// it, through the descriptor it was written by, look's owner, group, permissions and
/// modification date (those set) and then the extended attributes of the item at
/// attributesOf: a new version of that item, all of it made in one opening. Nothing is left at
/// path when the bytes cannot all be written.
NewFileWritten writeNewFileStartingWriteOut(const std::string& path, const Bytes& bytes,
                                            const FileAttributes& look,
                                            const std::string& attributesOf);
/// Whether a file name is that of a file an atomic write had not yet renamed into place when
/// the process was killed (".korvun-<16 hex digits>-<n>.tmp"), or of one written beside the
/// file it was to replace (".korvun-<process>-<n>-NAME").
bool isInterruptedWriteName(const std::string& name);
/// Removes the files (and folders installed beside) such writes left in a folder, and in
/// every folder below it when asked (links are not followed); the number removed.
int removeInterruptedWrites(const std::string& folder, bool recursive);

/// Copies a file with its fork, Finder information and attributes, or a whole folder tree.
/// Fails, changing nothing, when the destination exists. Symbolic links are copied as links;
/// owners are kept where permitted; the locked flag is not copied (a copy is a working file).
bool copyItem(const std::string& from, const std::string& to);
/// As copyItem, for a working copy that tools read outside the target: a link is not copied as
/// a link (they would follow it from there) but its file's bytes are, read as readFile reads.
bool copyForTools(const std::string& from, const std::string& to);
/// Renames a file or folder (and its sidecar); across file systems it copies then removes.
/// Like rename(2), replaces an existing destination file.
bool moveItem(const std::string& from, const std::string& to);
/// Removes a file, a symbolic link, or a folder with everything in it, with sidecars.
bool removeItem(const std::string& path);
/// Makes the folder and every missing parent; true when the folder exists afterwards.
bool createDirectories(const std::string& path);
/// Names in a folder, sorted, without ".", ".." and sidecars; nullopt when it cannot be read.
std::optional<std::vector<std::string>> listDirectory(const std::string& path);

/// The item's attributes, the final symbolic link not followed; nullopt when it is missing.
std::optional<FileAttributes> attributes(const std::string& path);
/// An item's kind and size from one lstat: for counting bytes, where nothing else is needed.
struct ItemStat {
    bool isDirectory = false;
    bool isSymlink = false;
    std::uint64_t size = 0;
};
std::optional<ItemStat> statItem(const std::string& path);

/// What attributes() looks up: Names adds the owner's and group's names, read from the
/// system's user and group lists; WithoutNames leaves them empty, for the many callers that
/// need only ids, mode, dates or the kind of item; StatusOnly leaves out the names and what
/// the sidecar says (creation date, type and creator), for callers that need only what the
/// item's own status tells, the lock included.
enum class AttributeLookup { Names, WithoutNames, StatusOnly };
std::optional<FileAttributes> attributes(const std::string& path, AttributeLookup lookup);
/// Applies every attribute that holds a value; true when all of them took.
bool changeAttributes(const std::string& path, const FileAttributes& attributes);

/// Sets or clears FS_IMMUTABLE_FL. Clearing needs CAP_LINUX_IMMUTABLE.
bool setImmutable(const std::string& path, bool immutable);

/// For tests of races: called by every walk of a tree (a copy, a removal, folders made) with the
/// name of each item just before it is taken, so a test can swap what the walk has reached.
void setTreeWalkHook(void (*hook)(const char* name));

/// Path helpers on strings, in the manner of the platform's path methods.
std::string lastPathComponent(const std::string& path);
std::string deletingLastPathComponent(const std::string& path);
std::string appendingPathComponent(const std::string& path, const std::string& component);
/// Components of a path; an absolute path's first component is "/".
std::vector<std::string> pathComponents(const std::string& path);
/// A leading "~" or "~/..." becomes the home folder ($HOME, else the password database).
std::string expandTilde(const std::string& path);

} // namespace korvun::platform

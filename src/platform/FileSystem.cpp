/*
 * Carries out the operations on files and folders: reading, writing, copying, moving, removing,
 * listing and changing attributes. As a rule an operation first turns the given path into a
 * Reached, an open folder and a name, and then works relative to that folder or on the path it
 * gives back. Copies, moves and removals go on with At values, so a tree is walked by descriptor,
 * and the "._" sidecar beside an item is carried along with it. Reads and writes of a path that
 * names a resource fork are sent to the fork code. Where a cleanup could overwrite errno, it is
 * kept for the caller.
 */
#include "platform/FileSystem.h"

#include "platform/ExtendedAttributes.h"
#include "platform/FileIO.h"
#include "platform/Forks.h"
#include "platform/ImmutableFlag.h"
#include "platform/PathResolution.h"
#include "platform/System.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace korvun::platform {
namespace {

// What a path ends in when it means the resource fork of the file before it:
// "a/b/..namedfork/rsrc" is the fork of "a/b".
constexpr const char kForkSuffix[] = "/..namedfork/rsrc";

bool lstatOf(const std::string& path, struct stat* st) {
    return ::lstat(path.c_str(), st) == 0;
}

// The first character stays whatever it is, so the root survives: "///" gives "/", "a//" gives
// "a", and an empty path stays empty.
std::string stripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// "//a///b/" becomes "/a/b". Components such as "." and ".." are left as they stand.
std::string collapseSlashes(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path)
        if (!(c == '/' && !out.empty() && out.back() == '/'))
            out += c;
    return stripTrailingSlashes(out);
}

// ---- Copying -------------------------------------------------------------------------------

/// Owner (where permitted), mode, extended attributes and times of an open copy. The owner goes
/// first: changing it clears the set-id bits that the mode then puts back.
bool applyCopiedAttributes(int from, int to, const struct stat& st) {
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
        // A process without privileges may not give a file away, but may pass it to a group it
        // belongs to, so the group is then tried alone (-1 leaves the owner as it is). A refusal
        // of both is accepted.
        if (::fchown(to, st.st_uid, st.st_gid) != 0)
            (void)::fchown(to, static_cast<uid_t>(-1), st.st_gid);
    }
    if (::fchmod(to, st.st_mode & 07777) != 0)
        return false;
    detail::copyExtendedAttributes(from, to);
    // The times go last, when the bytes or the folder's entries are all written, since writing
    // those moves the modification time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ::futimens(to, times) == 0;
}

// Copies from the current positions of both files until the source ends. Both ways of copying
// advance these positions, so when copy_file_range gives up part of the way through, read and
// write go on at the byte where it stopped.
bool copyBytes(int from, int to) {
    bool fallback = false;
    for (;;) {
        if (!fallback) {
            // At most 1 GiB a call. A short count is normal and only means asking again; 0 marks
            // the end of the source.
            ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return true;
            if (errno == EINTR)
                continue;
            // These errors mean that the kernel or the file systems involved cannot copy in this
            // way, so plain reads and writes are tried. Another error, such as a full disk, ends
            // the copy.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
                errno != EPERM)
                return detail::noted(false);
            fallback = true;
        }
        char buffer[1 << 16];
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (!detail::writeAll(to, buffer, static_cast<size_t>(n)))
            return false;
    }
}

/// An item as an open folder and a single name in it: walks below it go on by descriptor.
struct At {
    // Borrowed, not owned: whoever makes an At keeps the folder open for as long as the At is
    // used.
    int folder = -1;
    std::string name;
};

// The sidecar lies in the item's own folder: "photo" has "._photo".
At sidecarOf(const At& item) {
    return {item.folder, "._" + item.name};
}

/// A reached item as an open folder and a name: a confined one as reached (a way through
/// folders not made yet is refused, a copy or move makes none), a path no confinement covers by
/// its folder opened as it stands, held in own.
std::optional<At> itemAt(const Reached& reached, UniqueFd& own) {
    std::string name = reached.name();
    int folder = reached.folder();
    // AT_FDCWD marks a path no confinement covers, and the name is then a whole path to be split:
    // "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and "b" gives "." and "b".
    if (folder == AT_FDCWD) {
        const std::string path = collapseSlashes(name);
        const auto slash = path.find_last_of('/');
        const std::string parent = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
        // O_PATH is enough for a folder that other calls start from, and needs no read permission
        // on it.
        own.reset(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!own)
            return std::nullopt;
        folder = own.get();
        name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    if (name.find('/') != std::string::npos) {
        errno = ENOENT;
        return std::nullopt;
    }
    // Copying, renaming and removing need a name of the item's own, and a sidecar name can be
    // built only from one. The root ends here too: "/" splits into the folder "/" and an empty
    // name.
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return std::nullopt;
    }
    return At{folder, name};
}

// Tells about a link itself, not what it leads to, so the callers treat links as items and find
// dangling ones.
bool statAt(const At& item, struct stat* st) {
    return ::fstatat(item.folder, item.name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Makes the copy private (0600) until its bytes are in, then gives it the attributes in st. A
// failure leaves the partial file behind, which copyItemAt takes away with the rest of the copy.
bool copyRegularFile(const At& from, const At& to, const struct stat& st) {
    // The item may have changed since st was taken. O_NOFOLLOW refuses a link, O_NONBLOCK keeps a
    // fifo from holding up the open, and the fstat below turns away what is not a regular file.
    const UniqueFd in(::openat(from.folder, from.name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened {};
    if (!in || ::fstat(in.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        return false;
    // O_EXCL makes a name that is already taken a failure, so the copy never writes into a file it
    // did not make.
    UniqueFd out(::openat(to.folder, to.name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!detail::noted(static_cast<bool>(out)))
        return false;
    bool ok = copyBytes(in.get(), out.get()) && applyCopiedAttributes(in.get(), out.get(), st);
    // close() stands first so that it runs after a failure too, and its own failure counts: some
    // write errors show only there.
    return out.close() && ok;
}

bool copySymlink(const At& from, const At& to, const struct stat& st) {
    // One byte more than the link's size, because a count that fills the buffer may be a text cut
    // short. For a size of 5 the buffer is 6, and a count of 5 proves the text whole. Where the
    // size is reported as 0, the buffer starts at 1 and doubles below.
    std::string target(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(from.folder, from.name.c_str(), target.data(), target.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    // The text is copied as it stands, so a relative link is resolved from the new folder from now
    // on.
    if (::symlinkat(target.c_str(), to.folder, to.name.c_str()) != 0)
        return false;
    // Owner and times of a link are given where possible; a failure of either does not fail the
    // copy.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
        (void)::fchownat(to.folder, to.name.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::utimensat(to.folder, to.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return true;
}

bool copySpecialFile(const At& to, const struct stat& st) {
    // A socket is refused, and a folder that holds one then fails to copy as a whole. Fifos and
    // devices are made anew from their type and device number, and nothing is read from them.
    if (S_ISSOCK(st.st_mode)) {
        errno = EOPNOTSUPP;
        return false;
    }
    const char* name = to.name.c_str();
    if (::mknodat(to.folder, name, (st.st_mode & S_IFMT) | 0600, st.st_rdev) != 0)
        return false;
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
        (void)::fchownat(to.folder, name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    // Only after the owner, since a change of owner may clear the set-id bits.
    if (::fchmodat(to.folder, name, st.st_mode & 07777, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ::utimensat(to.folder, name, times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Declared ahead because copyFolder and copyNode call each other, once for each level of the tree.
bool copyNode(const At& from, const At& to, const struct stat& st);

/// The sidecar of from becomes that of to; a stray sidecar at to that belongs to nothing goes.
bool copySidecar(const At& from, const At& to) {
    const At source = sidecarOf(from);
    const At destination = sidecarOf(to);
    struct stat st {};
    // Cleared first even when from has a sidecar to give, since copyRegularFile makes new files
    // only and would fail on an old one.
    if (::unlinkat(destination.folder, destination.name.c_str(), 0) != 0 && errno != ENOENT)
        return false;
    // Anything but a plain file in the sidecar's place is no sidecar, and is not copied.
    if (!statAt(source, &st) || !S_ISREG(st.st_mode))
        return true;
    return copyRegularFile(source, destination, st);
}

/// Made, then opened at once without following a link, and everything below it reached from
/// the two descriptors alone.
bool copyFolder(const At& from, const At& to, const struct stat& st) {
    // 0700 lets the copy be filled even when the source folder is read-only. The mode of the
    // source is given at the end.
    if (!detail::noted(::mkdirat(to.folder, to.name.c_str(), 0700) == 0))
        return false;
    const UniqueFd out(
        ::openat(to.folder, to.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd in(
        ::openat(from.folder, from.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The listing is opened only when both folders are, so until release() either descriptor is
    // closed by its UniqueFd on the way out.
    DIR* dir = in && out ? ::fdopendir(in.get()) : nullptr;
    if (!dir)
        return false;
    in.release(); // the listing owns it now
    // Sidecars are left out of the list because copyNode brings each along with its item. Copied
    // by name as well, one could meet the copy made already and fail.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && !isSidecarName(name))
            names.push_back(std::move(name));
    }
    bool ok = true;
    for (const auto& name : names) {
        struct stat child {};
        const At source{::dirfd(dir), name};
        // The status is taken just before the item is copied, and the first failure ends the walk;
        // what was made so far is left for copyItemAt to remove.
        ok = statAt(source, &child) && copyNode(source, At{out.get(), name}, child);
        if (!ok)
            break;
    }
    // Only after the children: a read-only mode given earlier could keep them from being made, and
    // each one made moves the folder's modification time.
    if (ok)
        ok = applyCopiedAttributes(::dirfd(dir), out.get(), st);
    ::closedir(dir);
    return ok;
}

// Copies one item according to its type in st, then its sidecar. That status was taken without
// following links, so a link is copied as a link and never walked into.
bool copyNode(const At& from, const At& to, const struct stat& st) {
    detail::walkReaches(from.name.c_str());
    bool ok;
    if (S_ISREG(st.st_mode))
        ok = copyRegularFile(from, to, st);
    else if (S_ISDIR(st.st_mode))
        ok = copyFolder(from, to, st);
    else if (S_ISLNK(st.st_mode))
        ok = copySymlink(from, to, st);
    else
        ok = copySpecialFile(to, st);
    return ok && copySidecar(from, to);
}

/// Whether the folder lies at or below the one with that status, walking up by "..".
bool liesWithin(int folder, const struct stat& ancestor) {
    // A second descriptor for the starting folder, which the walk can replace at each step without
    // touching the caller's.
    UniqueFd at(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int depth = 0; at && depth < 4096; ++depth) {
        struct stat here {
        }, above{};
        if (::fstat(at.get(), &here) != 0)
            return false;
        // Both numbers are needed, since an inode number is unique only within its own file
        // system.
        if (here.st_dev == ancestor.st_dev && here.st_ino == ancestor.st_ino)
            return true;
        // Going up by descriptor follows where the folder really lies, whatever links the path to
        // it went through.
        UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        // ".." of the root is the root itself, so a parent equal to its child ends the climb
        // without a match.
        if (!up || ::fstat(up.get(), &above) != 0 ||
            (above.st_dev == here.st_dev && above.st_ino == here.st_ino))
            return false;
        at = std::move(up);
    }
    return false;
}

/// Takes back a partial copy: everything at to was made by the copy, read-only folders included.
void removeCopy(const At& to) {
    detail::removeTreeAt(to.folder, to.name.c_str(), true);
    const At sidecar = sidecarOf(to);
    ::unlinkat(sidecar.folder, sidecar.name.c_str(), 0);
}

// Both ways into the copy walk, copyItem and a move across file systems, come through here. Either
// the whole item stands at to afterwards, or an attempt is made to remove all that was copied.
bool copyItemAt(const At& from, const At& to) {
    struct stat st {};
    if (!statAt(from, &st))
        return false;
    struct stat existing {};
    // The destination must be free, even of a dangling link, before anything is copied, because a
    // failed copy removes whatever stands at to.
    if (statAt(to, &existing)) {
        errno = EEXIST;
        return false;
    }
    // Copying "/a" to "/a/b/c" would put the copy inside the tree being read, where the walk could
    // find it and copy it again.
    if (S_ISDIR(st.st_mode) && liesWithin(to.folder, st)) {
        errno = EINVAL;
        return false;
    }
    if (copyNode(from, to, st))
        return true;
    // The cleanup makes system calls of its own that may change errno, and the caller should learn
    // why the copy failed.
    const int saved = errno;
    removeCopy(to);
    errno = saved;
    return false;
}

// The item goes first, so that a failed removal leaves the sidecar beside what remains. Having no
// sidecar counts as success.
bool removeWithSidecar(const At& item) {
    if (!detail::removeTreeAt(item.folder, item.name.c_str(), false))
        return false;
    const At sidecar = sidecarOf(item);
    return ::unlinkat(sidecar.folder, sidecar.name.c_str(), 0) == 0 || errno == ENOENT;
}

/// Where a move across file systems assembles its copy: beside the destination.
At stagingOf(const At& to) {
    // The first free number is taken: process 812 tries ".korvun-move-812-0", then
    // ".korvun-move-812-1". The search ends after number 1001 even if that is taken too, and
    // copyItemAt then refuses it with EEXIST.
    for (unsigned attempt = 0;; ++attempt) {
        At candidate{to.folder,
                     ".korvun-move-" + std::to_string(::getpid()) + "-" + std::to_string(attempt)};
        struct stat st {};
        if (!statAt(candidate, &st) || attempt > 1000)
            return candidate;
    }
}

/// Moves the sidecar of from onto to; without one, the destination's old sidecar goes.
bool moveSidecar(const At& from, const At& to) {
    const At source = sidecarOf(from);
    const At destination = sidecarOf(to);
    // This compares descriptor numbers, so one folder opened twice passes as two. A rename of a
    // file onto itself then changes nothing.
    if (source.folder == destination.folder && source.name == destination.name)
        return true;
    struct stat st {};
    // The rename replaces an old sidecar at the destination in one step. Without a source sidecar
    // the old one must go, or its dates, codes and fork would be taken for those of the item moved
    // in.
    if (statAt(source, &st))
        return ::renameat(source.folder, source.name.c_str(), destination.folder,
                          destination.name.c_str()) == 0;
    return ::unlinkat(destination.folder, destination.name.c_str(), 0) == 0 || errno == ENOENT;
}

/// chmod of the item itself: a link put in its place since it was looked at is not followed.
bool changeModeNotFollowing(const std::string& path, mode_t mode) {
    // O_PATH needs no permission on the item itself, so even one of mode 0000 opens. fchmod does
    // not work on such a descriptor, but chmod by its /proc/self/fd entry reaches the very item
    // that was opened.
    const UniqueFd item(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item)
        return false;
    struct stat st {};
    bool ok = ::fstat(item.get(), &st) == 0 && !S_ISLNK(st.st_mode) &&
              ::chmod(("/proc/self/fd/" + std::to_string(item.get())).c_str(), mode) == 0;
    if (!ok && errno == ENOENT) // no /proc: the path is all there is
        ok = !S_ISLNK(st.st_mode) && ::chmod(path.c_str(), mode) == 0;
    return ok;
}

// The kernel gives two larger nanosecond values, UTIME_NOW and UTIME_OMIT, a meaning of their own.
// This range keeps a date from being taken for either.
bool validTimestamp(const Timestamp& t) {
    return t.nanoseconds >= 0 && t.nanoseconds < 1000000000;
}

} // namespace

std::optional<std::string> forkOwnerPath(const std::string& path) {
    // sizeof counts the closing NUL, which is no part of the suffix.
    const size_t suffix = sizeof kForkSuffix - 1;
    // The path must be longer than the suffix, so that a file is left before it: the suffix alone
    // names no fork.
    if (path.size() <= suffix || !path.ends_with(kForkSuffix))
        return std::nullopt;
    return path.substr(0, path.size() - suffix);
}

std::string resourceForkPath(const std::string& path) {
    return path + kForkSuffix;
}

bool exists(const std::string& path) {
    return exists(path, nullptr);
}

bool exists(const std::string& given, bool* isDirectory) {
    const Reached reachedPath(given);
    // *isDirectory is not written on this way out.
    if (!reachedPath)
        return false;
    // Asked in the reached folder: the kernel walks no path through /proc for it.
    const std::string name = reachedPath.name();
    if (auto owner = forkOwnerPath(name)) {
        struct stat st {};
        // A fork counts as existing whenever its file does and is not a folder, whether or not
        // there is a sidecar to hold it.
        const bool found =
            ::fstatat(reachedPath.folder(), owner->c_str(), &st, 0) == 0 && !S_ISDIR(st.st_mode);
        if (isDirectory)
            *isDirectory = false;
        return found;
    }
    struct stat st {};
    // Flags of 0 follow a final link, so a dangling link does not exist here, while isSymbolicLink
    // still answers true for it.
    const bool found = ::fstatat(reachedPath.folder(), name.c_str(), &st, 0) == 0;
    if (isDirectory)
        *isDirectory = found && S_ISDIR(st.st_mode);
    return found;
}

namespace {

/// Whether the process may use the item (a fork: its file) as asked, in the reached folder.
bool mayAccess(const std::string& given, int mode) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return false;
    const std::string name = reachedPath.name();
    const std::string item = forkOwnerPath(name).value_or(name);
    // AT_EACCESS asks for the effective user and group, by which an open is judged; without it the
    // real ones would be asked about.
    return ::faccessat(reachedPath.folder(), item.c_str(), mode, AT_EACCESS) == 0;
}

} // namespace

bool isReadable(const std::string& given) {
    return mayAccess(given, R_OK);
}

bool isWritable(const std::string& given) {
    return mayAccess(given, W_OK);
}

std::optional<Bytes> readFile(const std::string& given) {
    if (auto owner = forkOwnerPath(given))
        return readResourceFork(*owner);
    const UniqueFd fd = detail::openToRead(given, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return fd ? detail::readOpenedPlainFile(fd.get()) : std::nullopt;
}

UniqueFd detail::openToRead(const std::string& given, int flags) {
    std::string path = given;
    // Links are followed here one at a time, so that every target is reached anew beneath the
    // confinement. The bound ends a ring of links that lead to each other.
    for (int hops = 0; hops < 40; ++hops) {
        const Reached reached(path);
        if (!reached)
            return {};
        // With no confinement to keep, the kernel may follow the links by itself in one open.
        if (reached.folder() == AT_FDCWD)
            return UniqueFd(::openat(AT_FDCWD, reached.name(), flags));
        UniqueFd fd(::openat(reached.folder(), reached.name(), flags | O_NOFOLLOW));
        // Under O_NOFOLLOW, ELOOP tells that the last component is a link. Success and other
        // failures are final.
        if (fd || errno != ELOOP)
            return fd;
        char text[PATH_MAX];
        // readlinkat adds no closing NUL, so the text is taken below by its length n.
        const ssize_t n = ::readlinkat(reached.folder(), reached.name(), text, sizeof text - 1);
        if (n <= 0)
            return {};
        if (text[0] == '/' || linksBeneath(path) != LinksBeneath::Inside) {
            errno = EXDEV;
            return {};
        }
        // A relative target starts from the folder the link lies in: "/a/b" leading to "../c"
        // gives "/a/../c", which goes through Reached again on the next round.
        path = deletingLastPathComponent(path) + "/" + std::string(text, static_cast<size_t>(n));
    }
    errno = ELOOP;
    return {};
}

bool writeFile(const std::string& given, const Bytes& bytes, bool atomically) {
    // Written beside and renamed over the item (a fork: over its sidecar).
    const Reached reachedPath(given, forkOwnerPath(given) ? ReachFor::SidecarChange
                                     : atomically         ? ReachFor::NameChange
                                                          : ReachFor::Use);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    // For a fork, atomically plays no part here: the bytes go to the fork writer either way, with
    // the path of the file that owns the fork.
    if (auto owner = forkOwnerPath(path))
        return writeResourceFork(*owner, bytes);
    return atomically ? detail::writePlainFileAtomically(path, bytes)
                      : detail::writePlainFileInPlace(path, bytes);
}

bool writeFileStartingWriteOut(const std::string& given, const Bytes& bytes) {
    // In place; a fork's sidecar is written beside and renamed.
    const Reached reachedPath(given,
                              forkOwnerPath(given) ? ReachFor::SidecarChange : ReachFor::Use);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    // writeFile picks out the fork once more and hands it on; the false given here has no effect
    // on a fork.
    if (forkOwnerPath(path))
        return writeFile(path, bytes, false);
    return detail::writePlainFileInPlace(path, bytes, true);
}

namespace {

/// Gives the open file the owner, permissions and modification date that look sets, in the
/// order changeAttributes gives them.
bool giveLook(int fd, const struct stat& st, const FileAttributes& look) {
    // A step that fails does not stop the later ones. In the later steps the call therefore stands
    // before "&& ok", so that it runs in any case while the answer remembers the failure.
    bool ok = true;
    // A change of owner clears set-id bits, which the permissions then give back.
    if (look.ownerId.value_or(st.st_uid) != st.st_uid ||
        look.groupId.value_or(st.st_gid) != st.st_gid)
        ok = ::fchown(fd, look.ownerId.value_or(static_cast<uid_t>(-1)),
                      look.groupId.value_or(static_cast<gid_t>(-1))) == 0;
    if (look.permissions)
        ok = ::fchmod(fd, *look.permissions & 07777) == 0 && ok;
    if (look.modificationDate) {
        const Timestamp& t = *look.modificationDate;
        // The first entry is the access time, which stays as it is.
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {static_cast<time_t>(t.seconds), t.nanoseconds}};
        ok = validTimestamp(t) && ::futimens(fd, times) == 0 && ok;
    }
    return ok;
}

} // namespace

NewFileWritten writeNewFileStartingWriteOut(const std::string& given, const Bytes& bytes,
                                            const FileAttributes& look,
                                            const std::string& attributesOf) {
    // Two answers come back: written tells that the bytes are in a new file at the path, lookGiven
    // that its attributes took as well. A look that fails does not undo the file.
    NewFileWritten result;
    if (forkOwnerPath(given))
        return result;
    const Reached reachedPath(given);
    if (!reachedPath)
        return result;
    // O_EXCL refuses a name already taken, a link included, so an existing file is left untouched.
    UniqueFd file(::openat(reachedPath.folder(), reachedPath.name(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!detail::noted(static_cast<bool>(file)))
        return result;
    struct stat st {};
    bool ok =
        detail::writeAll(file.get(), bytes.data(), bytes.size()) && ::fstat(file.get(), &st) == 0;
    if (ok) {
        // Extended attributes last: a new owner would clear file capabilities.
        result.lookGiven =
            giveLook(file.get(), st, look) && copyExtendedAttributes(attributesOf, file.get());
        // Only started, not waited for: the disk is written while the caller goes on.
        (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    ok = file.close() && ok;
    // Reached when the bytes, the fstat or the close failed, not when the look did. The file was
    // made by this call, so removing it takes away nothing that stood there before.
    if (!ok) {
        ::unlinkat(reachedPath.folder(), reachedPath.name(), 0);
        return result;
    }
    result.written = true;
    // st is filled by now, because ok requires the fstat to have succeeded.
    result.fileSystem = static_cast<std::uint64_t>(st.st_dev);
    return result;
}

bool copyItem(const std::string& givenFrom, const std::string& givenTo) {
    const ReachedPair reached(givenFrom, givenTo);
    // These may hold the folders that from and to name by number only, so they must live until the
    // copy is done.
    UniqueFd ownFrom, ownTo;
    std::optional<At> from, to;
    if (!reached || !(from = itemAt(reached.from(), ownFrom)) ||
        !(to = itemAt(reached.to(), ownTo)))
        return false;
    return copyItemAt(*from, *to);
}

// Like copyItem, except that a link given as from ends up as a plain file with the bytes it leads
// to. Links deeper inside a copied folder stay links.
bool copyForTools(const std::string& from, const std::string& to) {
    if (!copyItem(from, to))
        return false;
    // When this cannot be told, the copy is treated as a link and written again from the source.
    if (!isSymbolicLink(to).value_or(true))
        return true;
    removeItem(to);
    // Reads through the link where that is allowed. A link to a folder has no bytes to give, so
    // the answer is false and nothing is left at to.
    const auto bytes = readFile(from);
    return bytes && writeFile(to, *bytes, false);
}

bool moveItem(const std::string& givenFrom, const std::string& givenTo) {
    const ReachedPair reached(givenFrom, givenTo, ReachFor::NameChange);
    UniqueFd ownFrom, ownTo;
    std::optional<At> from, to;
    if (!reached || !(from = itemAt(reached.from(), ownFrom)) ||
        !(to = itemAt(reached.to(), ownTo)))
        return false;
    struct stat st {};
    if (!statAt(*from, &st))
        return false;
    // A rename replaces a file already at to in one step, while copyItem refuses a destination
    // that is taken.
    if (detail::noted(::renameat(from->folder, from->name.c_str(), to->folder, to->name.c_str()) ==
                      0))
        return moveSidecar(*from, *to);
    // Only EXDEV, which means two file systems, can be answered with a copy. Other errors are the
    // result of the move.
    if (errno != EXDEV)
        return false;

    // Across file systems: copy beside the destination, rename it into place, remove the source.
    const At staging = stagingOf(*to);
    // Under the staging name a half-made copy never shows at to, and what stood there stays until
    // the rename below.
    if (!copyItemAt(*from, staging))
        return false;
    if (::renameat(staging.folder, staging.name.c_str(), to->folder, to->name.c_str()) != 0) {
        const int saved = errno;
        removeCopy(staging);
        errno = saved;
        return false;
    }
    // The copy's sidecar was made beside the staging name, so it needs a rename of its own.
    bool ok = moveSidecar(staging, *to);
    // The source goes last: a failure before this point leaves it whole.
    return removeWithSidecar(*from) && ok;
}

bool removeItem(const std::string& given) {
    const Reached reachedPath(given, ReachFor::NameChange);
    UniqueFd own;
    std::optional<At> item;
    if (!reachedPath || !(item = itemAt(reachedPath, own)))
        return false;
    struct stat st {};
    // Links are not followed, so a dangling one can be removed. A missing item is a failure,
    // unlike a missing sidecar.
    return statAt(*item, &st) && removeWithSidecar(*item);
}

bool createDirectories(const std::string& given) {
    if (given.empty())
        return false;
    // A folder there already is reached as a folder on the way ("/."), its links taken as the
    // confinement allows.
    const std::string self = given + "/.";
    if (const Reached whole(self); whole) {
        struct stat st {};
        if (::fstatat(whole.folder(), whole.name(), &st, 0) == 0)
            return S_ISDIR(st.st_mode);
    }
    const Reached reachedPath(given);
    if (!reachedPath)
        return false;
    // The folders still missing are made one at a time below the last one that exists, each
    // opened without following a link right after it is made: a folder swapped for a link
    // between two steps cannot take the next one elsewhere.
    int folder = reachedPath.folder();
    // For a confined path this is the part below the folder reached, such as "x/y"; otherwise it
    // is the whole path, and folder is AT_FDCWD.
    const std::string rest = reachedPath.name();
    const bool confined = folder != AT_FDCWD;
    UniqueFd held;
    // An absolute path starts from the root opened here, and its "/" component is then skipped in
    // the loop, as is the one for a trailing slash.
    if (!confined && rest.starts_with('/')) {
        held.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        folder = held.get();
    }
    for (const auto& part : pathComponents(rest)) {
        if (part == "/")
            continue;
        // mkdirat would answer EEXIST for "..", and opening it would climb out of the confinement,
        // so it is refused before either.
        if (confined && part == "..") {
            errno = EXDEV;
            return false;
        }
        detail::walkReaches(part.c_str());
        // EEXIST is accepted, also when another process made the folder a moment ago. A file of
        // that name fails at the open below, which asks for a folder.
        const bool made = ::mkdirat(folder, part.c_str(), 0777) == 0;
        if (!made && errno != EEXIST)
            return detail::noted(false);
        // Where nothing is confined, a folder that was there already may be reached through a
        // link, as its path says.
        const int follow = made || confined ? O_NOFOLLOW : 0;
        UniqueFd next(::openat(folder, part.c_str(), O_PATH | O_DIRECTORY | follow | O_CLOEXEC));
        if (!next)
            return false;
        // held owns the descriptor and folder only repeats its number, so the number is read again
        // after each move.
        held = std::move(next);
        folder = held.get();
    }
    return true;
}

namespace {

/// Whether text begins with a run of digits (hex ones when hex) followed by '-'; *rest is
/// what follows the '-'.
bool digitsThenDash(std::string_view text, bool hex, std::string_view* rest) {
    // "812-3-a" leaves "3-a" in *rest. With no digit at the start or no dash right after the
    // digits, the answer is false and *rest is not written.
    std::size_t i = 0;
    while (i < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[i]))
                                   : std::isdigit(static_cast<unsigned char>(text[i]))))
        ++i;
    if (i == 0 || i >= text.size() || text[i] != '-')
        return false;
    *rest = text.substr(i + 1);
    return true;
}

bool allDigits(std::string_view text) {
    // An empty text is refused expressly, since all_of would accept it. The cast is needed because
    // isdigit is undefined for negative char values.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

} // namespace

bool isInterruptedWriteName(const std::string& name) {
    constexpr std::string_view prefix = ".korvun-", suffix = ".tmp";
    if (!name.starts_with(prefix))
        return false;
    const std::string_view afterPrefix = std::string_view(name).substr(prefix.size());
    // The 17 below stands for 16 digits and their dash: in "00112233aabbccdd-7.tmp", 22 characters
    // long, rest is "7.tmp" with 5, and 5 + 17 = 22. A shorter or longer run of digits does not
    // add up.
    std::string_view rest;
    // An atomic write's: 16 hex digits, "-", a number, ".tmp".
    if (digitsThenDash(afterPrefix, true, &rest) && rest.size() + 17 == afterPrefix.size() &&
        rest.ends_with(suffix) && allDigits(rest.substr(0, rest.size() - suffix.size())))
        return true;
    // A file written beside the one it replaces: the process, "-", a number, "-", the name.
    std::string_view fileName;
    // ".korvun-812-3-report.txt" passes: after "812-" comes "3-", and "report.txt" is left as the
    // name, which must not be empty.
    return digitsThenDash(afterPrefix, false, &rest) && digitsThenDash(rest, false, &fileName) &&
           !fileName.empty();
}

namespace {

/// removeInterruptedWrites in an open folder, going down by descriptor.
int removeInterruptedWritesIn(UniqueFd folder, bool recursive) {
    // Read whole first: removing while reading a folder may skip names.
    std::vector<std::string> names;
    DIR* dir = folder ? ::fdopendir(folder.get()) : nullptr;
    if (!dir)
        return 0;
    folder.release(); // the listing owns it now
    while (dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    const int fd = ::dirfd(dir);
    // Counts items removed, in folders below as well. A sidecar is removed without being counted,
    // so a file and its sidecar make one.
    int removed = 0;
    for (const auto& name : names) {
        if (name == "." || name == "..")
            continue;
        detail::walkReaches(name.c_str());
        struct stat st {};
        // A name that has gone since the listing was read is passed over.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // A sidecar goes with its file, or alone when a kill came between the two renames.
        const bool sidecar = isSidecarName(name);
        // The two characters cut off are the "._" of the sidecar: "._.korvun-812-3-a" is judged as
        // ".korvun-812-3-a".
        const bool interrupted = isInterruptedWriteName(sidecar ? name.substr(2) : name);
        // The type decides together with the name: a link or special file is left alone even under
        // a matching name.
        if (S_ISREG(st.st_mode) && interrupted)
            removed += ::unlinkat(fd, name.c_str(), 0) == 0 && !sidecar ? 1 : 0;
        else if (S_ISDIR(st.st_mode) && interrupted && !sidecar)
            removed += detail::removeTreeAt(fd, name.c_str(), false) ? 1 : 0; // installed beside
        else if (recursive && S_ISDIR(st.st_mode) && !sidecar)
            removed += removeInterruptedWritesIn(
                UniqueFd(
                    ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                true);
    }
    ::closedir(dir);
    return removed;
}

} // namespace

// Goes by names alone and does not ask whether the process that wrote them still runs, so it must
// be called when no such write is under way in the folder: the file being written would match and
// be removed.
int removeInterruptedWrites(const std::string& givenFolder, bool recursive) {
    // "/." names the folder itself, reached as a folder on the way.
    const std::string self = givenFolder + "/.";
    const Reached reachedFolder(self, ReachFor::NameChange);
    if (!reachedFolder)
        return 0;
    return removeInterruptedWritesIn(UniqueFd(::openat(reachedFolder.folder(), reachedFolder.name(),
                                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                                     recursive);
}

std::optional<std::vector<std::string>> listDirectory(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return std::nullopt;
    const std::string& path = reachedPath.path();
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && !isSidecarName(name))
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    // readdir gives no fixed order. Sorting is by bytes, so "B" comes before "a". An empty folder
    // gives an empty list, while nullopt means the folder could not be opened.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<bool> isSymbolicLink(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return std::nullopt;
    struct stat st {};
    if (::fstatat(reachedPath.folder(), reachedPath.name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return S_ISLNK(st.st_mode);
}

std::optional<ItemIdentity> itemIdentity(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return std::nullopt;
    const int folder = reachedPath.folder();
    struct stat st {};
    if (::fstatat(folder, reachedPath.name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    ItemIdentity identity;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    identity.modified = {st.st_mtim.tv_sec, static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
    // The status change time shows changes that leave size and modification date alike, and a
    // process cannot set it to a chosen value as it can the modification time.
    identity.changed = {st.st_ctim.tv_sec, static_cast<std::int32_t>(st.st_ctim.tv_nsec)};
    struct stat side {};
    const std::string sidecar = sidecarPath(reachedPath.name());
    if (!sidecar.empty() && ::fstatat(folder, sidecar.c_str(), &side, AT_SYMLINK_NOFOLLOW) == 0) {
        // The sidecar counts towards the identity because a write to it leaves the item's own
        // inode and times as they were. Its inode shows a replacement by rename, its change time a
        // change in place.
        identity.sidecar = true;
        identity.sidecarInode = side.st_ino;
        identity.sidecarChanged = {side.st_ctim.tv_sec,
                                   static_cast<std::int32_t>(side.st_ctim.tv_nsec)};
    }
    return identity;
}

std::optional<FileAttributes> attributes(const std::string& path) {
    return attributes(path, AttributeLookup::Names);
}

std::optional<ItemStat> statItem(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return std::nullopt;
    struct stat st {};
    if (::fstatat(reachedPath.folder(), reachedPath.name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    // Nothing is followed, so for a link the size is the length of its text.
    return ItemStat{S_ISDIR(st.st_mode), S_ISLNK(st.st_mode),
                    static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0))};
}

std::optional<FileAttributes> attributes(const std::string& given, AttributeLookup lookup) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return std::nullopt;
    const std::string& path = reachedPath.path();
    // One statx answers for the item and, on most file systems, for its immutable flag too.
    struct statx sx {};
    if (::statx(reachedPath.folder(), reachedPath.name(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS,
                &sx) != 0)
        return std::nullopt;
    FileAttributes a;
    a.permissions = sx.stx_mode & 07777;
    a.ownerId = sx.stx_uid;
    a.groupId = sx.stx_gid;
    // Names costs the most: it looks up the owner and group and reads the sidecar too. StatusOnly
    // does neither. An id without a known name leaves the name unset.
    if (lookup == AttributeLookup::Names) {
        if (auto name = userName(sx.stx_uid))
            a.ownerName = *name;
        if (auto name = groupName(sx.stx_gid))
            a.groupName = *name;
    }
    a.modificationDate =
        Timestamp{sx.stx_mtime.tv_sec, static_cast<std::int32_t>(sx.stx_mtime.tv_nsec)};
    if (lookup != AttributeLookup::StatusOnly) {
        // The sidecar gives the creation date in whole seconds, hence the 0 nanoseconds. What it
        // does not hold stays unset in the answer.
        const auto sidecar = readSidecarAttributes(path);
        if (sidecar.creationDate)
            a.creationDate = Timestamp{*sidecar.creationDate, 0};
        if (sidecar.finderInfo) {
            a.typeCode = sidecar.finderInfo->typeCode;
            a.creatorCode = sidecar.finderInfo->creatorCode;
        }
    }
    // The mask tells whether the file system reports this flag at all. Without that test an
    // unreported flag would read as "not immutable"; it is asked for by a separate call instead.
    a.immutable = (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE)
                      ? std::optional<bool>((sx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0)
                      : detail::immutableFlag(path);
    a.isDirectory = S_ISDIR(sx.stx_mode);
    a.isSymlink = S_ISLNK(sx.stx_mode);
    a.isRegularFile = S_ISREG(sx.stx_mode);
    a.size = sx.stx_size;
    a.linkCount = sx.stx_nlink;
    return a;
}

bool changeAttributes(const std::string& given, const FileAttributes& wanted) {
    // Dates of creation and codes live in the sidecar, which is written beside and renamed.
    const bool sidecar = wanted.creationDate || wanted.typeCode || wanted.creatorCode;
    const Reached reachedPath(given, sidecar ? ReachFor::SidecarChange : ReachFor::Use);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    struct stat st {};
    if (!lstatOf(path, &st))
        return false;
    const bool link = S_ISLNK(st.st_mode);
    // As in giveLook, a failed step does not stop the others; the answer is true only if all the
    // changes asked for succeeded.
    bool ok = true;
    // A locked item takes no other change: unlock first, lock last.
    if (wanted.immutable == false)
        ok = setImmutable(path, false) && ok;
    // An owner the item has already is not given again: a change of owner also clears
    // set-id bits and file capabilities.
    const bool newOwner = wanted.ownerId.value_or(st.st_uid) != st.st_uid ||
                          wanted.groupId.value_or(st.st_gid) != st.st_gid;
    if (newOwner)
        ok = ::lchown(path.c_str(), wanted.ownerId.value_or(static_cast<uid_t>(-1)),
                      wanted.groupId.value_or(static_cast<gid_t>(-1))) == 0 &&
             ok;
    // A symbolic link has no mode of its own here; chmod would change what it points to.
    if (wanted.permissions && !link)
        ok = changeModeNotFollowing(path, *wanted.permissions & 07777) && ok;
    if (wanted.modificationDate) {
        const Timestamp& t = *wanted.modificationDate;
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {static_cast<time_t>(t.seconds), t.nanoseconds}};
        // A date out of range fails before the call. A link gets the date itself, not the item it
        // leads to.
        ok = validTimestamp(t) &&
             ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 && ok;
    }
    if (wanted.creationDate)
        ok = validTimestamp(*wanted.creationDate) &&
             writeCreationDate(path, wanted.creationDate->seconds) && ok;
    if (wanted.typeCode || wanted.creatorCode) {
        // Both codes are written together, so when only one is wanted the other is kept as read.
        // If they cannot be read, nothing is written and the step fails.
        const auto info = readFinderInfo(path);
        auto changed = info;
        if (changed) {
            changed->typeCode = wanted.typeCode.value_or(changed->typeCode);
            changed->creatorCode = wanted.creatorCode.value_or(changed->creatorCode);
        }
        // Codes the item has already need no write.
        ok = changed && (changed == info || writeFinderInfo(path, *changed)) && ok;
    }
    // An optional equals true only when it holds true, so an unset wish neither locks here nor
    // unlocks above.
    if (wanted.immutable == true)
        ok = setImmutable(path, true) && ok;
    return ok;
}

bool setImmutable(const std::string& given, bool immutable) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    struct stat st {};
    if (!lstatOf(path, &st))
        return false;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // Links and special files carry no flags here: nothing to clear, nothing can be set.
        errno = EOPNOTSUPP;
        return !immutable;
    }
    // The item may have been exchanged since the lstat: O_NOFOLLOW refuses a link, and O_NONBLOCK
    // keeps a fifo from holding up the open.
    const UniqueFd item(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    return item && setImmutableFlag(item.get(), immutable);
}

// "/a/b/" gives "b", "b" gives "b", and "/" and the empty path give themselves.
std::string lastPathComponent(const std::string& path) {
    const std::string trimmed = stripTrailingSlashes(path);
    if (trimmed == "/" || trimmed.empty())
        return trimmed;
    const auto slash = trimmed.find_last_of('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string deletingLastPathComponent(const std::string& path) {
    const std::string trimmed = stripTrailingSlashes(path);
    if (trimmed == "/" || trimmed.empty())
        return trimmed;
    const auto slash = trimmed.find_last_of('/');
    if (slash == std::string::npos)
        return "";
    // The slash is kept at first and then stripped, so that "/a" leaves "/" and not an empty text,
    // while "a//b" still gives "a".
    const std::string parent = stripTrailingSlashes(trimmed.substr(0, slash + 1));
    return parent;
}

std::string appendingPathComponent(const std::string& path, const std::string& component) {
    if (path.empty())
        return collapseSlashes(component);
    if (component.empty())
        return collapseSlashes(path);
    // The component is added even when it starts with a slash: "/a" and "/b" give "/a/b".
    return collapseSlashes(path + "/" + component);
}

std::vector<std::string> pathComponents(const std::string& path) {
    std::vector<std::string> components;
    if (path.empty())
        return components;
    if (path.front() == '/')
        components.emplace_back("/");
    size_t at = 0;
    // Tells whether a real name was found, so that "/" or "//" gives a single "/", while "/a//b/"
    // gives "/", "a", "b" and a closing "/".
    bool named = false;
    while (at < path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        // Slashes in a row have nothing between them and give no component.
        if (slash > at) {
            components.push_back(path.substr(at, slash - at));
            named = true;
        }
        at = slash + 1;
    }
    if (named && path.back() == '/')
        components.emplace_back("/");
    return components;
}

std::string expandTilde(const std::string& path) {
    // Only a tilde at the very start is expanded; elsewhere it is an ordinary character.
    if (path.empty() || path.front() != '~')
        return path;
    const auto slash = path.find('/');
    // In "~build/x" the slash is at 6, so the 5 characters after the tilde are the user and rest
    // is "/x". For "~" and "~/x" the user is empty, which means the current one.
    const std::string user =
        path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? "" : path.substr(slash);
    std::string home;
    if (user.empty()) {
        home = homeFolder();
    } else {
        // getpwnam_r keeps the strings that pw points to in this buffer, so the home folder is
        // copied out of it before it goes.
        std::vector<char> buffer(16384);
        struct passwd pw {};
        struct passwd* found = nullptr;
        // An unknown user gives success with found left null, so both are tested. The path then
        // comes back unexpanded.
        if (::getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
            return path;
        home = found->pw_dir;
    }
    if (home.empty())
        return path;
    home = stripTrailingSlashes(home);
    if (rest.empty())
        return home;
    // A home of "/" is dropped, since rest brings its own slash: "~/x" gives "/x" and not "//x".
    return (home == "/" ? "" : home) + rest;
}

} // namespace korvun::platform

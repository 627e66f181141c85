#include "platform/FileSystem.h"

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

constexpr const char kForkSuffix[] = "/..namedfork/rsrc";

bool lstatOf(const std::string& path, struct stat* st) {
    return ::lstat(path.c_str(), st) == 0;
}

std::string stripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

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
        if (::fchown(to, st.st_uid, st.st_gid) != 0)
            (void)::fchown(to, static_cast<uid_t>(-1), st.st_gid);
    }
    if (::fchmod(to, st.st_mode & 07777) != 0)
        return false;
    detail::copyExtendedAttributes(from, to);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ::futimens(to, times) == 0;
}

bool copyBytes(int from, int to) {
    bool fallback = false;
    for (;;) {
        if (!fallback) {
            ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return true;
            if (errno == EINTR)
                continue;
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

bool copyRegularFile(const std::string& from, const std::string& to, const struct stat& st) {
    const UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!in)
        return false;
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!detail::noted(static_cast<bool>(out)))
        return false;
    bool ok = copyBytes(in.get(), out.get()) && applyCopiedAttributes(in.get(), out.get(), st);
    return out.close() && ok;
}

bool copySymlink(const std::string& from, const std::string& to, const struct stat& st) {
    std::string target(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1, '\0');
    for (;;) {
        ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    if (::symlink(target.c_str(), to.c_str()) != 0)
        return false;
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
        (void)::lchown(to.c_str(), st.st_uid, st.st_gid);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return true;
}

bool copySpecialFile(const std::string& to, const struct stat& st) {
    if (S_ISSOCK(st.st_mode)) {
        errno = EOPNOTSUPP;
        return false;
    }
    if (::mknod(to.c_str(), (st.st_mode & S_IFMT) | 0600, st.st_rdev) != 0)
        return false;
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
        (void)::lchown(to.c_str(), st.st_uid, st.st_gid);
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0)
        return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool copyNode(const std::string& from, const std::string& to, const struct stat& st);

/// The sidecar of from becomes that of to; a stray sidecar at to that belongs to nothing goes.
bool copySidecar(const std::string& from, const std::string& to) {
    const std::string source = sidecarPath(from);
    const std::string destination = sidecarPath(to);
    if (source.empty() || destination.empty())
        return true;
    struct stat st {};
    if (::unlink(destination.c_str()) != 0 && errno != ENOENT)
        return false;
    // Anything but a plain file in the sidecar's place is no sidecar, and is not copied.
    if (!lstatOf(source, &st) || !S_ISREG(st.st_mode))
        return true;
    return copyRegularFile(source, destination, st);
}

bool copyFolder(const std::string& from, const std::string& to, const struct stat& st) {
    if (!detail::noted(::mkdir(to.c_str(), 0700) == 0))
        return false;
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR* dir = in ? ::fdopendir(in.get()) : nullptr;
    if (!dir)
        return false;
    in.release(); // the listing owns it now
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && !isSidecarName(name))
            names.push_back(std::move(name));
    }
    bool ok = true;
    for (const auto& name : names) {
        struct stat child {};
        const std::string source = from + "/" + name;
        ok = lstatOf(source, &child) && copyNode(source, to + "/" + name, child);
        if (!ok)
            break;
    }
    if (ok) {
        const UniqueFd out(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        ok = out && applyCopiedAttributes(::dirfd(dir), out.get(), st);
    }
    ::closedir(dir);
    return ok;
}

bool copyNode(const std::string& from, const std::string& to, const struct stat& st) {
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

/// Whether the destination would lie inside the folder being copied.
bool isInside(const std::string& folder, const std::string& destination) {
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved))
        return false;
    const std::string root = resolved;
    const std::string parent = deletingLastPathComponent(destination);
    if (!::realpath(parent.empty() ? "." : parent.c_str(), resolved))
        return false;
    std::string target = resolved;
    if (target == root)
        return true;
    return target.starts_with(root == "/" ? root : root + "/");
}

/// Takes back a partial copy: everything at to was made by the copy, read-only folders included.
void removeCopy(const std::string& to) {
    detail::removeTree(to, true);
    const std::string sidecar = sidecarPath(to);
    if (!sidecar.empty())
        ::unlink(sidecar.c_str());
}

/// Where a move across file systems assembles its copy: beside the destination.
std::string stagingPath(const std::string& to) {
    const std::string folder = deletingLastPathComponent(stripTrailingSlashes(to));
    for (unsigned attempt = 0;; ++attempt) {
        std::string candidate = appendingPathComponent(
            folder.empty() ? "." : folder,
            ".korvun-move-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
        struct stat st {};
        if (!lstatOf(candidate, &st) || attempt > 1000)
            return candidate;
    }
}

/// Moves the sidecar of from onto to; without one, the destination's old sidecar goes.
bool moveSidecar(const std::string& from, const std::string& to) {
    const std::string source = sidecarPath(from);
    const std::string destination = sidecarPath(to);
    if (source.empty() || destination.empty() || source == destination)
        return true;
    struct stat st {};
    if (lstatOf(source, &st))
        return ::rename(source.c_str(), destination.c_str()) == 0;
    return ::unlink(destination.c_str()) == 0 || errno == ENOENT;
}

/// chmod of the item itself: a link put in its place since it was looked at is not followed.
bool changeModeNotFollowing(const std::string& path, mode_t mode) {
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

bool validTimestamp(const Timestamp& t) {
    return t.nanoseconds >= 0 && t.nanoseconds < 1000000000;
}

} // namespace

std::optional<std::string> forkOwnerPath(const std::string& path) {
    const size_t suffix = sizeof kForkSuffix - 1;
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
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    if (auto owner = forkOwnerPath(path)) {
        struct stat st {};
        const bool found = ::stat(owner->c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
        if (isDirectory)
            *isDirectory = false;
        return found;
    }
    struct stat st {};
    const bool found = ::stat(path.c_str(), &st) == 0;
    if (isDirectory)
        *isDirectory = found && S_ISDIR(st.st_mode);
    return found;
}

bool isReadable(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    const std::string item = forkOwnerPath(path).value_or(path);
    return ::faccessat(AT_FDCWD, item.c_str(), R_OK, AT_EACCESS) == 0;
}

bool isWritable(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    const std::string item = forkOwnerPath(path).value_or(path);
    return ::faccessat(AT_FDCWD, item.c_str(), W_OK, AT_EACCESS) == 0;
}

std::optional<Bytes> readFile(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return std::nullopt;
    const std::string& path = reachedPath.path();
    if (auto owner = forkOwnerPath(path))
        return readResourceFork(*owner);
    return detail::readPlainFile(path);
}

bool writeFile(const std::string& given, const Bytes& bytes, bool atomically) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    if (auto owner = forkOwnerPath(path))
        return writeResourceFork(*owner, bytes);
    return atomically ? detail::writePlainFileAtomically(path, bytes)
                      : detail::writePlainFileInPlace(path, bytes);
}

bool writeFileStartingWriteOut(const std::string& given, const Bytes& bytes) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    if (forkOwnerPath(path))
        return writeFile(path, bytes, false);
    return detail::writePlainFileInPlace(path, bytes, true);
}

bool copyItem(const std::string& givenFrom, const std::string& givenTo) {
    const ReachedPair reached(givenFrom, givenTo);
    if (!reached)
        return false;
    const std::string& from = reached.from().path();
    const std::string& to = reached.to().path();
    struct stat st {};
    if (!lstatOf(from, &st))
        return false;
    struct stat existing {};
    if (lstatOf(to, &existing)) {
        errno = EEXIST;
        return false;
    }
    if (S_ISDIR(st.st_mode) && isInside(from, to)) {
        errno = EINVAL;
        return false;
    }
    if (copyNode(from, to, st))
        return true;
    const int saved = errno;
    removeCopy(to);
    errno = saved;
    return false;
}

bool moveItem(const std::string& givenFrom, const std::string& givenTo) {
    const ReachedPair reached(givenFrom, givenTo);
    if (!reached)
        return false;
    const std::string& from = reached.from().path();
    const std::string& to = reached.to().path();
    struct stat st {};
    if (!lstatOf(from, &st))
        return false;
    if (detail::noted(::rename(from.c_str(), to.c_str()) == 0))
        return moveSidecar(from, to);
    if (errno != EXDEV)
        return false;

    // Across file systems: copy beside the destination, rename it into place, remove the source.
    const std::string staging = stagingPath(to);
    if (!copyItem(from, staging))
        return false;
    if (::rename(staging.c_str(), to.c_str()) != 0) {
        const int saved = errno;
        removeCopy(staging);
        errno = saved;
        return false;
    }
    bool ok = moveSidecar(staging, to);
    return removeItem(from) && ok;
}

bool removeItem(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    struct stat st {};
    if (!lstatOf(path, &st))
        return false;
    if (!detail::removeTree(path, false))
        return false;
    const std::string sidecar = sidecarPath(path);
    return sidecar.empty() || ::unlink(sidecar.c_str()) == 0 || errno == ENOENT;
}

bool createDirectories(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    struct stat st {};
    if (path.empty())
        return false;
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    std::string prefix;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        prefix = path.substr(0, slash);
        at = slash + 1;
        if (prefix.empty() || prefix.back() == '/')
            continue;
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return detail::noted(false);
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

/// Whether text begins with a run of digits (hex ones when hex) followed by '-'; *rest is
/// what follows the '-'.
bool digitsThenDash(std::string_view text, bool hex, std::string_view* rest) {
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
    std::string_view rest;
    // An atomic write's: 16 hex digits, "-", a number, ".tmp".
    if (digitsThenDash(afterPrefix, true, &rest) && rest.size() + 17 == afterPrefix.size() &&
        rest.ends_with(suffix) && allDigits(rest.substr(0, rest.size() - suffix.size())))
        return true;
    // A file written beside the one it replaces: the process, "-", a number, "-", the name.
    std::string_view fileName;
    return digitsThenDash(afterPrefix, false, &rest) && digitsThenDash(rest, false, &fileName) &&
           !fileName.empty();
}

int removeInterruptedWrites(const std::string& givenFolder, bool recursive) {
    const Reached reachedFolder(givenFolder);
    if (!reachedFolder)
        return 0;
    const std::string& folder = reachedFolder.path();
    // Read whole first: removing while reading a folder may skip names.
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    int removed = 0;
    for (const auto& name : names) {
        if (name == "." || name == "..")
            continue;
        const std::string path = appendingPathComponent(folder, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        // A sidecar goes with its file, or alone when a kill came between the two renames.
        const bool sidecar = isSidecarName(name);
        const bool interrupted = isInterruptedWriteName(sidecar ? name.substr(2) : name);
        if (S_ISREG(st.st_mode) && interrupted)
            removed += ::unlink(path.c_str()) == 0 && !sidecar ? 1 : 0;
        else if (S_ISDIR(st.st_mode) && interrupted && !sidecar)
            removed += detail::removeTree(path, false) ? 1 : 0; // a folder installed beside
        else if (recursive && S_ISDIR(st.st_mode) && !sidecar)
            removed += removeInterruptedWrites(path, true);
    }
    return removed;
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
    identity.changed = {st.st_ctim.tv_sec, static_cast<std::int32_t>(st.st_ctim.tv_nsec)};
    struct stat side {};
    const std::string sidecar = sidecarPath(reachedPath.name());
    if (!sidecar.empty() && ::fstatat(folder, sidecar.c_str(), &side, AT_SYMLINK_NOFOLLOW) == 0) {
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
    if (lookup == AttributeLookup::Names) {
        if (auto name = userName(sx.stx_uid))
            a.ownerName = *name;
        if (auto name = groupName(sx.stx_gid))
            a.groupName = *name;
    }
    a.modificationDate =
        Timestamp{sx.stx_mtime.tv_sec, static_cast<std::int32_t>(sx.stx_mtime.tv_nsec)};
    if (lookup != AttributeLookup::StatusOnly) {
        const auto sidecar = readSidecarAttributes(path);
        if (sidecar.creationDate)
            a.creationDate = Timestamp{*sidecar.creationDate, 0};
        if (sidecar.finderInfo) {
            a.typeCode = sidecar.finderInfo->typeCode;
            a.creatorCode = sidecar.finderInfo->creatorCode;
        }
    }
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
    const Reached reachedPath(given);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    struct stat st {};
    if (!lstatOf(path, &st))
        return false;
    const bool link = S_ISLNK(st.st_mode);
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
        ok = validTimestamp(t) &&
             ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 && ok;
    }
    if (wanted.creationDate)
        ok = validTimestamp(*wanted.creationDate) &&
             writeCreationDate(path, wanted.creationDate->seconds) && ok;
    if (wanted.typeCode || wanted.creatorCode) {
        const auto info = readFinderInfo(path);
        auto changed = info;
        if (changed) {
            changed->typeCode = wanted.typeCode.value_or(changed->typeCode);
            changed->creatorCode = wanted.creatorCode.value_or(changed->creatorCode);
        }
        // Codes the item has already need no write.
        ok = changed && (changed == info || writeFinderInfo(path, *changed)) && ok;
    }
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
    const UniqueFd item(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    return item && setImmutableFlag(item.get(), immutable);
}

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
    const std::string parent = stripTrailingSlashes(trimmed.substr(0, slash + 1));
    return parent;
}

std::string appendingPathComponent(const std::string& path, const std::string& component) {
    if (path.empty())
        return collapseSlashes(component);
    if (component.empty())
        return collapseSlashes(path);
    return collapseSlashes(path + "/" + component);
}

std::vector<std::string> pathComponents(const std::string& path) {
    std::vector<std::string> components;
    if (path.empty())
        return components;
    if (path.front() == '/')
        components.emplace_back("/");
    size_t at = 0;
    bool named = false;
    while (at < path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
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
    if (path.empty() || path.front() != '~')
        return path;
    const auto slash = path.find('/');
    const std::string user =
        path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? "" : path.substr(slash);
    std::string home;
    if (user.empty()) {
        home = homeFolder();
    } else {
        std::vector<char> buffer(16384);
        struct passwd pw {};
        struct passwd* found = nullptr;
        if (::getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
            return path;
        home = found->pw_dir;
    }
    if (home.empty())
        return path;
    home = stripTrailingSlashes(home);
    if (rest.empty())
        return home;
    return (home == "/" ? "" : home) + rest;
}

} // namespace korvun::platform

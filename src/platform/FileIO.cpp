/*
 * Reads, writes and removes files by path or by open descriptor. An atomic write puts the whole
 * content under a temporary name beside the target, sets owner, mode and attributes, syncs it and
 * then renames it over the target, while trees are emptied depth first through folder descriptors.
 * Storage errors that pass through noted() end in one process-wide atomic, which storageFault()
 * reads and clearStorageFault() resets.
 */
#include "platform/FileIO.h"

#include "platform/Durable.h"
#include "platform/ImmutableFlag.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace korvun::platform::detail {
namespace {

constexpr mode_t kDefaultFileMode = 0666;

// A bare "x" gives ".", "/x" gives "/" and "a/b" gives "a". A trailing slash would count as an
// empty last name, so removeTree() strips those first.
std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

/// A hidden name beside the target, never of the "._" sidecar form.
std::string uniqueSiblingName(const std::string& path, unsigned attempt) {
    // GRND_NONBLOCK fails rather than waits while the random pool is not ready; the process id and
    // the attempt then stand in. A clash costs only another attempt, since the caller opens with
    // O_EXCL.
    unsigned long long noise = 0;
    if (getrandom(&noise, sizeof noise, GRND_NONBLOCK) != sizeof noise)
        noise = (static_cast<unsigned long long>(getpid()) << 20) ^ attempt;
    char name[64];
    std::snprintf(name, sizeof name, "/.korvun-%016llx-%u.tmp", noise, attempt);
    return folderOf(path) + name;
}

void syncFolder(const std::string& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

/// The bytes up to the end of the file; expected, the size it had when it was opened.
std::optional<Bytes> readFd(int fd, off_t expected) {
    // The expected size only guides the reservation; the loop runs until a read answers 0, so a
    // file that grew or shrank since is still read to its end.
    Bytes bytes;
    if (expected > 0)
        bytes.reserve(static_cast<size_t>(expected));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = readSome(fd, buffer, sizeof buffer);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

/// Clears the immutable flag of dirfd/name where permitted; true when nothing locks it now.
bool unlockAt(int dirfd, const char* name) {
    const UniqueFd item(
        ::openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    // The flag is changed through an open descriptor, so a symbolic link, or an item that cannot
    // be opened for reading, answers false.
    return item && setImmutableFlag(item.get(), false);
}

bool removeAt(int dirfd, const char* name, bool force);

bool removeContents(UniqueFd folder, bool force) {
    // When fdopendir() fails, the descriptor stays with folder, which closes it; when it succeeds,
    // closedir() does, hence the release below.
    DIR* dir = folder ? ::fdopendir(folder.get()) : nullptr;
    if (!dir)
        return false;
    folder.release(); // the listing owns it now
    bool ok = true;
    // Collected before anything is removed, because deleting entries during readdir() may disturb
    // the listing.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    // removeAt() stands before ok in the condition, so one item that fails does not keep the
    // others from being removed.
    for (const auto& name : names)
        ok = removeAt(::dirfd(dir), name.c_str(), force) && ok;
    ::closedir(dir);
    return ok;
}

bool removeAt(int dirfd, const char* name, bool force) {
    walkReaches(name);
    struct stat st {};
    // An item already gone counts as removed, here and after unlinkat() below.
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    const bool folder = S_ISDIR(st.st_mode);
    bool ok = true;
    if (folder) {
        if (force) {
            // A locked folder keeps its entries: unlock it before emptying it.
            (void)unlockAt(dirfd, name);
            // Emptying needs the owner's read, write and search rights: 0555 becomes 0755, the
            // other bits kept. This follows the unlocking because an immutable folder refuses a
            // change of mode.
            if ((st.st_mode & 0700) != 0700)
                (void)::fchmodat(dirfd, name, (st.st_mode & 07777) | 0700, 0);
        }
        ok = removeContents(
            UniqueFd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
            force);
    }
    const int how = folder ? AT_REMOVEDIR : 0;
    if (::unlinkat(dirfd, name, how) == 0)
        return ok;
    // An immutable item answers EPERM, so for a plain file the flag is cleared only after a first
    // removal failed, and the removal is then tried once more.
    if (force && errno == EPERM && unlockAt(dirfd, name) && ::unlinkat(dirfd, name, how) == 0)
        return ok;
    return errno == ENOENT && ok;
}

} // namespace

void copyExtendedAttributes(int from, int to) {
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0)
        return;
    std::string names(static_cast<size_t>(size), '\0');
    size = ::flistxattr(from, names.data(), names.size());
    if (size <= 0)
        return;
    names.resize(static_cast<size_t>(size));
    std::string value;
    // Names lie end to end, each closed by a zero byte: with "user.a" and "user.b", at goes from 0
    // to 7 to 14, the size, and the loop ends.
    for (size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        at += std::strlen(name) + 1;
        ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        if (length < 0)
            continue;
        value.resize(static_cast<size_t>(length));
        length = ::fgetxattr(from, name, value.data(), value.size());
        if (length < 0)
            continue;
        (void)::fsetxattr(to, name, value.data(), static_cast<size_t>(length), 0);
    }
}

bool removeTree(const std::string& path, bool force) {
    std::string item = path;
    while (item.size() > 1 && item.back() == '/')
        item.pop_back();
    const std::string folder = folderOf(item);
    // By now "/a/b//" has become "/a/b", which gives the folder "/a" and the name "b". The root
    // gives an empty name and is refused below.
    const std::string name =
        item.substr(item.find_last_of('/') == std::string::npos ? 0 : item.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == ".." || item == "/") {
        errno = EINVAL;
        return false;
    }
    const UniqueFd dirfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dirfd && removeAt(dirfd.get(), name.c_str(), force);
}

bool removeTreeAt(int folder, const char* name, bool force) {
    if (std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
        !*name) {
        errno = EINVAL;
        return false;
    }
    return removeAt(folder, name, force);
}

namespace {
std::atomic<void (*)(const char*)> treeWalkHook{nullptr};
} // namespace

void walkReaches(const char* name) {
    if (auto hook = treeWalkHook.load(std::memory_order_relaxed))
        hook(name);
}

namespace {
std::atomic<int> lastStorageFault{0};
} // namespace

} // namespace korvun::platform::detail

namespace korvun::platform {

void setTreeWalkHook(void (*hook)(const char* name)) {
    detail::treeWalkHook = hook;
}

int storageFault() {
    return detail::lastStorageFault.load();
}

void clearStorageFault() {
    detail::lastStorageFault = 0;
}

} // namespace korvun::platform

namespace korvun::platform::detail {

bool noted(bool ok) {
    // errno must still be that of the failed call, so nothing that could change it may run in
    // between. Other errors, such as ENOENT, leave an earlier fault in place.
    if (!ok && (errno == ENOSPC || errno == EDQUOT || errno == EIO || errno == EROFS))
        lastStorageFault = errno;
    return ok;
}

ssize_t readSome(int fd, char* data, size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return noted(false);
        }
        // A write may take only part: when 4 of 10 bytes are taken, the next round starts at the
        // fifth with 6 left.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::optional<Bytes> readPlainFile(const std::string& path, bool* missing) {
    if (missing)
        *missing = false;
    // Only regular files: a fifo or a device planted in a target would block the run or
    // never end. Opening without blocking lets the type be checked first.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (missing && errno == ENOENT)
            *missing = true;
        return std::nullopt;
    }
    return readOpenedPlainFile(fd.get());
}

std::optional<Bytes> readOpenedPlainFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    ::fcntl(fd, F_SETFL, 0);
    // O_NONBLOCK was dropped once the type was known. Reading starts at the descriptor's current
    // position, and the caller still owns the descriptor.
    return readFd(fd, st.st_size);
}

std::optional<Bytes> readPlainFile(const std::string& path) {
    return readPlainFile(path, nullptr);
}

bool writePlainFileAtomically(const std::string& path, const Bytes& bytes,
                              const NewFileOwnership& fresh) {
    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) {
        errno = EISDIR;
        return false;
    }

    std::string temp;
    UniqueFd file;
    // Execute and set-id bits stay off while the content is incomplete: a fresh mode of 0755
    // creates with at most 0644, and the fchmod below gives 0755 once the bytes are written.
    const mode_t createMode = (!replacing && fresh.mode) ? (*fresh.mode & 0666) : kDefaultFileMode;
    for (unsigned attempt = 0; attempt < 100 && !file; ++attempt) {
        temp = uniqueSiblingName(path, attempt);
        file.reset(
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode));
        if (!file && errno != EEXIST)
            return noted(false);
    }
    if (!file)
        return false;

    const int fd = file.get();
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    if (ok) {
        // Owner first: a change of owner clears the set-id bits that the mode then restores.
        if (replacing) {
            // The result is ignored: an ordinary user may not give files away, and the content is
            // replaced all the same.
            if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
                (void)::fchown(fd, old.st_uid, old.st_gid);
            ok = ::fchmod(fd, old.st_mode & 07777) == 0;
            // Its access lists and other extended attributes stay with the file too.
            const UniqueFd previous(
                ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (previous)
                copyExtendedAttributes(previous.get(), fd);
        } else {
            // An id of -1 leaves that one unchanged, so owner and group can be given separately.
            if (fresh.owner || fresh.group)
                (void)::fchown(fd, fresh.owner.value_or(static_cast<uid_t>(-1)),
                               fresh.group.value_or(static_cast<gid_t>(-1)));
            if (fresh.mode)
                ok = ::fchmod(fd, *fresh.mode & 07777) == 0;
        }
    }
    // Synced before the rename, or a crash could leave the final name on a file whose bytes never
    // reached the disk.
    ok = ok && noted(::fsync(fd) == 0);
    ok = noted(file.close()) && ok;
    if (ok && noted(::rename(temp.c_str(), path.c_str()) == 0)) {
        syncFolder(folderOf(path));
        return true;
    }
    // unlink may overwrite errno, and the caller needs the reason the write failed.
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return false;
}

bool writePlainFileInPlace(const std::string& path, const Bytes& bytes, bool startWriteOut) {
    // O_TRUNC empties the file at once, so a failure midway leaves it short. An existing file
    // keeps its inode, and with it its hard links, owner and permissions.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kDefaultFileMode));
    if (!file)
        return noted(false);
    bool ok = writeAll(file.get(), bytes.data(), bytes.size());
    // Only started, not waited for: the disk is written while the caller goes on.
    if (ok && startWriteOut)
        (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    return file.close() && ok;
}

std::optional<bool> immutableFlag(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) != 0)
        return std::nullopt;
    // The mask tells whether the file system reports this flag at all; without it a clear bit
    // would prove nothing.
    if (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE)
        return (sx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
    // Older kernels and some file systems do not report the flag through statx. Only plain
    // files and folders are opened: opening a device or a fifo could have side effects.
    if (!S_ISREG(sx.stx_mode) && !S_ISDIR(sx.stx_mode))
        return false;
    const UniqueFd item(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!item)
        return std::nullopt;
    return readImmutableFlag(item.get());
}

} // namespace korvun::platform::detail

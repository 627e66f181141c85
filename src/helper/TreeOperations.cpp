#include "helper/TreeOperations.h"

#include "platform/ImmutableFlag.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace korvun::helper {
namespace {

constexpr int kMaxDepth = 256;

/// What to do to one item: a descriptor that pins it (O_PATH, the link itself for a link), its
/// status read through that descriptor, and its name for messages.
using ItemAction =
    std::function<void(int item, const struct stat& info, const char* name, TreeResult& result)>;

using platform::UniqueFd;

std::string describe(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

/// The folder of a canonical path, opened from "/" one component at a time; a component that
/// is (or has become) a symbolic link fails.
UniqueFd openFolderOf(const std::string& canonicalPath, std::string* name) {
    const std::size_t slash = canonicalPath.rfind('/');
    *name = canonicalPath.substr(slash + 1);
    const std::string folder = canonicalPath.substr(0, slash);
    UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::size_t start = 0;
    while (fd && start < folder.size()) {
        std::size_t end = folder.find('/', start + 1);
        if (end == std::string::npos)
            end = folder.size();
        const std::string component = folder.substr(start + 1, end - start - 1);
        start = end;
        if (component.empty())
            continue;
        fd.reset(
            ::openat(fd.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return fd;
}

/// The pinned item reached again as a real open file, for its flags: "/proc/self/fd/N" leads
/// to the very inode the descriptor holds, whatever its name has become since.
std::string procPath(int item) {
    return "/proc/self/fd/" + std::to_string(item);
}

UniqueFd reopen(int item, const struct stat& info) {
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (S_ISDIR(info.st_mode))
        flags |= O_DIRECTORY;
    return UniqueFd(::open(procPath(item).c_str(), flags));
}

void walk(int folder, const char* name, const ItemAction& action, int depth, TreeResult& result);

void walkChildren(int item, const char* name, const ItemAction& action, int depth,
                  TreeResult& result) {
    if (depth >= kMaxDepth) {
        result.fail(std::string(name) + ": folders nested too deeply");
        return;
    }
    UniqueFd fd(::openat(item, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* listing = fd ? ::fdopendir(fd.get()) : nullptr;
    if (listing == nullptr) {
        result.fail(describe(name));
        return;
    }
    fd.release(); // the listing owns it now
    while (dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        walk(::dirfd(listing), entry->d_name, action, depth + 1, result);
    }
    ::closedir(listing);
}

void walk(int folder, const char* name, const ItemAction& action, int depth, TreeResult& result) {
    const UniqueFd item(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!item || ::fstat(item.get(), &info) != 0) {
        result.fail(describe(name));
        return;
    }
    // A second name of a file elsewhere would carry the change out of the tree.
    if (!S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode) && info.st_nlink > 1) {
        result.fail(std::string(name) + ": has other hard links");
        return;
    }
    action(item.get(), info, name, result);
    if (S_ISDIR(info.st_mode))
        walkChildren(item.get(), name, action, depth, result);
}

TreeResult runOnTree(const std::string& canonicalPath, const ItemAction& action) {
    TreeResult result;
    std::string name;
    const UniqueFd folder = openFolderOf(canonicalPath, &name);
    if (!folder) {
        result.fail(describe("the folder of the path"));
        return result;
    }
    walk(folder.get(), name.c_str(), action, 0, result);
    return result;
}

} // namespace

void TreeResult::fail(const std::string& what) {
    if (ok)
        error = what;
    ok = false;
}

TreeResult changeOwnerTree(const std::string& canonicalPath, uid_t owner, gid_t group) {
    return runOnTree(canonicalPath, [owner, group](int item, const struct stat&, const char* name,
                                                   TreeResult& result) {
        if (::fchownat(item, "", owner, group, AT_EMPTY_PATH) != 0)
            result.fail(describe(name));
    });
}

TreeResult restoreOwnerOfFile(const std::string& canonicalPath, uid_t owner, gid_t group,
                              uid_t requiredOwner) {
    TreeResult result;
    std::string name;
    const UniqueFd folder = openFolderOf(canonicalPath, &name);
    const UniqueFd item(
        folder ? ::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
    struct stat info {};
    if (!item || ::fstat(item.get(), &info) != 0) {
        result.fail(describe(name));
        return result;
    }
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1)
        result.fail(name + ": not a file of its own");
    else if (info.st_uid != requiredOwner)
        result.fail(name + ": not written by the user who asked");
    else if (::fchownat(item.get(), "", owner, group, AT_EMPTY_PATH) != 0)
        result.fail(describe(name));
    return result;
}

TreeResult clearImmutableTree(const std::string& canonicalPath) {
    return runOnTree(canonicalPath,
                     [](int item, const struct stat& info, const char* name, TreeResult& result) {
                         // Only files and folders carry flags; a device is never opened.
                         if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
                             return;
                         const UniqueFd file = reopen(item, info);
                         if (!file || !platform::setImmutableFlag(file.get(), false))
                             result.fail(describe(name));
                     });
}

TreeResult giveOwnerFullRightsTree(const std::string& canonicalPath) {
    return runOnTree(canonicalPath,
                     [](int item, const struct stat& info, const char* name, TreeResult& result) {
                         // A link has no mode of its own; chmod through it would reach what it
                         // points to.
                         if (S_ISLNK(info.st_mode))
                             return;
                         const mode_t mode = 0700 | (info.st_mode & 0077);
                         if (::chmod(procPath(item).c_str(), mode) != 0)
                             result.fail(describe(name));
                     });
}

} // namespace korvun::helper

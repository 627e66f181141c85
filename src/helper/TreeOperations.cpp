#include "helper/TreeOperations.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvun::helper {
namespace {

constexpr int kMaxDepth = 256;

/// What to do to one item, given the folder that holds it and its status.
using ItemAction =
    std::function<void(int folder, const char* name, const struct stat& info, TreeResult& result)>;

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

std::string describe(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

/// The folder of a canonical path, opened from "/" one component at a time; a component that
/// is (or has become) a symbolic link fails.
int openFolderOf(const std::string& canonicalPath, std::string* name) {
    const std::size_t slash = canonicalPath.rfind('/');
    *name = canonicalPath.substr(slash + 1);
    const std::string folder = canonicalPath.substr(0, slash);
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    while (fd >= 0 && start < folder.size()) {
        std::size_t end = folder.find('/', start + 1);
        if (end == std::string::npos)
            end = folder.size();
        const std::string component = folder.substr(start + 1, end - start - 1);
        start = end;
        if (component.empty())
            continue;
        int next = ::openat(fd, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

bool sameItem(int fd, const struct stat& expected) {
    struct stat actual {};
    return ::fstat(fd, &actual) == 0 && actual.st_dev == expected.st_dev &&
           actual.st_ino == expected.st_ino;
}

/// A regular file or folder opened for its flags or mode, never through a link and never a
/// device; -1 otherwise.
int openItem(int folder, const char* name, const struct stat& info) {
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return -1;
    int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (S_ISDIR(info.st_mode))
        flags |= O_DIRECTORY;
    int fd = ::openat(folder, name, flags);
    if (fd >= 0 && !sameItem(fd, info)) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

void walk(int folder, const char* name, const ItemAction& action, int depth, TreeResult& result);

void walkChildren(int folder, const char* name, const struct stat& info, const ItemAction& action,
                  int depth, TreeResult& result) {
    if (depth >= kMaxDepth) {
        result.fail(std::string(name) + ": folders nested too deeply");
        return;
    }
    int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        result.fail(describe(name));
        return;
    }
    if (!sameItem(fd, info)) {
        ::close(fd);
        result.fail(std::string(name) + ": changed while being treated");
        return;
    }
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        result.fail(describe(name));
        return;
    }
    while (dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        walk(::dirfd(listing), entry->d_name, action, depth + 1, result);
    }
    ::closedir(listing);
}

void walk(int folder, const char* name, const ItemAction& action, int depth, TreeResult& result) {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        result.fail(describe(name));
        return;
    }
    // A second name of a file elsewhere would carry the change out of the tree.
    if (!S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode) && info.st_nlink > 1) {
        result.fail(std::string(name) + ": has other hard links");
        return;
    }
    action(folder, name, info, result);
    if (S_ISDIR(info.st_mode))
        walkChildren(folder, name, info, action, depth, result);
}

TreeResult runOnTree(const std::string& canonicalPath, const ItemAction& action) {
    TreeResult result;
    std::string name;
    Descriptor folder(openFolderOf(canonicalPath, &name));
    if (!folder.valid()) {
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
    return runOnTree(canonicalPath, [owner, group](int folder, const char* name, const struct stat&,
                                                   TreeResult& result) {
        if (::fchownat(folder, name, owner, group, AT_SYMLINK_NOFOLLOW) != 0) {
            result.fail(describe(name));
        }
    });
}

TreeResult clearImmutableTree(const std::string& canonicalPath) {
    return runOnTree(canonicalPath,
                     [](int folder, const char* name, const struct stat& info, TreeResult& result) {
                         if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
                             return;
                         Descriptor item(openItem(folder, name, info));
                         if (!item.valid()) {
                             result.fail(describe(name));
                             return;
                         }
                         int flags = 0;
                         if (::ioctl(item.get(), FS_IOC_GETFLAGS, &flags) != 0) {
                             // A file system without flags has nothing locked.
                             if (errno != ENOTTY && errno != EOPNOTSUPP && errno != ENOSYS)
                                 result.fail(describe(name));
                             return;
                         }
                         if ((flags & FS_IMMUTABLE_FL) == 0)
                             return;
                         flags &= ~FS_IMMUTABLE_FL;
                         if (::ioctl(item.get(), FS_IOC_SETFLAGS, &flags) != 0)
                             result.fail(describe(name));
                     });
}

TreeResult giveOwnerFullRightsTree(const std::string& canonicalPath) {
    return runOnTree(canonicalPath,
                     [](int folder, const char* name, const struct stat& info, TreeResult& result) {
                         if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
                             return;
                         Descriptor item(openItem(folder, name, info));
                         const mode_t mode = 0700 | (info.st_mode & 0077);
                         if (!item.valid() || ::fchmod(item.get(), mode) != 0)
                             result.fail(describe(name));
                     });
}

} // namespace korvun::helper

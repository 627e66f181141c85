#include "platform/PathResolution.h"

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace korvun::platform {

std::optional<std::string> resolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr)
        return std::nullopt;
    return std::string(resolved);
}

namespace {

struct Resolved {
    std::string real;
    dev_t device = 0;
    ino_t inode = 0;
};

bool sameFolder(const std::string& path, const Resolved& resolved) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == resolved.device &&
           st.st_ino == resolved.inode;
}

} // namespace

std::optional<std::string> resolvedPathReused(const std::string& path) {
    // A folder is one (device, inode) pair, so a path and an answer that both still lead to it
    // name the same folder. Should a folder above it have been swapped for a link to it since,
    // the answer still names that folder, only by a longer way.
    static std::mutex mutex;
    static std::map<std::string, Resolved> known;
    {
        std::lock_guard lock(mutex);
        const auto found = known.find(path);
        if (found != known.end() && sameFolder(path, found->second) &&
            sameFolder(found->second.real, found->second))
            return found->second.real;
    }
    const auto real = resolvedPath(path);
    struct stat st {};
    if (!real || ::stat(real->c_str(), &st) != 0)
        return real;
    std::lock_guard lock(mutex);
    if (known.size() >= 16)
        known.clear();
    known[path] = Resolved{*real, st.st_dev, st.st_ino};
    return real;
}

std::optional<std::string> canonicalPath(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.size() >= PATH_MAX)
        return std::nullopt;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    const std::string name = trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    std::optional<std::string> folder = resolvedPath(slash == 0 ? "/" : trimmed.substr(0, slash));
    if (!folder)
        return std::nullopt;
    return (*folder == "/" ? "" : *folder) + "/" + name;
}

bool isWithin(const std::string& path, const std::string& root) {
    if (root == "/")
        return !path.empty() && path.front() == '/';
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

} // namespace korvun::platform

// ---- Confinement -------------------------------------------------------------------------------

#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace korvun::platform {

/// A folder descriptor that closes when the last holder lets it go.
struct HeldFolder {
    UniqueFd fd;
};

struct Confinement::Root {
    std::string folder;
    UniqueFd fd;
    LinksBeneath links = LinksBeneath::Inside;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    /// The folders reached so far, each opened once beneath the folder: a descriptor stays on
    /// the folder it was opened on, wherever its path leads later. The package, which the run
    /// only reads, keeps them for the run; a target forgets them whenever the run renames or
    /// removes an item beneath it (a folder, or a link on the way, may have gone) and at every
    /// step of the run (forgetReachedFolders), so that nothing changed by others lasts longer.
    mutable std::mutex knownMutex;
    mutable std::map<std::string, std::shared_ptr<const HeldFolder>> known;
    /// Counts the forgettings: a folder opened while one happened is not kept.
    mutable std::uint64_t generation = 0;
    void forget() const {
        std::lock_guard lock(knownMutex);
        known.clear();
        ++generation;
    }
};

namespace {

using RootPtr = std::shared_ptr<const Confinement::Root>;

std::shared_mutex registryMutex;
std::vector<RootPtr> registry;
std::atomic<int> registered{0};

RootPtr rootCovering(const std::string& path) {
    std::shared_lock lock(registryMutex);
    RootPtr best;
    for (const auto& root : registry) {
        const std::string& folder = root->folder;
        if (path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/' && (!best || folder.size() > best->folder.size()))
            best = root;
    }
    return best;
}

std::vector<std::string> componentsOf(const std::string& relative) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= relative.size()) {
        std::size_t slash = relative.find('/', at);
        if (slash == std::string::npos)
            slash = relative.size();
        if (slash > at)
            parts.push_back(relative.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i)
        out += (out.empty() ? "" : "/") + parts[i];
    return out;
}

bool procUsable() {
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

/// openat2 beneath the root; ENOSYS where the kernel has none.
int openBeneath(const Confinement::Root& root, const std::string& relative) {
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS |
                  (root.links == LinksBeneath::None ? RESOLVE_NO_SYMLINKS : 0);
    return static_cast<int>(
        ::syscall(SYS_openat2, root.fd.get(), relative.c_str(), &how, sizeof how));
}

/// The same walk without openat2: one component at a time, never following a link blindly; a
/// relative link (where links may be followed) is read and walked in its place.
int walkBeneath(const Confinement::Root& root, std::vector<std::string> parts) {
    std::vector<UniqueFd> way; // the folders walked, the root excluded
    const auto current = [&] { return way.empty() ? root.fd.get() : way.back().get(); };
    int linksFollowed = 0;
    std::size_t i = 0;
    while (i < parts.size()) {
        const std::string part = parts[i++];
        if (part == ".")
            continue;
        if (part == "..") {
            if (way.empty()) {
                errno = EXDEV;
                return -1;
            }
            way.pop_back();
            continue;
        }
        UniqueFd next(
            ::openat(current(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next) {
            way.push_back(std::move(next));
            continue;
        }
        const int reason = errno;
        struct stat st {};
        if (::fstatat(current(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode)) {
            errno = reason;
            return -1;
        }
        char text[PATH_MAX];
        const ssize_t n = ::readlinkat(current(), part.c_str(), text, sizeof text - 1);
        if (root.links == LinksBeneath::None || n <= 0 || text[0] == '/' || ++linksFollowed > 40) {
            errno = root.links == LinksBeneath::None || linksFollowed > 40 ? ELOOP : EXDEV;
            return -1;
        }
        auto inserted = componentsOf(std::string(text, static_cast<std::size_t>(n)));
        parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(i), inserted.begin(),
                     inserted.end());
    }
    if (way.empty())
        return ::fcntl(root.fd.get(), F_DUPFD_CLOEXEC, 0);
    return way.back().release();
}

/// The folder at relative beneath the root, opened once while it is known; nullptr (errno set)
/// when it cannot be reached in one openat2.
std::shared_ptr<const HeldFolder> heldFolder(const Confinement::Root& root,
                                             const std::string& relative) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(root.knownMutex);
        if (const auto found = root.known.find(relative); found != root.known.end())
            return found->second;
        generation = root.generation;
    }
    auto held = std::make_shared<HeldFolder>();
    held->fd.reset(openBeneath(root, relative));
    if (!held->fd)
        return nullptr;
    std::lock_guard lock(root.knownMutex);
    if (root.generation == generation) {
        if (root.known.size() >= 4096)
            root.known.clear();
        root.known.emplace(relative, held);
    }
    return held;
}

int reachFolder(const Confinement::Root& root, const std::vector<std::string>& parts,
                std::size_t count) {
    const std::string relative = joined(parts, 0, count);
    const int fd = openBeneath(root, relative);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return fd;
    return walkBeneath(
        root, std::vector<std::string>(parts.begin(), parts.begin() + static_cast<long>(count)));
}

} // namespace

Confinement::Confinement(const std::string& folder, LinksBeneath links) {
    std::string text = folder;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    UniqueFd fd(::open(text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (text.size() < 2 || !fd || ::fstat(fd.get(), &st) != 0)
        return;
    auto root = std::make_shared<Root>();
    root->folder = text;
    root->fd = std::move(fd);
    root->links = links;
    root->device = st.st_dev;
    root->inode = st.st_ino;
    root_ = root;
    std::unique_lock lock(registryMutex);
    registry.push_back(root_);
    ++registered;
}

Confinement::~Confinement() {
    if (!root_)
        return;
    std::unique_lock lock(registryMutex);
    registry.erase(std::find(registry.begin(), registry.end(), root_));
    --registered;
}

std::uint64_t Confinement::device() const {
    return root_ ? root_->device : 0;
}

std::uint64_t Confinement::inode() const {
    return root_ ? root_->inode : 0;
}

Reached::Reached(const std::string& path, ReachFor use) : given_(&path), use_(use) {
    reach(path);
    noteChange();
}

void Reached::reach(const std::string& path) {
    if (registered.load(std::memory_order_relaxed) == 0)
        return;
    root_ = rootCovering(path);
    if (!root_)
        return;
    const auto owner = forkOwnerPath(path);
    const std::string item = owner.value_or(path);
    const std::string suffix = path.substr(item.size());
    const std::string relative = item.substr(std::min(item.size(), root_->folder.size() + 1));
    if (reachQuickly(relative, suffix))
        return;
    auto parts = componentsOf(relative);
    if (parts.empty()) {
        root_.reset();
        return;
    }
    // A last "." or ".." names a folder on the way, not an item of its own.
    const bool folderItself = parts.back() == "." || parts.back() == "..";
    const std::size_t folders = folderItself ? parts.size() : parts.size() - 1;
    // Folders still to be made are named below the last one that exists, which is reached
    // beneath the root; what stands where the first missing one would go must be nothing.
    std::size_t existing = folders;
    int fd = folders == 0 ? root_->fd.get() : reachFolder(*root_, parts, folders);
    while (fd < 0 && errno == ENOENT && existing > 0) {
        --existing;
        if (parts[existing] == "." || parts[existing] == "..")
            break;
        fd = existing == 0 ? root_->fd.get() : reachFolder(*root_, parts, existing);
    }
    if (fd >= 0 && fd != root_->fd.get())
        folder_.reset(fd);
    if (fd >= 0 && existing < folders) {
        struct stat st {};
        if (::fstatat(fd, parts[existing].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            fd = -1;
            errno = S_ISLNK(st.st_mode) ? EXDEV : ENOTDIR;
        }
    }
    if (fd < 0) {
        ok_ = false;
        error_ = errno;
        return;
    }
    at_ = fd;
    for (std::size_t i = existing; i < parts.size(); ++i)
        tail_ += (tail_.empty() ? "" : "/") + parts[i];
    if (tail_.empty())
        tail_ = ".";
    tail_ += suffix;
    if (!procUsable())
        return; // checked, then named by its text: the best a system without /proc allows
    own_ = procPath(fd) + "/" + tail_;
}

/// The usual case in one openat2: a plain name in a folder that exists.
bool Reached::reachQuickly(const std::string& relative, const std::string& suffix) {
    const std::size_t slash = relative.rfind('/');
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    // A last "." after a folder names that folder, which is reached as the others are.
    if (name.empty() || (name == "." && slash == std::string::npos) || name == ".." ||
        relative.find("//") != std::string::npos)
        return false;
    int fd = root_->fd.get();
    if (slash != std::string::npos) {
        held_ = heldFolder(*root_, relative.substr(0, slash));
        if (!held_)
            return false; // missing folders, a kernel without openat2, or a refusal: the long way
        fd = held_->fd.get();
    }
    at_ = fd;
    tail_ = name + suffix;
    if (procUsable())
        own_ = procPath(fd) + "/" + tail_;
    return true;
}

Reached::~Reached() {
    if (forgets_)
        root_->forget();
}

/// Whether the change to be made may take away a folder or a link that a way leads through:
/// anything but a regular file, or a name not there, may.
void Reached::noteChange() {
    if (use_ == ReachFor::Use || !root_ || root_->links != LinksBeneath::Inside)
        return;
    forgets_ = true;
    if (use_ != ReachFor::NameChange || !ok_)
        return;
    const int saved = errno;
    struct stat st {};
    if (::fstatat(at_, name(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        forgets_ = !S_ISREG(st.st_mode);
    else
        forgets_ = errno != ENOENT;
    errno = saved;
}

void forgetReachedFolders() {
    std::shared_lock lock(registryMutex);
    for (const auto& root : registry)
        if (root->links == LinksBeneath::Inside)
            root->forget();
}

bool leadsOutOfConfinement(const std::string& path) {
    const Reached reached(path);
    return !reached && (reached.error() == EXDEV || reached.error() == ELOOP);
}

std::optional<LinksBeneath> linksBeneath(const std::string& path) {
    const auto root = rootCovering(path);
    return root ? std::optional(root->links) : std::nullopt;
}

std::optional<std::string> resolvedItemPath(const std::string& path) {
    const Reached reached(path);
    if (!reached)
        return std::nullopt;
    const std::string& at = reached.path();
    const std::string prefix = "/proc/self/fd/";
    if (!at.starts_with(prefix))
        return path;
    const std::size_t slash = at.find('/', prefix.size());
    const std::string fdText = at.substr(0, slash);
    char folder[PATH_MAX];
    const ssize_t n = ::readlink(fdText.c_str(), folder, sizeof folder - 1);
    if (n <= 0)
        return std::nullopt;
    std::string real(folder, static_cast<std::size_t>(n));
    if (slash != std::string::npos)
        real += at.substr(slash);
    return real;
}

} // namespace korvun::platform

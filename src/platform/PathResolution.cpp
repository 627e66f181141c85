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

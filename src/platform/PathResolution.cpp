#include "platform/PathResolution.h"

#include <climits>
#include <cstdlib>

namespace korvun::platform {

std::optional<std::string> resolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr)
        return std::nullopt;
    return std::string(resolved);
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

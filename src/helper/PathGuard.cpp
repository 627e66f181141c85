#include "helper/PathGuard.h"

#include <algorithm>

namespace korvun::helper {
namespace {

constexpr std::size_t kMaxScopePaths = 100000;
constexpr char kSidecarPrefix[] = "._";

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

/// "//" and "/./" collapsed; nullopt for a relative path or one that climbs with "..".
std::optional<std::string> lexicalForm(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    std::string normal;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component == "..")
            return std::nullopt;
        if (!component.empty() && component != ".")
            normal += "/" + component;
    }
    return normal.empty() ? "/" : normal;
}

/// How many components a canonical path has: "/" 0, "/usr" 1.
std::size_t depthOf(const std::string& path) {
    return path == "/" ? 0 : std::count(path.begin(), path.end(), '/');
}

} // namespace

PathGuard::PathGuard(const std::string& target) {
    if (target.empty() || target.front() != '/')
        return;
    std::optional<std::string> canonicalTarget = platform::canonicalPath(target);
    if (!canonicalTarget || depthOf(*canonicalTarget) < 2)
        return;
    target_ = *canonicalTarget;
    folder_ = folderOf(target_);
}

std::optional<std::string> PathGuard::canonical(const std::string& path, std::string* error) const {
    if (path.empty() || path.front() != '/') {
        *error = "not an absolute path";
        return std::nullopt;
    }
    std::optional<std::string> canonicalPath = platform::canonicalPath(path);
    if (!canonicalPath)
        *error = "the path cannot be resolved";
    return canonicalPath;
}

bool PathGuard::mayRepair(const std::string& path) const {
    if (platform::isWithin(path, target_))
        return true;
    // The sidecar beside an item holds its fork and changes hands with it.
    const std::string name = nameOf(path);
    if (name.rfind(kSidecarPrefix, 0) != 0 || name.size() <= 2)
        return false;
    return platform::isWithin(folderOf(path) + "/" + name.substr(2), target_);
}

bool PathGuard::declareRepair(const std::string& path, std::string* error) {
    if (fixed_ || repair_.size() >= kMaxScopePaths) {
        *error = fixed_ ? "the scope is fixed" : "too many paths";
        return false;
    }
    std::optional<std::string> canonicalPath = canonical(path, error);
    if (!canonicalPath)
        return false;
    if (!mayRepair(*canonicalPath)) {
        *error = "outside the item being repaired";
        return false;
    }
    repair_.push_back(*canonicalPath);
    return true;
}

bool PathGuard::declareRestore(const std::string& path, std::string* error) {
    if (fixed_ || restore_.size() >= kMaxScopePaths) {
        *error = fixed_ ? "the scope is fixed" : "too many paths";
        return false;
    }
    std::optional<std::string> normal = lexicalForm(path);
    if (!normal) {
        *error = "not an absolute path without \"..\"";
        return false;
    }
    restore_.insert(*normal);
    return true;
}

std::optional<std::string> PathGuard::checkRepair(const std::string& path,
                                                  std::string* error) const {
    std::optional<std::string> canonicalPath = canonical(path, error);
    if (!canonicalPath)
        return std::nullopt;
    for (const std::string& repaired : repair_) {
        if (platform::isWithin(*canonicalPath, repaired))
            return canonicalPath;
    }
    *error = "not among the items the user agreed to repair";
    return std::nullopt;
}

std::optional<std::string> PathGuard::checkRestore(const std::string& path,
                                                   std::string* error) const {
    const std::optional<std::string> normal = lexicalForm(path);
    if (!normal || restore_.count(*normal) == 0) {
        *error = "not a file the run writes";
        return std::nullopt;
    }
    // Named as declared, it must still lead where it says: no link on the way out.
    std::optional<std::string> canonicalPath = canonical(path, error);
    if (!canonicalPath)
        return std::nullopt;
    if (!platform::isWithin(*canonicalPath, folder_) || *canonicalPath == folder_) {
        *error = "outside the folder of the item being patched";
        return std::nullopt;
    }
    return canonicalPath;
}

} // namespace korvun::helper

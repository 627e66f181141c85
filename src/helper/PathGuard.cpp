#include "helper/PathGuard.h"

#include <algorithm>
#include <sys/stat.h>

namespace korvun::helper {
namespace {

constexpr std::size_t kMaxAllowedPaths = 100000;

} // namespace

PathGuard::PathGuard(const std::string& scope) {
    if (scope.empty() || scope.front() != '/')
        return;
    std::optional<std::string> resolved = platform::resolvedPath(scope);
    struct stat info {};
    if (!resolved || ::stat(resolved->c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    scope_ = *resolved;
}

std::optional<std::string> PathGuard::insideScope(const std::string& path,
                                                  std::string* error) const {
    if (path.empty() || path.front() != '/') {
        *error = "not an absolute path";
        return std::nullopt;
    }
    std::optional<std::string> canonical = platform::canonicalPath(path);
    if (!canonical) {
        *error = "the path cannot be resolved";
        return std::nullopt;
    }
    if (!platform::isWithin(*canonical, scope_) || *canonical == scope_) {
        *error = "outside the folder of the run";
        return std::nullopt;
    }
    return canonical;
}

bool PathGuard::allow(const std::string& path, std::string* error) {
    std::optional<std::string> canonical = insideScope(path, error);
    if (!canonical)
        return false;
    if (std::find(allowed_.begin(), allowed_.end(), *canonical) != allowed_.end())
        return true;
    if (allowed_.size() >= kMaxAllowedPaths) {
        *error = "too many allowed paths";
        return false;
    }
    allowed_.push_back(*canonical);
    return true;
}

std::optional<std::string> PathGuard::check(const std::string& path, std::string* error) const {
    std::optional<std::string> canonical = insideScope(path, error);
    if (!canonical)
        return std::nullopt;
    for (const std::string& allowed : allowed_) {
        if (platform::isWithin(*canonical, allowed))
            return canonical;
    }
    *error = "not allowed";
    return std::nullopt;
}

} // namespace korvun::helper

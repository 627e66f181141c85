#pragma once
// Which paths the helper may touch. A path is judged by its canonical form (its folder
// resolved, its last component kept as it stands, since that one is never followed).
#include "platform/PathResolution.h"

#include <optional>
#include <string>
#include <vector>

namespace korvun::helper {

/// The run's folder, fixed at start, and the paths allowed inside it.
class PathGuard {
  public:
    /// scope: an absolute folder, resolved fully; !valid() when it is not one.
    explicit PathGuard(const std::string& scope);
    bool valid() const { return !scope_.empty(); }
    const std::string& scope() const { return scope_; }

    /// Adds a path inside the scope; false (and *error) otherwise.
    bool allow(const std::string& path, std::string* error);
    /// The canonical form of a path that equals or lies below an allowed path; nullopt (and
    /// *error) otherwise.
    std::optional<std::string> check(const std::string& path, std::string* error) const;

  private:
    std::optional<std::string> insideScope(const std::string& path, std::string* error) const;

    std::string scope_;
    std::vector<std::string> allowed_;
};

} // namespace korvun::helper

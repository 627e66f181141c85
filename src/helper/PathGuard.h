#pragma once
// Which paths the helper may touch: its scope, fixed before it answers its first request. A
// path is judged by its canonical form (its folder resolved, its last component kept as it
// stands, since that one is never followed).
#include "platform/PathResolution.h"

#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korvun::helper {

class PathGuard {
  public:
    /// target: the item the user chose, absolute. !valid() when it cannot be resolved or is
    /// "/" or a folder right below it (/usr, /home): no run repairs those.
    explicit PathGuard(const std::string& target);
    bool valid() const { return !target_.empty(); }
    const std::string& target() const { return target_; }

    /// Declarations, accepted until fix(): a path to repair must be the target, lie below it,
    /// or be the sidecar of one that does; a file to restore must be absolute, and is allowed
    /// only where it resolves inside the target's folder. False (and *error) for one that is
    /// left out.
    bool declareRepair(const std::string& path, std::string* error);
    bool declareRestore(const std::string& path, std::string* error);
    /// From now on nothing is added.
    void fix() { fixed_ = true; }
    bool fixed() const { return fixed_; }

    /// The canonical form of a path that equals or lies below a path to repair; nullopt (and
    /// *error) otherwise.
    std::optional<std::string> checkRepair(const std::string& path, std::string* error) const;
    /// The canonical form of a path that is exactly one of the files to restore.
    std::optional<std::string> checkRestore(const std::string& path, std::string* error) const;

  private:
    std::optional<std::string> canonical(const std::string& path, std::string* error) const;
    bool mayRepair(const std::string& canonicalPath) const;

    std::string target_;
    std::string folder_; ///< the target's folder, resolved
    bool fixed_ = false;
    std::vector<std::string> repair_;
    /// As declared, in lexical normal form: such a file's folder may not exist before the run
    /// has renamed the item, so it is resolved when it is asked about.
    std::set<std::string> restore_;
};

} // namespace korvun::helper

#pragma once
// The file unlocker: decides which paths the user can already use, repairs on the spot those
// the user owns, and repairs the rest with administrator rights. It keeps the repair list
// between the survey and the repair, the owner each path had before any repair, and the
// authorization that attribute restoration uses again.
#include "platform/FileSystem.h"
#include "platform/PrivilegedHelper.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace korvun {

/// What a survey asks of each path.
enum class Access { Read, Write };

using Authorization = std::shared_ptr<platform::PrivilegedHelper>;

/// The item and, when it has one, its sidecar "._NAME", which holds its fork and Finder
/// information and so changes hands with it.
std::vector<std::string> itemWithSidecar(const std::string& path);

/// Where an unlocker obtains administrator rights when it has none: a launcher, and the
/// helper's scope but for the repair list, which the repair adds.
struct AuthorizationSource {
    std::shared_ptr<platform::PrivilegedLauncher> launcher;
    platform::HelperScope scope;
    /// Called before an item is repaired on the spot (its mode or lock changed): the run's
    /// journal notes what it was. false: the item is left as it is.
    std::function<bool(const std::string&)> beforeRepair;
};

class FileUnlocker {
  public:
    /// Without authorization; the repair obtains one from the given source (none: every path
    /// of a repair stays unrepaired).
    explicit FileUnlocker(AuthorizationSource source = {});
    /// Holding an authorization already.
    explicit FileUnlocker(Authorization authorization, AuthorizationSource source = {});

    /// Whether the user may read or write the path.
    bool hasAccess(const std::string& path, Access access) const;
    /// The survey: the paths that need administrator rights (the repair list), in the given
    /// order. A new survey starts a new owner record.
    std::vector<std::string> survey(const std::vector<std::string>& paths, Access access);
    /// The administrator repair of the last survey's repair list: the paths that could not be
    /// repaired, in its order.
    std::vector<std::string> repairAsAdministrator();
    const std::vector<std::string>& repairList() const { return repairList_; }

    /// Clears the locked flag with the user's own rights; true when it is clear now.
    bool clearLockedFlag(const std::string& path) const;
    /// Clears the lock and gives the owner read, write and execute, on the path and, for a
    /// folder, on everything below it; the result is that of the path itself.
    bool giveOwnerFullRights(const std::string& path,
                             const platform::FileAttributes& oldAttributes) const;

    /// Path as surveyed -> "owner:group" before any repair, or kCurrentUserOwnerText.
    const std::map<std::string, std::string>& ownerRecord() const { return ownerRecord_; }
    const Authorization& authorization() const { return authorization_; }
    /// The helper is no longer needed: it ends once nobody else holds it.
    void releaseAuthorization() { authorization_.reset(); }

  private:
    /// What a survey decides a path by: whether the user may use it, and its owner and mode.
    struct Look {
        bool access = false;
        std::optional<platform::FileAttributes> rights;
    };
    Look lookAt(const std::string& path, Access access) const;
    /// Every path looked at once, side by side.
    std::unordered_map<std::string, Look> lookAtAll(const std::vector<std::string>& paths,
                                                    Access access) const;

    bool treatItem(const std::string& path, const platform::FileAttributes& attributes) const;
    void treatBelow(const std::string& folder, int depth) const;
    std::string ownerRecordText(const std::optional<platform::FileAttributes>& attributes,
                                uid_t uid) const;

    /// Clears the locked flag, then gives the path to the running user, both recursively and
    /// through the authorization.
    bool unlockAndTakeAsAdministrator(const std::string& path) const;

    Authorization authorization_;
    AuthorizationSource source_;
    std::vector<std::string> repairList_;
    std::map<std::string, std::string> ownerRecord_;
};

} // namespace korvun

#pragma once
// The file unlocker's worker: decides which paths the user can already use, repairs on the
// spot those the user owns, and repairs the rest with administrator rights. It keeps the
// owner each path had before any repair.
#include "platform/FileSystem.h"
#include "platform/PrivilegedHelper.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korvun {

/// The check codes of a survey.
inline constexpr int kCheckRead = 1;
inline constexpr int kCheckWrite = 2;

using Authorization = std::shared_ptr<platform::PrivilegedHelper>;

/// The item and, when it has one, its sidecar "._NAME", which holds its fork and Finder
/// information and so changes hands with it.
std::vector<std::string> itemWithSidecar(const std::string& path);

/// Where a worker obtains administrator rights when it has none: a launcher, and the folder
/// of the run that the helper is confined to.
struct AuthorizationSource {
    std::shared_ptr<platform::PrivilegedLauncher> launcher;
    std::string scope;
    /// Called before an item is repaired on the spot (its mode or lock changed): the run's
    /// journal notes what it was. false: the item is left as it is.
    std::function<bool(const std::string&)> beforeRepair;
};

class NSFileUnlock {
  public:
    explicit NSFileUnlock(Authorization authorization, AuthorizationSource source = {});

    /// Whether the user may read (code 1) or write (any other code) the path.
    bool verifyThatFile(const std::string& path, int code) const;
    /// The survey: the paths that need administrator rights, in the given order.
    std::vector<std::string> verifyArray(const std::vector<std::string>& paths, int code);
    /// The administrator repair: the paths that could not be repaired, in the given order.
    std::vector<std::string> changeRightArray(const std::vector<std::string>& paths);

    /// Clears the locked flag with the user's own rights; true when it is clear now.
    bool unlockFile(const std::string& path) const;
    /// Gives the path to the running user, recursively, through the authorization.
    bool executeChown(const std::string& path, const Authorization& authorization) const;
    /// Clears the locked flag recursively through the authorization.
    bool unlockRootFile(const std::string& path, const Authorization& authorization) const;
    bool unlockRootFileAndExecuteChown(const std::string& path,
                                       const Authorization& authorization) const;
    /// The running user's numeric id.
    uid_t launchID() const;
    /// Clears the lock and gives the owner read, write and execute, on the path and, for a
    /// folder, on everything below it; the result is that of the path itself.
    bool changePosixPermissions(const std::string& path,
                                const platform::FileAttributes& oldAttributes) const;

    /// Path as surveyed -> "owner:group" before any repair, or kCurrentUserOwnerText.
    const std::map<std::string, std::string>& permissionsOfFiles() const {
        return permissionsOfFiles_;
    }
    const Authorization& authorizationRef() const { return mAuthorizationRef_; }

  private:
    bool treatItem(const std::string& path, const platform::FileAttributes& attributes) const;
    void treatBelow(const std::string& folder, int depth) const;
    std::string ownerRecordText(const std::optional<platform::FileAttributes>& attributes,
                                uid_t uid) const;

    Authorization mAuthorizationRef_;
    AuthorizationSource source_;
    std::map<std::string, std::string> permissionsOfFiles_;
};

} // namespace korvun

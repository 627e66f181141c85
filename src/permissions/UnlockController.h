#pragma once
// The file unlocker as its callers see it: one worker per survey, the repair list kept between
// the survey and the repair, and the authorization that attribute restoration uses again.
#include "permissions/FileUnlocker.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvun {

class UnlockController {
  public:
    /// Without authorization; the repair obtains one from the given source (none: every path
    /// of a repair stays unrepaired).
    explicit UnlockController(AuthorizationSource source = {});
    /// Holding an authorization already.
    explicit UnlockController(Authorization authorization, AuthorizationSource source = {});

    /// The survey: the repair list.
    std::vector<std::string> launchPermissionsSolver(Access access,
                                                     const std::vector<std::string>& files);
    /// Repairs the stored repair list with administrator rights (the argument is not
    /// consulted); the paths that could not be repaired.
    std::vector<std::string> changeRightArray(const std::vector<std::string>& files);

    /// The last worker's owner record (empty before a survey).
    const std::map<std::string, std::string>& permissionsOfFiles() const;
    /// The shared authorization, or nullptr before a repair obtained one.
    const Authorization& authorizationRef() const { return mAuthorizationRef_; }

  private:
    std::vector<std::string> filesThatNeedToChangePermissions_;
    std::unique_ptr<FileUnlocker> defaultUnlocker_;
    Authorization mAuthorizationRef_;
    AuthorizationSource source_;
};

} // namespace korvun

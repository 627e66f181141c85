#include "permissions/UnlockController.h"

namespace korvun {

UnlockController::UnlockController(AuthorizationSource source) : source_(std::move(source)) {}

UnlockController::UnlockController(Authorization authorization, AuthorizationSource source)
    : mAuthorizationRef_(std::move(authorization)), source_(std::move(source)) {}

std::vector<std::string>
UnlockController::launchPermissionsSolver(Access access, const std::vector<std::string>& files) {
    defaultUnlocker_ = std::make_unique<FileUnlocker>(mAuthorizationRef_, source_);
    filesThatNeedToChangePermissions_ = defaultUnlocker_->survey(files, access);
    return filesThatNeedToChangePermissions_;
}

std::vector<std::string> UnlockController::changeRightArray(const std::vector<std::string>&) {
    if (!defaultUnlocker_)
        return {};
    std::vector<std::string> unrepaired =
        defaultUnlocker_->repairAsAdministrator(filesThatNeedToChangePermissions_);
    if (defaultUnlocker_->authorization())
        mAuthorizationRef_ = defaultUnlocker_->authorization();
    return unrepaired;
}

const std::map<std::string, std::string>& UnlockController::permissionsOfFiles() const {
    static const std::map<std::string, std::string> kNone;
    return defaultUnlocker_ ? defaultUnlocker_->ownerRecord() : kNone;
}

} // namespace korvun

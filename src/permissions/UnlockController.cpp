#include "permissions/UnlockController.h"

namespace korvun {

UnlockController::UnlockController(AuthorizationSource source) : source_(std::move(source)) {}

UnlockController::UnlockController(Authorization authorization, AuthorizationSource source)
    : mAuthorizationRef_(std::move(authorization)), source_(std::move(source)) {}

std::optional<std::vector<std::string>>
UnlockController::launchPermissionsSolver(int code, const std::vector<std::string>& files) {
    if (code != kCheckRead && code != kCheckWrite)
        return std::nullopt;
    defaultUnlocker_ = std::make_unique<NSFileUnlock>(mAuthorizationRef_, source_);
    filesThatNeedToChangePermissions_ = defaultUnlocker_->verifyArray(files, code);
    return filesThatNeedToChangePermissions_;
}

std::vector<std::string> UnlockController::changeRightArray(const std::vector<std::string>&) {
    if (!defaultUnlocker_)
        return {};
    std::vector<std::string> unrepaired =
        defaultUnlocker_->changeRightArray(filesThatNeedToChangePermissions_);
    if (defaultUnlocker_->authorizationRef())
        mAuthorizationRef_ = defaultUnlocker_->authorizationRef();
    return unrepaired;
}

const std::map<std::string, std::string>& UnlockController::permissionsOfFiles() const {
    static const std::map<std::string, std::string> kNone;
    return defaultUnlocker_ ? defaultUnlocker_->permissionsOfFiles() : kNone;
}

} // namespace korvun

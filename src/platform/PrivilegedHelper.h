#pragma once
// Administrator rights: one running korvun-helper, reached over a pair of pipes. Each request
// waits for the helper's reply. The helper acts only on its scope, given when it starts: the
// items the user agreed to repair, and the files whose owner the run restores.
#include "platform/HelperProtocol.h"
#include "platform/PathResolution.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korvun::platform {

/// What a helper may act on, fixed when it starts.
struct HelperScope {
    std::string target;               ///< the item being patched: named in the prompt
    std::vector<std::string> repair;  ///< repaired, with everything below each
    std::vector<std::string> restore; ///< files (written by the run) whose owner it may set
};

/// An authorization: a helper that answers requests. Closing it ends the helper.
class PrivilegedHelper {
  public:
    virtual ~PrivilegedHelper() = default;

    /// Sends one request and waits for its reply.
    virtual HelperReply send(const HelperRequest& request) = 0;

    // The helper is given the item as the run reaches it (see Confinement), which it walks
    // again without following any link.

    /// owner is "user:group" (names or numeric ids); the helper gives a repaired item to the
    /// user who started it, and to nobody else.
    bool changeOwner(const std::string& owner, const std::string& path) {
        return request(HelperOperation::ChangeOwner, owner, path);
    }
    bool clearImmutable(const std::string& path) {
        return request(HelperOperation::ClearImmutable, {}, path);
    }
    bool giveOwnerFullRights(const std::string& path) {
        return request(HelperOperation::GiveOwnerFullRights, {}, path);
    }
    /// The owner attribute restoration records for one file of the restore scope.
    bool restoreOwner(const std::string& owner, const std::string& path) {
        return request(HelperOperation::RestoreOwner, owner, path);
    }

  private:
    bool request(HelperOperation operation, const std::string& argument, const std::string& path) {
        const auto reached = resolvedItemPath(path);
        return reached && send({operation, argument, *reached}).ok;
    }
};

/// Obtains authorizations. Tests inject their own.
class PrivilegedLauncher {
  public:
    virtual ~PrivilegedLauncher() = default;
    /// Starts a helper confined to scope, asking for an administrator's credential where
    /// needed; nullptr when that is refused or impossible.
    virtual std::shared_ptr<PrivilegedHelper> launch(const HelperScope& scope) = 0;
    /// Why the last launch gave no helper, in words for the user; empty when it gave one.
    virtual std::string lastFailure() const { return {}; }
};

/// The system's launcher: the helper directly when the program runs as root, else through
/// pkexec (polkit's own prompt, which names the target).
std::shared_ptr<PrivilegedLauncher> systemPrivilegedLauncher();
/// As systemPrivilegedLauncher, with another program in pkexec's place and a given helper
/// (tests).
std::shared_ptr<PrivilegedLauncher> privilegedLauncherThrough(std::string pkexec,
                                                              std::string helper);

/// korvun-helper beside the executable, else in ../libexec/korvun; empty when neither exists.
std::string helperExecutablePath();

/// Starts argv[0] with the given arguments as a helper, sends it the scope's paths and waits
/// for its ready line; nullptr (and *error) when it does not come.
std::shared_ptr<PrivilegedHelper> startHelperProcess(const std::vector<std::string>& argv,
                                                     const HelperScope& scope, std::string* error);

} // namespace korvun::platform

// The system's way to administrator rights: korvun-helper, through pkexec unless the program
// already runs as root.
#include "platform/DevLog.h"
#include "platform/PathResolution.h"
#include "platform/PrivilegedHelper.h"
#include "platform/System.h"

#include <unistd.h>

namespace korvun::platform {
namespace {

constexpr const char* kPkexec = "/usr/bin/pkexec";

class SystemLauncher final : public PrivilegedLauncher {
  public:
    SystemLauncher(std::string pkexec, std::string helper)
        : pkexec_(std::move(pkexec)), helper_(std::move(helper)) {}

    std::shared_ptr<PrivilegedHelper> launch(const HelperScope& scope) override {
        failure_.clear();
        const std::string helper = helper_.empty() ? helperExecutablePath() : helper_;
        if (helper.empty())
            return fail("korvun-helper not found");
        std::vector<std::string> argv;
        if (::geteuid() != 0) {
            if (::access(pkexec_.c_str(), X_OK) != 0)
                return fail("pkexec not found: administrator rights cannot be obtained");
            argv.push_back(pkexec_);
        }
        // The target on the command line is what polkit's prompt shows.
        argv.push_back(helper);
        argv.push_back(scope.target);
        std::string error;
        auto started = startHelperProcess(argv, scope, &error);
        if (!started)
            return fail("no administrator rights: " + error, error);
        return started;
    }

    std::string lastFailure() const override { return failure_; }

  private:
    /// The developer log's line, and the reason the user is told (the line itself unless given).
    std::shared_ptr<PrivilegedHelper> fail(const std::string& line, std::string reason = {}) {
        devLog(line);
        failure_ = reason.empty() ? line : std::move(reason);
        return nullptr;
    }

    std::string pkexec_;
    std::string helper_;
    std::string failure_;
};

bool isExecutableFile(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::shared_ptr<PrivilegedLauncher> systemPrivilegedLauncher() {
    return std::make_shared<SystemLauncher>(kPkexec, "");
}

std::shared_ptr<PrivilegedLauncher> privilegedLauncherThrough(std::string pkexec,
                                                              std::string helper) {
    return std::make_shared<SystemLauncher>(std::move(pkexec), std::move(helper));
}

std::string helperExecutablePath() {
    std::string executable = executablePath();
    std::size_t slash = executable.rfind('/');
    if (slash == std::string::npos)
        return {};
    const std::string folder = executable.substr(0, slash);
    for (const std::string& candidate :
         {folder + "/korvun-helper", folder + "/../libexec/korvun/korvun-helper"}) {
        // pkexec matches the policy's exec.path against the exact text it is given.
        if (isExecutableFile(candidate))
            return resolvedPath(candidate).value_or(candidate);
    }
    return {};
}

} // namespace korvun::platform

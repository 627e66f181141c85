#include "scripts/ScriptChild.h"

#include "platform/DevLog.h"
#include "platform/Landlock.h"
#include "platform/PathResolution.h"
#include "platform/SupervisedProcess.h"
#include "platform/System.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace korvun {
namespace {

/// A script's output in the developer log is bounded, whatever it prints.
constexpr std::size_t kMaxLoggedLines = 200;

std::string durationText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0)
        return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

ScriptOutcome outcomeOf(const platform::SupervisedResult& result, const std::string& report,
                        std::chrono::milliseconds wallClock) {
    if (!result.started)
        return {ScriptStatus::Unreadable, "korvun-script cannot be started: " + result.error};
    if (result.timedOut)
        return {ScriptStatus::TimedOut,
                "stopped after running longer than " + durationText(wallClock)};
    if (result.signal != 0) {
        return {ScriptStatus::Crashed, std::string("ended by signal ") +
                                           std::to_string(result.signal) + " (" +
                                           ::strsignal(result.signal) + ")"};
    }
    if (result.exitStatus == 0)
        return {ScriptStatus::Ok, {}};
    const int code = result.exitStatus - kScriptStatusBase;
    if (code > int(ScriptStatus::Ok) && code <= int(ScriptStatus::Crashed))
        return {static_cast<ScriptStatus>(code), report};
    if (result.exitStatus == kScriptCannotBeConfined)
        return {ScriptStatus::Failed, "not run: it cannot be confined: " + report};
    return {ScriptStatus::Failed, "korvun-script exited with status " +
                                      std::to_string(result.exitStatus) +
                                      (report.empty() ? "" : ": " + report)};
}

} // namespace

std::string scriptChildExecutablePath() {
    const std::string executable = platform::executablePath();
    const std::size_t slash = executable.rfind('/');
    if (slash == std::string::npos)
        return {};
    const std::string folder = executable.substr(0, slash);
    for (const std::string& candidate :
         {folder + "/korvun-script", folder + "/../libexec/korvun/korvun-script"}) {
        if (::access(candidate.c_str(), X_OK) == 0)
            return platform::resolvedPath(candidate).value_or(candidate);
    }
    return {};
}

ScriptOutcome runScriptInChild(const ScriptChildSettings& settings, const std::string& name,
                               const std::string& scriptFile, const std::string& path,
                               const std::string& packageFolder) {
    platform::SupervisedSpec spec;
    spec.program = settings.program.empty() ? scriptChildExecutablePath() : settings.program;
    if (spec.program.empty())
        return {ScriptStatus::Unreadable, "korvun-script not found"};
    if (platform::landlockAbi() == 0) {
        platform::devLog("Script " + name +
                         " runs unconfined: this kernel has no Landlock (its other limits hold)");
    }
    spec.args = {scriptFile, path, packageFolder};
    spec.wallClock = settings.wallClock;
    std::string report;
    std::size_t logged = 0;
    spec.onLine = [&](const std::string& line, bool fromError) {
        if (fromError && line.rfind(kScriptReportPrefix, 0) == 0) {
            report = line.substr(std::strlen(kScriptReportPrefix));
            return;
        }
        if (++logged <= kMaxLoggedLines)
            platform::devLog("Script " + name + ": " + line);
        else if (logged == kMaxLoggedLines + 1)
            platform::devLog("Script " + name + ": (further output left out)");
    };
    return outcomeOf(platform::runSupervised(spec), report, settings.wallClock);
}

} // namespace korvun

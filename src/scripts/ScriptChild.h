#pragma once
// Runs one package script in korvun-script, a child process of its own: confined to the item
// being patched (read-write) and the package and system folders (read-only), with rlimits, and
// killed with everything it started when it outlives its wall clock. Nothing the program holds
// open reaches it; what it writes goes to the developer log.
#include "scripts/ScriptRunner.h"

#include <chrono>
#include <string>

namespace korvun {

inline constexpr std::chrono::milliseconds kScriptWallClock{30000};

/// How korvun-script ends, by exit status: 0 when the script ran, 10 + the ScriptStatus of a
/// failure, kScriptCannotBeConfined when Landlock refused to restrict it. Its report on a
/// failure is its last standard error line that begins with kScriptReportPrefix.
inline constexpr int kScriptStatusBase = 10;
inline constexpr int kScriptCannotBeConfined = 70;
inline constexpr char kScriptReportPrefix[] = "korvun-script: ";

struct ScriptChildSettings {
    /// korvun-script; empty: beside the running program, else in ../libexec/korvun.
    std::string program;
    std::chrono::milliseconds wallClock = kScriptWallClock;
};

struct ScriptOutcome {
    ScriptStatus status = ScriptStatus::Ok;
    std::string text; ///< what went wrong, when status is not Ok
};

/// korvun-script beside the running program, else in ../libexec/korvun; empty when neither.
std::string scriptChildExecutablePath();

/// Runs the handler of scriptFile with path. path is the one tree the script may change;
/// packageFolder, which holds the script, it may read. name labels its output in the log.
ScriptOutcome runScriptInChild(const ScriptChildSettings& settings, const std::string& name,
                               const std::string& scriptFile, const std::string& path,
                               const std::string& packageFolder);

} // namespace korvun

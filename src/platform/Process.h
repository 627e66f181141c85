#pragma once
// Child processes: posix_spawn with an argument vector, never a shell. Every child runs in a
// new session with standard input at end of file, so no tool can wait for an answer; the
// caller blocks in waitpid.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvun::platform {

struct ProcessSpec {
    std::string program;           ///< absolute path of the executable
    std::vector<std::string> args; ///< arguments after argv[0]
    /// Variables added to (or replacing those of) the program's own environment.
    std::vector<std::pair<std::string, std::string>> environment;
    bool captureOutput = false;        ///< collect standard output
    bool mergeErrorIntoOutput = false; ///< standard error joins standard output
    bool discardOutput = false;        ///< standard output (and error, if merged) to /dev/null
};

struct ProcessResult {
    bool started = false; ///< false: the program could not be started (error tells why)
    int exitStatus = -1;  ///< exit status when it exited normally
    int signal = 0;       ///< the signal that ended it, else 0
    std::string output;   ///< collected standard output when captureOutput
    std::string error;    ///< why it could not be started
    bool succeeded() const { return started && signal == 0 && exitStatus == 0; }
};

/// Runs the program to its end.
ProcessResult runProcess(const ProcessSpec& spec);

} // namespace korvun::platform

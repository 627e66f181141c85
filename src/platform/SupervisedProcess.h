#pragma once
// A child process that may not be trusted to end: started with posix_spawn in a session of its
// own, with standard input at end of file, its output read line by line as it comes, and its
// whole process group killed when it outlives its wall clock. Nothing but the three standard
// streams reaches it.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace korvun::platform {

struct SupervisedSpec {
    std::string program; ///< absolute path of the executable
    std::vector<std::string> args;
    std::chrono::milliseconds wallClock{30000};
    /// Each line the child writes on standard output or standard error, without its line end
    /// (a line longer than kMaxSupervisedLine is cut into pieces of that length).
    std::function<void(const std::string& line, bool fromError)> onLine;
};

inline constexpr std::size_t kMaxSupervisedLine = 4096;

struct SupervisedResult {
    bool started = false;  ///< false: error tells why
    bool timedOut = false; ///< killed at the wall clock
    int exitStatus = -1;   ///< when it exited
    int signal = 0;        ///< the signal that ended it, else 0
    std::string error;
};

/// Runs the program to its end or to its wall clock, whichever comes first. When the child
/// ends, whatever it left running in its process group is killed too.
SupervisedResult runSupervised(const SupervisedSpec& spec);

} // namespace korvun::platform

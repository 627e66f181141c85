#include "platform/Process.h"

#include "platform/Spawn.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvun::platform {
namespace {

/// The program's environment with the spec's variables added or replaced.
std::vector<std::string> childEnvironment(const ProcessSpec& spec) {
    std::vector<std::string> entries;
    for (char** variable = environ; variable && *variable; ++variable) {
        const std::string entry = *variable;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : spec.environment)
            replaced = replaced || key == name;
        if (!replaced)
            entries.push_back(entry);
    }
    for (const auto& [key, value] : spec.environment)
        entries.push_back(key + "=" + value);
    return entries;
}

std::string describe(int error) {
    return std::strerror(error);
}

} // namespace

ProcessResult runProcess(const ProcessSpec& spec) {
    ProcessResult result;
    if (spec.program.empty()) {
        result.error = "no program given";
        return result;
    }
    detail::SpawnSetup setup;

    // A new session, the default signal dispositions (the parent may ignore SIGPIPE) and an
    // empty signal mask, so that the tool behaves as it would from a shell.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
        sigaddset(&defaults, sig);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setsigmask(&setup.attributes, &mask);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    UniquePipe output;
    if (spec.captureOutput) {
        if (!output.open()) {
            result.error = "cannot make a pipe: " + describe(errno);
            return result;
        }
        posix_spawn_file_actions_adddup2(&setup.actions, output.write.get(), STDOUT_FILENO);
    } else if (spec.discardOutput) {
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (spec.mergeErrorIntoOutput)
        posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
    // Nothing else the program holds open (the privileged helper's pipe above all) reaches the
    // tool, whether or not whoever opened it asked for close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    std::vector<std::string> argv{spec.program};
    argv.insert(argv.end(), spec.args.begin(), spec.args.end());
    std::vector<std::string> env = childEnvironment(spec);
    auto argvPointers = detail::pointers(argv);
    auto envPointers = detail::pointers(env);

    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, spec.program.c_str(), &setup.actions, &setup.attributes,
                                    argvPointers.data(), envPointers.data());
    output.write.reset(); // the child's end: the read below ends when the child's does
    if (error != 0) {
        result.error = spec.program + ": " + describe(error);
        return result;
    }
    result.started = true;

    if (output.read) {
        char buffer[1 << 16];
        for (;;) {
            ssize_t n = ::read(output.read.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            result.output.append(buffer, static_cast<size_t>(n));
        }
        output.read.reset();
    }

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        result.error = "cannot wait for " + spec.program + ": " + describe(errno);
        return result;
    }
    detail::noteEnding(status, result);
    return result;
}

} // namespace korvun::platform

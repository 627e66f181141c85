#include "platform/SupervisedProcess.h"

#include "platform/Spawn.h"
#include "platform/UniqueFd.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvun::platform {
namespace {

using Clock = std::chrono::steady_clock;

/// Only what a child needs to run programs and speak the user's language: no variable of the
/// user's session (tokens, agents' sockets) reaches a program that is not trusted.
std::vector<std::string> childEnvironment() {
    std::vector<std::string> entries{"PATH=/usr/local/bin:/usr/bin:/bin"};
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LC_CTYPE", "TZ", "ASAN_OPTIONS",
                             "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            entries.push_back(std::string(name) + "=" + value);
    }
    return entries;
}

/// One of the child's two output streams, cut into lines.
struct Stream {
    UniqueFd fd;
    bool fromError = false;
    std::string pending;

    void emit(const SupervisedSpec& spec, const std::string& line) const {
        if (spec.onLine)
            spec.onLine(line, fromError);
    }
    /// Reads what is there; false at end of file (or when nothing more can be read).
    bool read(const SupervisedSpec& spec) {
        char buffer[1 << 14];
        while (true) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return true;
            if (n <= 0)
                return false;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
                 start = end + 1)
                emit(spec, pending.substr(start, end - start));
            pending.erase(0, start);
            while (pending.size() >= kMaxSupervisedLine) {
                emit(spec, pending.substr(0, kMaxSupervisedLine));
                pending.erase(0, kMaxSupervisedLine);
            }
        }
    }
    void finish(const SupervisedSpec& spec) {
        if (fd) {
            read(spec);
            fd.reset();
        }
        if (!pending.empty())
            emit(spec, pending);
        pending.clear();
    }
};

struct Pipes {
    UniquePipe out;
    UniquePipe err;
    bool open() { return out.open() && err.open(); }
};

pid_t spawn(const SupervisedSpec& spec, const Pipes& pipes, std::string* error) {
    detail::SpawnSetup setup;
    posix_spawn_file_actions_t& actions = setup.actions;
    posix_spawnattr_t& attributes = setup.attributes;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipes.out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes.err.write.get(), STDERR_FILENO);
    // Whatever else the program holds open (the helper's pipe, the journal) stays here, even
    // where its opener forgot close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t defaults;
    sigfillset(&defaults);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &mask);
    // A session of its own makes the child the leader of a process group that holds all it
    // starts, so that one kill reaches them all.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv{spec.program};
    argv.insert(argv.end(), spec.args.begin(), spec.args.end());
    std::vector<std::string> env = childEnvironment();
    auto argvPointers = detail::pointers(argv);
    auto envPointers = detail::pointers(env);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attributes,
                                     argvPointers.data(), envPointers.data());
    if (failed != 0) {
        *error = spec.program + ": " + std::strerror(failed);
        return -1;
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

SupervisedResult runSupervised(const SupervisedSpec& spec) {
    SupervisedResult result;
    Pipes pipes;
    if (!pipes.open()) {
        result.error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return result;
    }
    const pid_t pid = spawn(spec, pipes, &result.error);
    // The child's ends: a stream ends when the child and all it started have let theirs go.
    pipes.out.write.reset();
    pipes.err.write.reset();
    if (pid < 0)
        return result;
    result.started = true;
    std::array<Stream, 2> streams{Stream{std::move(pipes.out.read), false, {}},
                                  Stream{std::move(pipes.err.read), true, {}}};
    for (const Stream& stream : streams)
        ::fcntl(stream.fd.get(), F_SETFL, ::fcntl(stream.fd.get(), F_GETFL) | O_NONBLOCK);
    // The pidfd tells when the child ends even while something it started holds its output.
    const UniqueFd pidfdHeld(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const int pidfd = pidfdHeld.get();

    const Clock::time_point deadline = Clock::now() + spec.wallClock;
    bool ended = false;
    while (!ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        std::array<pollfd, 3> fds{pollfd{streams[0].fd.get(), POLLIN, 0},
                                  pollfd{streams[1].fd.get(), POLLIN, 0}, pollfd{pidfd, POLLIN, 0}};
        // Without a pidfd the child's end is looked for at short intervals.
        const int timeout =
            static_cast<int>(pidfd >= 0 ? left.count() : std::min<long>(left.count(), 50));
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].fd && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) &&
                !streams[i].read(spec))
                streams[i].fd.reset();
        }
        if (pidfd >= 0) {
            ended = (fds[2].revents & POLLIN) != 0;
        } else {
            siginfo_t info{};
            ended =
                ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid;
        }
    }
    // The child is not reaped yet, so its group cannot have been given to anyone else.
    ::kill(-pid, SIGKILL);
    const int status = waitFor(pid);
    for (Stream& stream : streams)
        stream.finish(spec);
    detail::noteEnding(status, result);
    return result;
}

} // namespace korvun::platform

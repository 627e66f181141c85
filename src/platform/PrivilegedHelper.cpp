#include "platform/PrivilegedHelper.h"

#include "platform/FileIO.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvun::platform {
namespace {

constexpr std::size_t kMaxReplyLine = 4096;

/// Writes everything, with SIGPIPE held back so a helper that went away gives EPIPE here
/// instead of ending the program.
bool writeAll(int fd, const std::string& bytes) {
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;

    const bool ok = detail::writeAll(fd, bytes.data(), bytes.size());
    if (!ok && errno == EPIPE && !wasPending) {
        const timespec zero{};
        sigtimedwait(&pipeSignal, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

/// One line without its line end; nullopt at end of file or on a line too long to be a reply.
std::optional<std::string> readLine(int fd) {
    std::string line;
    char c = 0;
    while (true) {
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        if (c == '\n')
            return line;
        if (line.size() >= kMaxReplyLine)
            return std::nullopt;
        line += c;
    }
}

class PipeHelper final : public PrivilegedHelper {
  public:
    PipeHelper(pid_t pid, UniqueFd toHelper, UniqueFd fromHelper)
        : pid_(pid), toHelper_(std::move(toHelper)), fromHelper_(std::move(fromHelper)) {}
    ~PipeHelper() override {
        closeChannel();
        // Our write end closed, the helper reads end of file and exits.
        if (pid_ > 0) {
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    PipeHelper(const PipeHelper&) = delete;
    PipeHelper& operator=(const PipeHelper&) = delete;

    HelperReply send(const HelperRequest& request) override {
        if (!toHelper_)
            return {false, "the helper has ended"};
        if (!writeAll(toHelper_.get(), encodeRequest(request))) {
            closeChannel();
            return {false, "the helper has ended"};
        }
        std::optional<std::string> line = readLine(fromHelper_.get());
        if (!line) {
            closeChannel();
            return {false, "the helper has ended"};
        }
        return decodeReply(*line);
    }

  private:
    void closeChannel() {
        toHelper_.reset();
        fromHelper_.reset();
    }

    pid_t pid_;
    UniqueFd toHelper_;
    UniqueFd fromHelper_;
};

void sendScope(int fd, const HelperScope& scope) {
    for (const std::string& path : scope.repair) {
        if (!writeAll(fd, encodeRequest({HelperOperation::DeclareRepair, {}, path})))
            return;
    }
    for (const std::string& path : scope.restore) {
        if (!writeAll(fd, encodeRequest({HelperOperation::DeclareRestore, {}, path})))
            return;
    }
    writeAll(fd, encodeRequest({HelperOperation::EndOfScope, {}, {}}));
}

std::string describeExit(int status) {
    if (WIFEXITED(status)) {
        switch (WEXITSTATUS(status)) {
        case 126:
            return "the administrator prompt was dismissed";
        case 127:
            return "not authorized";
        default:
            return "the helper exited with status " + std::to_string(WEXITSTATUS(status));
        }
    }
    if (WIFSIGNALED(status))
        return "the helper was ended by signal " + std::to_string(WTERMSIG(status));
    return "the helper ended";
}

} // namespace

std::shared_ptr<PrivilegedHelper> startHelperProcess(const std::vector<std::string>& argv,
                                                     const HelperScope& scope, std::string* error) {
    auto fail = [error](std::string why) -> std::shared_ptr<PrivilegedHelper> {
        if (error)
            *error = std::move(why);
        return nullptr;
    };
    if (argv.empty())
        return fail("no program");
    UniquePipe requests;
    UniquePipe replies;
    if (!requests.open() || !replies.open())
        return fail(std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requests.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, replies.write.get(), STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // No new session: pkexec's text prompt needs the controlling terminal.
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    requests.read.reset();
    replies.write.reset();
    if (spawned != 0)
        return fail(argv[0] + ": " + std::strerror(spawned));
    // Written while the prompt may still be up: the helper reads its scope once it runs, and a
    // helper that never runs leaves these writes failing, which its exit status explains.
    sendScope(requests.write.get(), scope);

    std::optional<std::string> ready = readLine(replies.read.get());
    if (ready && *ready + "\n" == kHelperReadyLine) {
        return std::make_shared<PipeHelper>(pid, std::move(requests.write),
                                            std::move(replies.read));
    }
    // It ended (a refused prompt) or said something else: close it and tell why.
    requests.write.reset();
    replies.read.reset();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(ready ? "unexpected greeting from the helper" : describeExit(status));
}

} // namespace korvun::platform

// korvun-helper: the privileged helper. Started by the program (through pkexec, or directly
// when it runs as root) with the item being patched as its one argument, it reads its scope
// and then answers the fixed requests of HelperProtocol.h on standard input and output,
// acting only on that scope, and ends when the program goes away.
#include "helper/HelperServer.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void closeInheritedDescriptors() {
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
}

/// The user who asked: pkexec names them in PKEXEC_UID (it builds the environment itself);
/// started directly, the helper serves its own user.
uid_t invokingUser() {
    if (const char* text = std::getenv("PKEXEC_UID")) {
        unsigned long uid = 0;
        const char* end = text + std::strlen(text);
        auto [at, error] = std::from_chars(text, end, uid);
        if (error == std::errc{} && at == end && *text != '\0' && uid < 0xffffffffUL)
            return static_cast<uid_t>(uid);
    }
    return ::getuid();
}

} // namespace

int main(int argc, char** argv) {
    // The program's end is ours: the signal, and end of file on our standard input.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGPIPE, SIG_IGN);
    ::umask(022);
    closeInheritedDescriptors();

    if (argc != 2) {
        std::fprintf(stderr, "usage: korvun-helper TARGET\n");
        return 64;
    }
    korvun::helper::PathGuard guard(argv[1]);
    if (!guard.valid()) {
        std::fprintf(stderr, "korvun-helper: %s: not an item a run may repair\n", argv[1]);
        return 64;
    }
    korvun::helper::HelperServer server(std::move(guard), invokingUser());
    return server.serve(STDIN_FILENO, STDOUT_FILENO);
}

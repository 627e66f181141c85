// korvun-helper: the privileged helper. Started by the program (through pkexec, or directly
// when it runs as root) with the folder of the run as its one argument, it answers the fixed
// requests of HelperProtocol.h on standard input and output, acting only inside that folder
// on paths allowed to it first, and ends when the program goes away.
#include "helper/HelperServer.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void closeInheritedDescriptors() {
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
}

} // namespace

int main(int argc, char** argv) {
    // The program's end is ours: the signal, and end of file on our standard input.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGPIPE, SIG_IGN);
    ::umask(022);
    closeInheritedDescriptors();

    if (argc != 2) {
        std::fprintf(stderr, "usage: korvun-helper FOLDER\n");
        return 64;
    }
    korvun::helper::PathGuard guard(argv[1]);
    if (!guard.valid()) {
        std::fprintf(stderr, "korvun-helper: %s: not an absolute folder\n", argv[1]);
        return 64;
    }
    const std::string ready(korvun::platform::kHelperReadyLine);
    if (::write(STDOUT_FILENO, ready.data(), ready.size()) != static_cast<ssize_t>(ready.size())) {
        return 1;
    }
    korvun::helper::HelperServer server(std::move(guard));
    return server.serve(STDIN_FILENO, STDOUT_FILENO);
}

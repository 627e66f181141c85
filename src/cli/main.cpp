// korvun-cli: the command-line front end. Everything but the terminals lives in runCli.
#include "cli/Cli.h"
#include "platform/DevLog.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t interruptions = 0;

// A run replaces each file in steps; stopping between them could lose the file. The first
// interruption is noted and the run goes on to its end; a second one stops at once.
extern "C" void deferInterruption(int signal) {
    if (interruptions > 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    interruptions = 1;
    static const char message[] = "\nkorvun-cli: finishing the run so that no file is left "
                                  "half patched (interrupt again to stop at once)\n";
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
}

} // namespace

int main(int argc, char** argv) {
    korvun::platform::setDevLogProgramName("korvun-cli");
    // A reader that goes away (`korvun-cli apply ... | head`) must not stop a run halfway
    // through the files: output then fails quietly and the run goes on to its end.
    std::signal(SIGPIPE, SIG_IGN);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, deferInterruption);
    korvun::cli::Terminals terminals;
    terminals.input = isatty(STDIN_FILENO) == 1;
    terminals.output = isatty(STDOUT_FILENO) == 1;
    terminals.error = isatty(STDERR_FILENO) == 1;
    terminals.colour = terminals.output && std::getenv("NO_COLOR") == nullptr;
    try {
        return korvun::cli::runCli({argv + 1, argv + argc}, std::cin, std::cout, std::cerr,
                                   terminals);
    } catch (const std::exception& error) {
        std::cerr << "korvun-cli: internal error: " << error.what() << '\n';
        return 70;
    }
}

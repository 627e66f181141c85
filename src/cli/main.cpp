// korvun-cli: the command-line front end. Everything but the terminals lives in runCli.
#include "cli/Cli.h"
#include "platform/DevLog.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv) {
    korvun::platform::setDevLogProgramName("korvun-cli");
    // A reader that goes away (`korvun-cli apply ... | head`) must not stop a run halfway
    // through the files: output then fails quietly and the run goes on to its end.
    std::signal(SIGPIPE, SIG_IGN);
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

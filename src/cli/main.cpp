// korvun-cli: the command-line front end. Everything but the terminals lives in runCli.
#include "cli/Cli.h"
#include "platform/DevLog.h"
#include "platform/ProcessProtection.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>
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

/// An output stream buffer over a file descriptor, flushed at every line's end by its user.
class DescriptorBuffer : public std::streambuf {
  public:
    explicit DescriptorBuffer(int fd) : fd_(fd) {}

  protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        std::streamsize done = 0;
        while (done < size) {
            const ssize_t written = ::write(fd_, data + done, size_t(size - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return done;
            done += written;
        }
        return done;
    }

  private:
    int fd_;
};

bool wantsJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            return false;
        if (arg == "--json")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    korvun::platform::setDevLogProgramName("korvun-cli");
    korvun::platform::refuseInspectionBySameUser();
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
    // With --json standard output carries the events alone: they keep a descriptor of their
    // own, and whatever else writes to standard output (a package script, a tool the run
    // starts) writes to standard error instead.
    std::optional<DescriptorBuffer> eventsBuffer;
    std::optional<std::ostream> events;
    if (wantsJson(argc, argv)) {
        std::cout.flush();
        const int eventsFd = ::dup(STDOUT_FILENO);
        if (eventsFd >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
            eventsBuffer.emplace(eventsFd);
            events.emplace(&*eventsBuffer);
        }
    }
    try {
        return korvun::cli::runCli({argv + 1, argv + argc}, std::cin, events ? *events : std::cout,
                                   std::cerr, terminals);
    } catch (const std::exception& error) {
        std::cerr << "korvun-cli: internal error: " << error.what() << '\n';
        return 70;
    }
}

#include "platform/DevLog.h"

#include "platform/FileIO.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace korvun::platform {
namespace {

struct DevLogState {
    std::mutex mutex;
    std::string programName = program_invocation_short_name;
    std::function<void(const std::string&)> sink;
};

DevLogState& state() {
    static DevLogState instance;
    return instance;
}

} // namespace

void setDevLogProgramName(const std::string& name) {
    std::lock_guard lock(state().mutex);
    state().programName = name;
}

void devLog(const std::string& message) {
    auto& s = state();
    std::string text = message;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::function<void(const std::string&)> sink;
    std::string line;
    {
        std::lock_guard lock(s.mutex);
        sink = s.sink;
        line = s.programName + "[" + std::to_string(::getpid()) + "]: " + text + "\n";
    }
    if (sink) {
        sink(text);
        return;
    }
    // One write per line, so that lines of concurrent writers do not interleave.
    (void)detail::writeAll(STDERR_FILENO, line.data(), line.size());
}

void setDevLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(state().mutex);
    state().sink = std::move(sink);
}

} // namespace korvun::platform

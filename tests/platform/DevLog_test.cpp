#include "platform/DevLog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace korvun::platform;

namespace {

TEST(DevLog, SinkReceivesEachMessage) {
    std::vector<std::string> lines;
    setDevLogSink([&](const std::string& line) { lines.push_back(line); });
    devLog("There is a loop in the chain of patches !\n");
    devLog("second");
    setDevLogSink(nullptr);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"There is a loop in the chain of patches !", "second"}));
}

TEST(DevLog, WritesPrefixedLinesToStandardError) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int savedError = ::dup(STDERR_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    setDevLogProgramName("korvun-cli");
    devLog("message\n");
    devLog("next");
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedError);
    ::close(pipeFds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    const std::string prefix = "korvun-cli[" + std::to_string(::getpid()) + "]: ";
    EXPECT_EQ(text, prefix + "message\n" + prefix + "next\n");
}

} // namespace

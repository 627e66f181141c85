#include "platform/Process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace korvun::platform;

namespace {

ProcessResult shell(const std::string& script, bool capture = true, bool merge = false) {
    ProcessSpec spec{"/bin/sh", {"-c", script}};
    spec.captureOutput = capture;
    spec.mergeErrorIntoOutput = merge;
    return runProcess(spec);
}

TEST(Process, ReportsExitStatusSignalAndOutput) {
    struct Case {
        const char* script;
        int exitStatus;
        int signal;
        std::string output;
    } cases[] = {
        {"printf 'a\\0b'", 0, 0, std::string("a\0b", 3)},
        {"echo out; exit 3", 3, 0, "out\n"},
        {"kill -TERM $$", -1, SIGTERM, ""},
        {"echo visible; echo hidden >&2", 0, 0, "visible\n"},
    };
    for (const auto& c : cases) {
        auto result = shell(c.script);
        EXPECT_TRUE(result.started) << c.script;
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.script;
        EXPECT_EQ(result.signal, c.signal) << c.script;
        EXPECT_EQ(result.output, c.output) << c.script;
        EXPECT_EQ(result.succeeded(), c.exitStatus == 0 && c.signal == 0) << c.script;
    }
}

TEST(Process, MergesErrorIntoOutput) {
    auto result = shell("echo one; echo two >&2; echo three", true, true);
    EXPECT_EQ(result.output, "one\ntwo\nthree\n");
}

TEST(Process, ArgumentsReachTheProgramUnchanged) {
    ProcessSpec spec{"/bin/sh",
                     {"-c", "printf '%s|' \"$@\"", "sh", "two words", "$HOME", ";rm", ""}};
    spec.captureOutput = true;
    EXPECT_EQ(runProcess(spec).output, "two words|$HOME|;rm||");
}

TEST(Process, RunsWithoutInputInANewSession) {
    // Reading standard input meets end of file at once; the child leads its own session.
    auto result = shell("cat; read -r _ _ _ _ _ sid _ < /proc/self/stat; echo $$ $sid");
    ASSERT_TRUE(result.succeeded()) << result.output;
    auto space = result.output.find(' ');
    ASSERT_NE(space, std::string::npos);
    EXPECT_EQ(result.output.substr(0, space) + "\n", result.output.substr(space + 1));
    EXPECT_NE(std::to_string(::getsid(0)) + "\n", result.output.substr(space + 1));
}

TEST(Process, OnlyTheStandardStreamsReachTheProgram) {
    const int leaked = ::open("/dev/null", O_RDONLY); // no close-on-exec
    ASSERT_GE(leaked, 3);
    auto result = shell("ls /proc/self/fd");
    ::close(leaked);
    // 0, 1, 2 and the descriptor ls opens to read the folder.
    EXPECT_EQ(result.output, "0\n1\n2\n3\n");
}

TEST(Process, PassesTheEnvironmentWithAdditions) {
    ProcessSpec spec{"/bin/sh", {"-c", "echo \"$KORVUN_TEST_VALUE:$PATH\""}};
    spec.environment = {{"KORVUN_TEST_VALUE", "set"}, {"PATH", "/nowhere"}};
    spec.captureOutput = true;
    EXPECT_EQ(runProcess(spec).output, "set:/nowhere\n");
}

TEST(Process, ReportsAProgramThatCannotStart) {
    auto result = runProcess({"/no/such/program", {}});
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.succeeded());
    EXPECT_NE(result.error.find("/no/such/program"), std::string::npos);
    EXPECT_FALSE(runProcess({"", {}}).started);
}

TEST(Process, LargeOutputIsReadToTheEnd) {
    auto result = shell("head -c 3000000 /dev/zero");
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.output.size(), 3000000u);
}

} // namespace

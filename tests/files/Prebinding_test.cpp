#include "files/Prebinding.h"

#include "platform/TempFolder.h"
#include "support/RecordingHost.h"

#include <filesystem>

using namespace korvun;
using korvun::testing::readText;
using korvun::testing::RecordingHost;
using korvun::testing::writeScript;
using korvun::testing::writeText;

namespace {

/// A resources folder whose prebinding tool is a shell script of the test's making.
struct FakePackage {
    platform::TempFolder temp;
    std::string resources = temp.path() + "/Resources";
    std::string tool = resources + "/tools/redo_prebinding/redo_prebinding";
    std::string calls = temp.path() + "/calls";

    FakePackage() { std::filesystem::create_directories(resources + "/tools/redo_prebinding"); }

    /// The tool records its arguments and environment, then rewrites the file after a pause.
    void installRecordingTool(int exitStatus = 0) {
        writeScript(tool, "sleep 0.2\n"
                          "printf '%s|' \"$@\" >> '" +
                              calls +
                              "'\n"
                              "printf 'NSUnbufferedIO=%s\\n' \"$NSUnbufferedIO\" >> '" +
                              calls +
                              "'\n"
                              "printf unprebound > \"$3\"\n"
                              "exit " +
                              std::to_string(exitStatus) + "\n");
    }
};

} // namespace

TEST(Prebinding, RunsTheToolWithExactlyThreeArgumentsAndWaits) {
    RecordingHost host;
    FakePackage package;
    package.installRecordingTool();
    std::string file = package.temp.uniquePath("copy");
    writeText(file, "prebound");

    PrebindingManager manager(package.resources);
    manager.unprebindFile(file);
    EXPECT_EQ(readText(file), "unprebound"); // the tool had ended before the call returned
    EXPECT_EQ(readText(package.calls), "-i|-u|" + file + "|NSUnbufferedIO=\n");

    manager.unprebindFile(file); // a second call runs the tool again
    EXPECT_EQ(readText(package.calls),
              "-i|-u|" + file + "|NSUnbufferedIO=\n" + "-i|-u|" + file + "|NSUnbufferedIO=\n");
    EXPECT_TRUE(host.logLines().empty());
}

TEST(Prebinding, NonzeroStatusIsLoggedAndFlagged) {
    RecordingHost host;
    FakePackage package;
    package.installRecordingTool(1);
    std::string file = package.temp.uniquePath("copy");
    writeText(file, "prebound");

    Prebinding task(package.resources);
    EXPECT_FALSE(task.isFinished());
    task.unprebindFile(file);
    EXPECT_TRUE(task.isFinished());
    EXPECT_TRUE(task.hasError());
    EXPECT_EQ(host.logLines(), std::vector<std::string>{"Error: Task exited with code 1"});

    PrebindingManager(package.resources).unprebindFile(file); // returns normally
    EXPECT_EQ(host.logLines().size(), 2u);
}

TEST(Prebinding, ToolThatCannotStartEndsWithBothFlags) {
    RecordingHost host;
    FakePackage package;
    std::string file = package.temp.uniquePath("copy");
    writeText(file, "prebound");

    Prebinding missing(package.resources);
    missing.unprebindFile(file);
    EXPECT_TRUE(missing.isFinished());
    EXPECT_TRUE(missing.hasError());

    writeText(package.tool, "#!/bin/sh\nprintf unprebound > \"$3\"\n"); // not executable
    Prebinding notExecutable(package.resources);
    notExecutable.unprebindFile(file);
    EXPECT_TRUE(notExecutable.isFinished());
    EXPECT_TRUE(notExecutable.hasError());
    EXPECT_EQ(readText(file), "prebound");
}

TEST(Prebinding, SuccessLeavesOnlyTheFinishedFlag) {
    FakePackage package;
    package.installRecordingTool();
    std::string file = package.temp.uniquePath("copy");
    writeText(file, "prebound");
    Prebinding task(package.resources);
    task.startTask(file);
    EXPECT_TRUE(task.isFinished());
    EXPECT_FALSE(task.hasError());
}

TEST(Prebinding, NeverLooksTheToolUpFromTheWorkingDirectory) {
    RecordingHost host;
    Prebinding task("");
    task.unprebindFile("/tmp/whatever");
    EXPECT_TRUE(task.isFinished());
    EXPECT_TRUE(task.hasError());
    EXPECT_EQ(host.logLines(),
              std::vector<std::string>{"Error: no resources folder for the prebinding tool"});
}

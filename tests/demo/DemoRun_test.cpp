// scripts/demo.sh end to end, with the built korvun-cli: the result is the expected tree.
#include "platform/Forks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/// The items of a tree, sidecars left out: they are compared through the forks they hold.
std::set<std::string> items(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().filename().string();
        if (!korvun::platform::isSidecarName(name) && name != "Logs.rtf")
            names.insert(fs::relative(entry.path(), root).string());
    }
    return names;
}

TEST(DemoRun, DemoScriptBringsDemoAppToTheExpectedTree) {
    const fs::path source = KORVUN_SOURCE_DIR;
    const fs::path out =
        fs::temp_directory_path() / ("korvun-demo-run-" + std::to_string(getpid()));
    const fs::path transcript = out.string() + ".txt";
    std::string command = "KORVUN_DEMO_SKIP_BUILD=1 KORVUN_BUILD_DIR='" +
                          std::string(KORVUN_BINARY_DIR) + "' KORVUN_DEMO_OUT='" + out.string() +
                          "' bash '" + (source / "scripts/demo.sh").string() + "' >'" +
                          transcript.string() + "' 2>&1";
    int status = std::system(command.c_str());
    std::string shown = readText(transcript);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(shown.find("Demo.app has been successfully patched\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("== After: Demo 2.0"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Demo Updater: Demo.app is now version 2.0\n"), std::string::npos)
        << "the package's after script ran";

    const fs::path expected = source / "examples/demo/Expected";
    ASSERT_EQ(items(out), items(expected));
    for (const std::string& item : items(expected)) {
        const fs::path want = expected / item, got = out / item;
        if (fs::is_directory(want))
            continue;
        EXPECT_EQ(readText(got), readText(want)) << item;
        EXPECT_EQ(korvun::platform::readResourceFork(got.string()),
                  korvun::platform::readResourceFork(want.string()))
            << item;
        EXPECT_EQ(korvun::platform::readFinderInfo(got.string()),
                  korvun::platform::readFinderInfo(want.string()))
            << item;
        EXPECT_EQ(fs::status(got).permissions() & fs::perms::owner_exec,
                  fs::status(want).permissions() & fs::perms::owner_exec)
            << item;
    }
    EXPECT_EQ(readText(out / "Logs.rtf").rfind("{\\rtf1", 0), 0u);
    fs::remove_all(out);
    fs::remove(transcript);
}

} // namespace

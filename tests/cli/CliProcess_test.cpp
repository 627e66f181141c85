// The korvun-cli executable itself, where the process around runCli matters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

TEST(CliProcess, AReaderThatGoesAwayDoesNotStopTheRunHalfway) {
    const fs::path demo = fs::path(KORVUN_SOURCE_DIR) / "examples/demo";
    const fs::path folder =
        fs::temp_directory_path() / ("korvun-cli-pipe-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy(demo / "Demo.app", folder / "Demo.app", fs::copy_options::recursive);

    // head exits after the first line; every later write of korvun-cli meets a closed pipe.
    const fs::path script = folder / "run.sh";
    std::ofstream(script) << "'" << KORVUN_BINARY_DIR << "/src/korvun-cli' apply --resources '"
                          << (demo / "Resources").string() << "' '"
                          << (folder / "Demo.app").string()
                          << "' 2>/dev/null | head -n 1 >/dev/null\nexit ${PIPESTATUS[0]}\n";
    int status = std::system(("bash '" + script.string() + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const char* file : {"Contents/Info.plist", "Contents/MacOS/Demo",
                             "Contents/Resources/Welcome.txt", "Contents/Resources/Help.txt"})
        EXPECT_EQ(readText(folder / "Demo.app" / file), readText(demo / "Expected/Demo.app" / file))
            << file;
    fs::remove_all(folder);
}

} // namespace

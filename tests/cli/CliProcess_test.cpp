// The korvun-cli executable itself, where the process around runCli matters.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
namespace fs = std::filesystem;

const fs::path kDemo = fs::path(KORVUN_SOURCE_DIR) / "examples/demo";
const char* const kPatchedFiles[] = {"Contents/Info.plist", "Contents/MacOS/Demo",
                                     "Contents/Resources/Welcome.txt",
                                     "Contents/Resources/Help.txt"};

std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(CliProcess, AReaderThatGoesAwayDoesNotStopTheRunHalfway) {
    const fs::path& demo = kDemo;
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
    for (const char* file : kPatchedFiles)
        EXPECT_EQ(readText(folder / "Demo.app" / file), readText(demo / "Expected/Demo.app" / file))
            << file;
    fs::remove_all(folder);
}

TEST(CliProcess, AnInterruptionLetsTheRunFinish) {
    const fs::path folder =
        fs::temp_directory_path() / ("korvun-cli-interrupt-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy(kDemo / "Demo.app", folder / "Demo.app", fs::copy_options::recursive);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string errPath = (folder / "err.txt").string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = std::string(KORVUN_BINARY_DIR) + "/src/korvun-cli";
    std::string resources = (kDemo / "Resources").string();
    std::string target = (folder / "Demo.app").string();
    std::string apply = "apply", option = "--resources";
    std::vector<char*> argv = {program.data(),   apply.data(),  option.data(),
                               resources.data(), target.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    // The first line comes from the run itself: the handler is in place by then.
    std::string output;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        output += c;
    kill(pid, SIGINT);
    char buffer[4096];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(readText(errPath).find("korvun-cli: finishing the run"), std::string::npos);
    for (const char* file : kPatchedFiles)
        EXPECT_EQ(readText(folder / "Demo.app" / file),
                  readText(kDemo / "Expected/Demo.app" / file))
            << file;
    fs::remove_all(folder);
}

} // namespace

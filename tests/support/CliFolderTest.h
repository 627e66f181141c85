#pragma once
// What the command-line tests share: korvun-cli run in-process with its output captured, and a
// fresh folder for each test, removed after it.
#include "cli/Cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace korvun::testsupport {

struct CliResult {
    int status;
    std::string out, err;
};

/// korvun-cli with these arguments and this standard input.
inline CliResult runCliCommand(const std::vector<std::string>& args,
                               const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = cli::runCli(args, in, out, err);
    return {status, out.str(), err.str()};
}

class CliFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::filesystem::temp_directory_path() /
                  ("korvun-cli-" + std::to_string(::getpid()) + "-" + test->test_suite_name() +
                   "-" + test->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    CliResult run(const std::vector<std::string>& args, const std::string& input = "") {
        return runCliCommand(args, input);
    }

    std::filesystem::path folder_;
};

} // namespace korvun::testsupport

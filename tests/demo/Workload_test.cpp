// The benchmark's workload generator writes a package that turns its old tree into its new one.
#include "cli/Cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;

std::map<std::string, std::string> readTree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        tree[fs::relative(entry.path(), root).string()] = bytes.str();
    }
    return tree;
}

TEST(Workload, PackageTurnsTheOldTreeIntoTheNewOne) {
    const fs::path out =
        fs::temp_directory_path() / ("korvun-workload-" + std::to_string(getpid()));
    std::string command =
        std::string(KORVUN_MAKE_WORKLOAD) + " '" + out.string() + "' 150 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::istringstream in;
    std::ostringstream log, err;
    int status = korvun::cli::runCli(
        {"apply", "--resources", (out / "Resources").string(), (out / "old/tree").string()}, in,
        log, err);
    EXPECT_EQ(status, korvun::cli::kExitSuccess) << log.str() << err.str();
    EXPECT_TRUE(readTree(out / "old/tree") == readTree(out / "new/tree"));
    fs::remove_all(out);
}

} // namespace

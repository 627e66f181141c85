// The committed demo is exactly what its generator writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Item {
    std::string bytes;
    bool executable = false;
    friend bool operator==(const Item&, const Item&) = default;
};

std::map<std::string, Item> readTree(const fs::path& root) {
    std::map<std::string, Item> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        bool executable = (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
        tree[fs::relative(entry.path(), root).string()] = {bytes.str(), executable};
    }
    return tree;
}

TEST(DemoPackage, GeneratorReproducesTheCommittedDemo) {
    fs::path out = fs::temp_directory_path() / ("korvun-demo-" + std::to_string(::getpid()));
    std::string command =
        std::string(KORVUN_BINARY_DIR) + "/examples/make_demo '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    fs::path committed = fs::path(KORVUN_SOURCE_DIR) / "examples/demo";
    for (const char* part : {"Demo.app", "Resources", "Expected"}) {
        auto generated = readTree(out / part);
        auto stored = readTree(committed / part);
        EXPECT_FALSE(generated.empty()) << part;
        for (const auto& [path, item] : generated) {
            ASSERT_TRUE(stored.count(path)) << part << "/" << path << " is not committed";
            EXPECT_TRUE(stored.at(path) == item) << part << "/" << path << " differs";
        }
        for (const auto& [path, item] : stored)
            EXPECT_TRUE(generated.count(path)) << part << "/" << path << " is not generated";
    }
    fs::remove_all(out);
}

} // namespace

// The committed demo is exactly what its generator and the package builder write.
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

void expectSameTree(const fs::path& generated, const fs::path& committed, const std::string& part) {
    auto made = readTree(generated);
    auto stored = readTree(committed);
    EXPECT_FALSE(made.empty()) << part;
    for (const auto& [path, item] : made) {
        ASSERT_TRUE(stored.count(path)) << part << "/" << path << " is not committed";
        EXPECT_TRUE(stored.at(path) == item) << part << "/" << path << " differs";
    }
    for (const auto& [path, item] : stored)
        EXPECT_TRUE(made.count(path)) << part << "/" << path << " is not generated";
}

TEST(DemoPackage, GeneratorReproducesTheCommittedDemo) {
    fs::path out = fs::temp_directory_path() / ("korvun-demo-" + std::to_string(::getpid()));
    std::string command =
        std::string(KORVUN_BINARY_DIR) + "/examples/make_demo '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    fs::path committed = fs::path(KORVUN_SOURCE_DIR) / "examples/demo";
    for (const char* part : {"Demo.app", "Sources", "Expected"})
        expectSameTree(out / part, committed / part, part);
    fs::remove_all(out);
}

TEST(DemoPackage, BuilderReproducesTheCommittedPackageFromTheSources) {
    fs::path out =
        fs::temp_directory_path() / ("korvun-demo-package-" + std::to_string(::getpid()));
    const fs::path demo = fs::path(KORVUN_SOURCE_DIR) / "examples/demo";
    std::string command = "KORVUN_BUILD_DIR='" + std::string(KORVUN_BINARY_DIR) + "' bash '" +
                          (demo / "build.sh").string() + "' '" + out.string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    expectSameTree(out, demo / "Resources", "Resources");
    fs::remove_all(out);
}

} // namespace

// korvun-cli status on the demo's versions, on an item the package knows nothing of, and with
// a package whose builder recorded no result fingerprints (then its result digests tell).
#include "cli/Cli.h"
#include "package/Plist.h"
#include "support/CliFolderTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace korvun::cli {
namespace {
namespace fs = std::filesystem;

const fs::path kDemo = fs::path(KORVUN_SOURCE_DIR) / "examples/demo";

using Result = testsupport::CliResult;

Result status(const fs::path& resources, const fs::path& target) {
    return testsupport::runCliCommand(
        {"status", "--resources", resources.string(), target.string()});
}

struct Case {
    const char* target; ///< below examples/demo
    int exitStatus;
    std::string line;
};

TEST(CliStatus, SaysWhatEachVersionNeeds) {
    const Case cases[] = {
        {"Sources/1.0/Demo.app", kExitSuccess,
         "patchable: patch 1 applies; the chain ends at version 2.0 (patches 1, 2, 3)\n"},
        {"Sources/1.1/Demo.app", kExitSuccess,
         "patchable: patch 2 applies; the chain ends at version 2.0 (patches 2, 3)\n"},
        {"Sources/2.0/Demo.app", kExitSuccess, "up-to-date: the result of patch 3 (version 2.0)\n"},
        {"Expected/Demo.app", kExitSuccess, "up-to-date: the result of patch 3 (version 2.0)\n"},
        {"Sources/Package", kExitNothingPatched,
         "unknown: no patch of the package applies, and " + (kDemo / "Sources/Package").string() +
             " is not the result of one\n"},
    };
    for (const Case& c : cases) {
        Result result = status(kDemo / "Resources", kDemo / c.target);
        EXPECT_EQ(result.status, c.exitStatus) << c.target << ": " << result.err;
        EXPECT_EQ(result.out, c.line) << c.target;
    }
}

/// A copy of the demo's package with keys taken out of every fork entry (File1...) of each
/// patch and, when withoutResults, of each patch description; removed with the fixture.
class CliStatusStripped : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::remove_all(resources);
        fs::copy(kDemo / "Resources", resources, fs::copy_options::recursive);
    }
    void TearDown() override { fs::remove_all(resources); }

    void strip(const std::string& patchKey, const std::vector<std::string>& entryKeys = {}) {
        for (int n = 1; n <= 3; ++n) {
            const std::string plist = resources / ("Patch" + std::to_string(n)) / "patch.plist";
            auto description = package::readPlistFile(plist);
            ASSERT_TRUE(description && description->erase(patchKey) == 1) << plist;
            for (auto& [key, value] : *description)
                if (const auto* entry = value.dictionary(); entry && key.starts_with("File")) {
                    auto changed = std::make_shared<package::PlistDictionary>(*entry);
                    for (const std::string& entryKey : entryKeys)
                        changed->erase(entryKey);
                    value = package::PlistValue(changed);
                }
            ASSERT_TRUE(package::writePlistFile(plist, *description));
        }
    }

    const fs::path resources =
        fs::temp_directory_path() / ("korvun-status-test-" + std::to_string(::getpid()));
};

// Without recorded result fingerprints the chain cannot be followed past the patch that
// applies; the last version is still told by the result digests of its patch's entries, and
// without those it cannot be told from a foreign item.
TEST_F(CliStatusStripped, WithoutResultFingerprintsFallsBackOnResultDigests) {
    strip("resultFingerprint");
    Result patchable = status(resources, kDemo / "Sources/1.0/Demo.app");
    EXPECT_EQ(patchable.status, kExitSuccess) << patchable.err;
    EXPECT_EQ(patchable.out, "patchable: patch 1 applies; the chain ends after patch 1\n");
    Result latest = status(resources, kDemo / "Sources/2.0/Demo.app");
    EXPECT_EQ(latest.status, kExitSuccess) << latest.err;
    EXPECT_EQ(latest.out, "up-to-date: the result of patch 3\n");

    // One file that is not the result any more, and the item is nobody's result.
    const fs::path altered = resources.string() + "-app";
    fs::remove_all(altered);
    fs::copy(kDemo / "Sources/2.0/Demo.app", altered, fs::copy_options::recursive);
    std::ofstream(altered / "Contents/Resources/Welcome.txt", std::ios::app) << "changed\n";
    Result changed = status(resources, altered);
    fs::remove_all(altered);
    EXPECT_EQ(changed.status, kExitNothingPatched);
    EXPECT_EQ(changed.out.substr(0, 8), "unknown:") << changed.out;
}

// Entries that record nothing of their result (no digest, no delta of their own or shared)
// cannot vouch for their files, so the patch's result is not recognised.
TEST_F(CliStatusStripped, AnEntryWithoutResultDigestsLeavesTheResultUnknown) {
    strip("resultFingerprint", {"resultSHA1", "sharedDeltaPart"});
    Result latest = status(resources, kDemo / "Sources/2.0/Demo.app");
    EXPECT_EQ(latest.status, kExitNothingPatched);
    EXPECT_EQ(latest.out.substr(0, 8), "unknown:") << latest.out;
}

} // namespace
} // namespace korvun::cli

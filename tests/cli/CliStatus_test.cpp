// korvun-cli status on the demo's versions, on an item the package knows nothing of, and with
// a package whose builder recorded no result fingerprints.
#include "cli/Cli.h"
#include "package/Plist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace korvun::cli {
namespace {
namespace fs = std::filesystem;

const fs::path kDemo = fs::path(KORVUN_SOURCE_DIR) / "examples/demo";

struct Result {
    int status;
    std::string out, err;
};

Result status(const fs::path& resources, const fs::path& target) {
    std::istringstream in;
    std::ostringstream out, err;
    int code = runCli({"status", "--resources", resources.string(), target.string()}, in, out, err);
    return {code, out.str(), err.str()};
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

// Without recorded results the chain cannot be followed past the patch that applies, and a
// version that no patch applies to cannot be told from a foreign item.
TEST(CliStatus, WithoutResultFingerprintsKnowsOnlyThePatchThatApplies) {
    const fs::path resources =
        fs::temp_directory_path() / ("korvun-status-test-" + std::to_string(::getpid()));
    fs::remove_all(resources);
    fs::copy(kDemo / "Resources", resources, fs::copy_options::recursive);
    for (int n = 1; n <= 3; ++n) {
        const std::string plist = (resources / ("Patch" + std::to_string(n)) / "patch.plist");
        auto description = package::readPlistFile(plist);
        ASSERT_TRUE(description && description->erase("resultFingerprint") == 1) << plist;
        ASSERT_TRUE(package::writePlistFile(plist, *description));
    }

    Result patchable = status(resources, kDemo / "Sources/1.0/Demo.app");
    EXPECT_EQ(patchable.status, kExitSuccess) << patchable.err;
    EXPECT_EQ(patchable.out, "patchable: patch 1 applies; the chain ends after patch 1\n");
    Result latest = status(resources, kDemo / "Sources/2.0/Demo.app");
    EXPECT_EQ(latest.status, kExitNothingPatched);
    EXPECT_EQ(latest.out.substr(0, 8), "unknown:");
    fs::remove_all(resources);
}

} // namespace
} // namespace korvun::cli

// The whole road as an ordinary user: korvun-cli apply --repair on the demo with a file the
// user does not own. No administrator can answer here, so the repair reports the file
// unrepaired and nothing is patched.
#include "AsNobody.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

namespace korvun {
namespace {

using testsupport::expectAsNobody;
using testsupport::kNobody;
using testsupport::NobodyFolder;
using testsupport::statOf;

TEST(CliRepairTest, RefusedAuthorizationEndsTheRunWithTheErrorAlert) {
    NobodyFolder folder;
    const std::string demo = KORVUN_SOURCE_DIR "/examples/demo";
    std::filesystem::copy(demo + "/Demo.app", folder / "Demo.app",
                          std::filesystem::copy_options::recursive);
    std::filesystem::copy(demo + "/Resources", folder / "Resources",
                          std::filesystem::copy_options::recursive);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
        ::lchown(entry.path().c_str(), kNobody, testsupport::kNogroup);
    }
    const std::string binary = folder / "Demo.app/Contents/MacOS/Demo";
    ::chown(binary.c_str(), 0, 0);
    ::chmod(binary.c_str(), 0644);

    expectAsNobody([&] {
        platform::ProcessSpec spec;
        spec.program = KORVUN_BINARY_DIR "/src/korvun-cli";
        spec.args = {"apply", "--repair", "--resources", folder / "Resources", folder / "Demo.app"};
        spec.captureOutput = true;
        spec.mergeErrorIntoOutput = true;
        const platform::ProcessResult result = platform::runProcess(spec);
        EXPECT_EQ(result.exitStatus, 2) << result.output;
        for (const std::string& line : std::vector<std::string>{
                 "alert: Korvun need to change permissions for these files :\n",
                 "korvun-cli: Demo\n", "answer: Change Permissions\n", "alert: Error\n",
                 "korvun-cli: " + binary + "\n"}) {
            EXPECT_NE(result.output.find(line), std::string::npos) << line << result.output;
        }
    });
    EXPECT_EQ(statOf(binary).st_uid, 0u);
}

} // namespace
} // namespace korvun

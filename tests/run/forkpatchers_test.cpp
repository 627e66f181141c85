// The fork patchers called directly: digest checks and the outcomes of the both-forks patcher.
#include "RunFixture.h"
#include "run/ForkPatchers.h"
#include "run/SessionState.h"

#include <unistd.h>

namespace korvun::testsupport {
namespace {

class ForkPatchers : public RunFixture {
  protected:
    ForkPatchers() {
        writeFileWithFork(file, "data v1\n", "fork v1\n");
        writeFileWithFork(diff, makeDiff("data v1\n", "data v2\n"));
        writeFileWithFork(diff + "__Korvun", makeDiff("fork v1\n", "fork v2\n"));
        writeFileWithFork(badDiff, makeDiff("something else\n", "data v2\n"));
        writeFileWithFork(badDiff + "__Korvun", makeDiff("something else\n", "fork v2\n"));
    }
    void expectUntouched() {
        EXPECT_EQ(contents(file), "data v1\n");
        EXPECT_EQ(forkOf(file), "fork v1\n");
    }

    std::string file = at("target/file");
    std::string diff = at("package/file");
    std::string badDiff = at("package/bad");
    PatchSession::State state{host, resources};
    TempScope scope{state};
};

TEST_F(ForkPatchers, DataDigestMismatchStopsBeforeTheTool) {
    EXPECT_FALSE(patchDataForFile(state, file, diff, sha1Text("other"), false, true, file));
    expectUntouched();
    EXPECT_EQ(host.runLog,
              (std::vector<RecordedLogLine>{
                  {"Data of file : " + file + " can't be patched\n", LogColour::Red}}));
}

TEST_F(ForkPatchers, ResourceForkPatchKeepsTheDataFork) {
    EXPECT_TRUE(
        patchRsrcForFile(state, file, diff + "__Korvun", sha1Text("fork v1\n"), false, true, file));
    EXPECT_EQ(contents(file), "data v1\n");
    EXPECT_EQ(forkOf(file), "fork v2\n");
    EXPECT_EQ(host.runLogText(), "Rsrc of file : " + file + " -> patched\n");
}

struct BothCase {
    const char* name;
    bool checkSHA1;
    bool rsrcDigestRight;
    bool dataDigestRight;
    bool dataDiffApplies;
    bool rsrcDiffApplies;
    std::string line;
};

class BothForks : public ForkPatchers, public ::testing::WithParamInterface<BothCase> {};

TEST_P(BothForks, OutcomeCodes) {
    const auto& c = GetParam();
    // The data diff and its companion come from the same base path: mix them by hand.
    const std::string mixed = at("package/mixed");
    writeFileWithFork(mixed, contents(c.dataDiffApplies ? diff : badDiff));
    writeFileWithFork(mixed + "__Korvun",
                      contents((c.rsrcDiffApplies ? diff : badDiff) + "__Korvun"));
    const bool patched = patchRsrcAndDataForFile(
        state, file, mixed, sha1Text(c.dataDigestRight ? "data v1\n" : "wrong"),
        sha1Text(c.rsrcDigestRight ? "fork v1\n" : "wrong"), false, c.checkSHA1, file);
    const bool success = c.line.rfind("Data & Rsrc of file : %@ -> patched", 0) == 0;
    EXPECT_EQ(patched, success);
    EXPECT_EQ(host.runLog,
              (std::vector<RecordedLogLine>{
                  {fill(c.line, {file}), success ? LogColour::Black : LogColour::Red}}));
    if (success) {
        EXPECT_EQ(contents(file), "data v2\n");
        EXPECT_EQ(forkOf(file), "fork v2\n");
    } else {
        expectUntouched();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BothForks,
    ::testing::Values(BothCase{"Checked", true, true, true, true, true,
                               "Data & Rsrc of file : %@ -> patched\n"},
                      BothCase{"Unchecked", false, false, false, true, true,
                               "Data & Rsrc of file : %@ -> patched\n"},
                      BothCase{"CheckedRsrcDigestWrong", true, false, true, true, true,
                               "Data & Rsrc of file : %@ can't be patched\n"},
                      BothCase{"CheckedDataDigestWrong", true, true, false, true, true,
                               "Data of file : %@ can't be patched\n"},
                      BothCase{"CheckedDataDiffFails", true, true, true, false, true,
                               "Data of file : %@ can't be patched\n"},
                      BothCase{"UncheckedDataDiffFails", false, true, true, false, true,
                               "Data & Rsrc of file : %@ can't be patched\n"},
                      BothCase{"UncheckedRsrcDiffFails", false, true, true, true, false,
                               "Rsrc of file : %@ can't be patched (Data ok)\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// A target may hold a link to a file outside it: no patcher writes through the link.
TEST_F(ForkPatchers, LinkInTheTargetIsNotPatchedThroughIt) {
    const std::string outside = at("outside");
    writeFileWithFork(outside, "data v1\n", "fork v1\n");
    const std::string link = at("target/link");
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);

    EXPECT_FALSE(patchDataForFile(state, link, diff, sha1Text("data v1\n"), false, false, link));
    EXPECT_FALSE(patchRsrcForFile(state, link, diff + "__Korvun", sha1Text("fork v1\n"), false,
                                  false, link));
    EXPECT_FALSE(patchRsrcAndDataForFile(state, link, diff, sha1Text("data v1\n"),
                                         sha1Text("fork v1\n"), false, false, link));
    EXPECT_EQ(contents(outside), "data v1\n");
    EXPECT_EQ(forkOf(outside), "fork v1\n");
    const auto attributes = platform::attributes(link);
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(attributes->isSymlink);
    EXPECT_EQ(host.runLogText(), "Data of file : " + link + " can't be patched\n" +
                                     "Rsrc of file : " + link + " can't be patched\n" +
                                     "Data & Rsrc of file : " + link + " can't be patched\n");
}

} // namespace
} // namespace korvun::testsupport

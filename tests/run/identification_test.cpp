// Which patch applies: fingerprints of the designated file, the variants, the highest match.
#include "RunFixture.h"

namespace korvun::testsupport {
namespace {

class Identification : public RunFixture {
  protected:
    int identify(const std::string& target) {
        EXPECT_TRUE(package.write());
        PatchSession session(host, resources);
        return session.identify(target);
    }
    /// A stand-in prebinding tool that rewrites its last argument, so a test sees whether the
    /// fingerprinted copy was unprebound.
    void installPrebindingTool() {
        const std::string tool = resources + "/tools/redo_prebinding/redo_prebinding";
        writeFileWithFork(tool,
                          "#!/bin/sh\nfor last; do :; done\nprintf 'unprebound\\n' > \"$last\"\n");
        platform::FileAttributes executable;
        executable.permissions = 0755;
        platform::changeAttributes(tool, executable);
    }
};

struct FingerprintCase {
    const char* name;
    std::string fileToChecksum;
    std::string md5Checksum;
    bool resourceFork;
    int expected;
};

class FingerprintVariants : public Identification,
                            public ::testing::WithParamInterface<FingerprintCase> {};

TEST_P(FingerprintVariants, MatchOrNot) {
    const auto& c = GetParam();
    const std::string app = makeApp(scratch.path(), "v1\n");
    writeFileWithFork(app + "/Contents/MacOS/Demo", "binary v1\n");
    writeFileWithFork(app + "/Contents/Resources/Demo.rsrc", "data", "FORK");
    writeFileWithFork(at("outside.txt"), "outside\n");
    package.patch(1).fingerprint(c.fileToChecksum, c.md5Checksum, c.resourceFork);
    EXPECT_EQ(identify(app), c.expected);
}

std::string upper(std::string text) {
    for (char& ch : text)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FingerprintVariants,
    ::testing::Values(
        FingerprintCase{"DataFork", "Contents/MacOS/Demo", md5Hex("binary v1\n"), false, 1},
        FingerprintCase{"LeadingSlash", "/Contents/MacOS/Demo", md5Hex("binary v1\n"), false, 1},
        FingerprintCase{"UpperCaseNeverMatches", "Contents/MacOS/Demo",
                        upper(md5Hex("binary v1\n")), false, 0},
        FingerprintCase{"MissingFile", "Contents/MacOS/Gone", md5Hex(""), false, 0},
        FingerprintCase{"EmptyForkIsMd5OfNothing", "Contents/MacOS/Demo", md5Hex(""), true, 1},
        FingerprintCase{"ResourceFork", "Contents/Resources/Demo.rsrc", md5Hex("FORK"), true, 1},
        FingerprintCase{"DataOfForkedFile", "Contents/Resources/Demo.rsrc", md5Hex("data"), false,
                        1},
        FingerprintCase{"ClimbingOutDesignatesNothing", "../outside.txt", md5Hex("outside\n"),
                        false, 0},
        FingerprintCase{"ClimbingOutDeeper", "Contents/../../outside.txt", md5Hex("outside\n"),
                        false, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Identification, HighestMatchingPatchWinsAndRepeats) {
    const std::string app = makeApp(scratch.path(), "v2\n");
    package.patch(1).fingerprint("Contents/version", md5Hex("v1\n"));
    package.patch(2).fingerprint("Contents/version", md5Hex("v2\n"));
    package.patch(3).fingerprint("/Contents/version", md5Hex("v2\n"));
    EXPECT_EQ(identify(app), 3);
    EXPECT_EQ(identify(app), 3);
}

TEST_F(Identification, CountBoundsTheSearch) {
    const std::string app = makeApp(scratch.path(), "v1\n");
    package.patch(1).fingerprint("Contents/version", md5Hex("v1\n"));
    package.patch(2).fingerprint("Contents/version", md5Hex("v1\n"));
    package.mainDescription()["NumberOfPatch"] = plistString("1");
    EXPECT_EQ(identify(app), 1);
    package.mainDescription()["NumberOfPatch"] = plistInteger(0);
    EXPECT_EQ(identify(app), 0);
}

TEST_F(Identification, MissingDescriptionNeverMatchesAndDotIsTheTarget) {
    writeFileWithFork(at("notes.txt"), "text\n");
    package.patch(2).fingerprint(".", md5Hex("text\n"));
    package.mainDescription()["NumberOfPatch"] = plistInteger(3); // Patch1 and Patch3 missing
    EXPECT_EQ(identify(at("notes.txt")), 2);
}

TEST_F(Identification, UnprebindsOnlyFilesWithoutResourceFork) {
    installPrebindingTool();
    writeFileWithFork(at("flat"), "prebound\n");
    writeFileWithFork(at("forked"), "prebound\n", "FORK");
    struct {
        std::string file;
        std::string setting;
        std::string expectedContent;
    } const cases[] = {
        {"flat", "YES", "unprebound\n"},
        {"forked", "YES", "prebound\n"},
        {"flat", "yes", "prebound\n"},
    };
    for (const auto& c : cases) {
        package.patch(1)
            .fingerprint(".", md5Hex(c.expectedContent))
            .set("prebindingSupport", c.setting);
        EXPECT_EQ(identify(at(c.file)), 1) << c.file << " " << c.setting;
    }
}

} // namespace
} // namespace korvun::testsupport

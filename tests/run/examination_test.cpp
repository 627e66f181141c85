// The examination pass: one line per entry, the digests it compares, progress, and the
// normalization of recorded digests.
#include "RunFixture.h"
#include "run/Examination.h"

namespace korvun::testsupport {
namespace {

class Examination : public RunFixture {
  protected:
    ExaminationReport examine(const std::string& target) {
        EXPECT_TRUE(package.write());
        PatchSession session(host, resources);
        return session.examine(target);
    }
};

TEST_F(Examination, OneLinePerEntryMismatchesInRed) {
    const std::string app = makeApp(scratch.path(), "v1\n");
    writeFileWithFork(app + "/Contents/MacOS/Demo", "binary\n");
    writeFileWithFork(app + "/Contents/Info.plist", "info\n");
    writeFileWithFork(app + "/Contents/Resources/Demo.rsrc", "data", "FORK");
    writeFileWithFork(app + "/Contents/Upper", "upper\n");
    std::string upperDigest = sha1Text("upper\n");
    for (char& c : upperDigest)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    auto& patch = package.patch(1).fingerprint("Contents/version", md5Hex("v1\n"));
    patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                    {"originalPath", "/Contents/MacOS/Demo"},
                                    {"SHA1", sha1Text("binary\n")}}));
    patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                    {"originalPath", "/Contents/Info.plist"},
                                    {"SHA1", sha1Text("other\n")}}));
    patch.addFile(stringDictionary({{"type", "RsrcForkCmp"},
                                    {"originalPath", "/Contents/Resources/Demo.rsrc"},
                                    {"SHA1", sha1Text("FORK")}}));
    patch.addFile(stringDictionary(
        {{"type", "DataForkCmp"}, {"originalPath", "/Contents/Gone"}, {"SHA1", "0"}}));
    patch.addFile(stringDictionary(
        {{"type", "Create"}, {"originalPath", "/Contents"}, {"newPath", "/New"}, {"SHA1", "0"}}));
    patch.addFile(stringDictionary(
        {{"type", "DataForkCmp"}, {"originalPath", "/Contents/Upper"}, {"SHA1", upperDigest}}));
    patch.addSpecial(stringDictionary({{"newPath", "@/Extras"}}));
    patch.addSpecial(stringDictionary({{"newPath", "@/More"}}));

    const auto report = examine(app);
    EXPECT_EQ(report.patchNumber, 1);
    EXPECT_FALSE(report.allAsExpected);
    const std::vector<RecordedLogLine> expected = {
        {"Examining File : /Contents/MacOS/Demo  -> OK\n", LogColour::Black},
        {"Examining File : /Contents/Info.plist  -> SHA1 Error\n", LogColour::Red},
        {"Examining File : /Contents/Resources/Demo.rsrc  -> OK\n", LogColour::Black},
        {"Examining File : /Contents/Gone  -> OK\n", LogColour::Black},
        {"Examining File : /New  -> OK\n", LogColour::Black},
        {"Examining File : /Contents/Upper  -> SHA1 Error\n", LogColour::Red},
    };
    EXPECT_EQ(host.runLog, expected);
    EXPECT_EQ(host.progressValues, (std::vector<double>{6, 12, 18, 25, 31, 37, 43, 50}));
}

TEST_F(Examination, PatchWithoutEntriesPassesSilently) {
    const std::string app = makeApp(scratch.path(), "v1\n");
    package.patch(1).fingerprint("Contents/version", md5Hex("v1\n"));
    const auto report = examine(app);
    EXPECT_TRUE(report.allAsExpected);
    EXPECT_TRUE(host.runLog.empty());
}

TEST_F(Examination, SingleFileEntryNamesAFullStopAndMissingFileIsEmptyInput) {
    writeFileWithFork(at("notes.txt"), "text\n");
    auto& patch = package.patch(1).fingerprint(".", md5Hex("text\n"));
    patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                    {"originalPath", "."},
                                    {"name", "notes.txt"},
                                    {"SHA1", sha1Text("text\n")}}));
    patch.addFile(stringDictionary(
        {{"type", "Delete"}, {"originalPath", "/nothing"}, {"SHA1", sha1Text("")}}));
    const auto report = examine(at("notes.txt"));
    EXPECT_TRUE(report.allAsExpected);
    EXPECT_EQ(host.runLogText(), "Examining File : .  -> OK\nExamining File : /nothing  -> OK\n");
}

TEST_F(Examination, PrebindingUnprebindsDataForksOnly) {
    const std::string tool = resources + "/tools/redo_prebinding/redo_prebinding";
    writeFileWithFork(tool,
                      "#!/bin/sh\nfor last; do :; done\nprintf 'unprebound\\n' > \"$last\"\n");
    platform::FileAttributes executable;
    executable.permissions = 0755;
    platform::changeAttributes(tool, executable);
    const std::string app = makeApp(scratch.path(), "v1\n");
    writeFileWithFork(app + "/Contents/Demo", "prebound\n", "FORK\n");
    auto& patch = package.patch(1).fingerprint("Contents/version", md5Hex("unprebound\n"));
    patch.set("prebindingSupport", "YES");
    patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                    {"originalPath", "/Contents/Demo"},
                                    {"SHA1", sha1Text("unprebound\n")}}));
    patch.addFile(stringDictionary({{"type", "RsrcForkCmp"},
                                    {"originalPath", "/Contents/Demo"},
                                    {"SHA1", sha1Text("FORK\n")}}));
    const auto report = examine(app);
    EXPECT_EQ(report.patchNumber, 1);
    EXPECT_TRUE(report.allAsExpected) << host.runLogText();
    EXPECT_EQ(contents(app + "/Contents/Demo"), "prebound\n");
}

TEST(DigestNormalization, RecordedValues) {
    struct {
        std::optional<std::string> recorded;
        std::optional<std::string> normalized;
    } const cases[] = {
        {"<0123abcd 4567ef01>", "0123abcd4567ef01"},
        {" < ab  cd > ", "abcd"},
        {"<>", ""},
        {"x", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sha1HexFromDigestText(c.recorded), c.normalized) << c.recorded.value_or("(none)");
    EXPECT_TRUE(digestMatches(sha1Hex("x"), sha1Text("x")));
    EXPECT_FALSE(digestMatches(sha1Hex(""), std::nullopt));
}

} // namespace
} // namespace korvun::testsupport

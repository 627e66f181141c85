#include "run/PatchManager.h"

#include "files/PayloadCodec.h"
#include "platform/FileSystem.h"
#include "platform/TempFolder.h"
#include "support/RecordingHost.h"

#include <filesystem>
#include <unistd.h>

using namespace korvun;
using korvun::testing::readText;
using korvun::testing::RecordingHost;
using korvun::testing::writeScript;
using korvun::testing::writeText;

TEST(NormalizeLineEnds, PairsAndFinalCarriageReturn) {
    struct Case {
        Bytes in;
        Bytes out;
    };
    const Case cases[] = {
        {"", ""},
        {"\x0D", "\x0A"},
        {"\x0D\x0A", "\x0A\x0A"},
        {"\x61\x0D\x0A\x62", "\x61\x0A\x0A\x62"},
        {"\x61\x0D\x62", "\x61\x0D\x62"},
        {"\x61\x0D", "\x61\x0A"},
        {"\x0D\x0D\x0D", "\x0A\x0A\x0A"},
        {"\x0D\x61\x0D", "\x0D\x61\x0A"},
        {"\x0D\x0D", "\x0A\x0A"},
        {"\x0A\x0D", "\x0A\x0A"},
        {std::string("no\0cr\n", 6), std::string("no\0cr\n", 6)},
    };
    for (const auto& c : cases) {
        Bytes result = normalizeLineEnds(c.in);
        EXPECT_EQ(result, c.out);
        EXPECT_EQ(result.size(), c.in.size());
    }
}

namespace {

class PatchManagerTest : public ::testing::Test {
  protected:
    RecordingHost host;
    platform::TempFolder work;    // stands for the target and the package
    platform::TempFolder runTemp; // the run's temporary folder
    std::string resources = work.path() + "/Resources";
    std::string folder = work.path() + "/target";
    std::string file = folder + "/file.txt";
    std::string diff = work.path() + "/file.diff";

    void SetUp() override { std::filesystem::create_directories(folder); }

    PatchManager run(const std::string& diffPath, bool decompress = false, bool unprebind = false) {
        PatchManager manager(&host, resources, &runTemp);
        manager.patchFile(file, diffPath, decompress, unprebind);
        return manager;
    }

    std::vector<std::string> namesIn(const std::string& path) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

const char kDiff[] = "--- file.txt\n"
                     "+++ file.txt\n"
                     "@@ -1,3 +1,3 @@\n"
                     " one\n"
                     "-two\n"
                     "+TWO\n"
                     " three\n";

} // namespace

TEST_F(PatchManagerTest, AppliesTheDiff) {
    writeText(file, "one\ntwo\nthree\n");
    writeText(diff, kDiff);
    PatchManager manager = run(diff);
    EXPECT_TRUE(manager.isFinished());
    EXPECT_FALSE(manager.hasError());
    EXPECT_EQ(readText(file), "one\nTWO\nthree\n");
    EXPECT_TRUE(host.logLines().empty());
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"file.txt"});
    EXPECT_TRUE(namesIn(runTemp.path()).empty());
}

TEST_F(PatchManagerTest, DiffAppliesToTheNormalisedFile) {
    writeText(file, "one\r\ntwo\r\n"); // CR LF becomes LF LF
    writeText(diff, "--- f\n+++ f\n@@ -1,4 +1,4 @@\n one\n \n-two\n+2\n \n");
    PatchManager manager = run(diff);
    EXPECT_FALSE(manager.hasError());
    EXPECT_EQ(readText(file), "one\n\n2\n\n");
}

TEST_F(PatchManagerTest, CompressedDiffIsUnpackedIntoTheTemporaryFolder) {
    writeText(file, "one\ntwo\nthree\n");
    writeText(diff, *PayloadCodec().compress(Bytes(kDiff)));
    PatchManager manager = run(diff, true);
    EXPECT_FALSE(manager.hasError());
    EXPECT_EQ(readText(file), "one\nTWO\nthree\n");
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_TRUE(namesIn(runTemp.path()).empty());
}

TEST_F(PatchManagerTest, DamagedContainerAlertsThenTheToolFails) {
    writeText(file, "one\ntwo\nthree\n");
    writeText(diff, std::string("\x40\x00\x00\x00"
                                "damaged",
                                11));
    PatchManager manager = run(diff, true);
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].message, "Corrupt Data!");
    EXPECT_TRUE(manager.isFinished());
    EXPECT_TRUE(manager.hasError());
    auto logs = host.logLines();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0], "Error decompressing: Corrupt Data!");
    EXPECT_EQ(logs[1].rfind("Error: Patch Task exited with code ", 0), 0u) << logs[1];
    EXPECT_EQ(readText(file), "one\ntwo\nthree\n");
    EXPECT_TRUE(namesIn(runTemp.path()).empty());
}

TEST_F(PatchManagerTest, FailingHunkLeavesNothingBesideTheFile) {
    writeText(file, "alpha\nbeta\ngamma\n");
    writeText(diff, kDiff);
    PatchManager manager = run(diff);
    EXPECT_TRUE(manager.isFinished());
    EXPECT_TRUE(manager.hasError());
    EXPECT_EQ(host.logLines(), std::vector<std::string>{"Error: Patch Task exited with code 1"});
    EXPECT_EQ(readText(file), "alpha\nbeta\ngamma\n");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"file.txt"}); // no .rej, no .orig
    EXPECT_TRUE(namesIn(runTemp.path()).empty());
}

TEST_F(PatchManagerTest, FuzzyApplicationLeavesNoBackupBesideTheFile) {
    // The hunk applies at an offset and with fuzz, where patch keeps a .orig backup.
    writeText(file, "zero\nextra\none\ntwo\nthree!\n");
    writeText(diff, kDiff);
    PatchManager manager = run(diff);
    EXPECT_FALSE(manager.hasError());
    EXPECT_EQ(readText(file), "zero\nextra\none\nTWO\nthree!\n");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"file.txt"});
    EXPECT_TRUE(namesIn(runTemp.path()).empty());
}

TEST_F(PatchManagerTest, PatchedFileThatCannotBeWrittenIsAnError) {
    // Exact (applied in the process) and fuzzy (applied by GNU patch) hunks.
    for (const char* before : {"one\ntwo\nthree\n", "zero\nextra\none\ntwo\nthree!\n"}) {
        SCOPED_TRACE(before);
        writeText(file, before);
        writeText(diff, kDiff);
        if (::geteuid() != 0 || !platform::setImmutable(file, true))
            GTEST_SKIP() << "needs root on a file system with FS_IMMUTABLE_FL";
        PatchManager manager = run(diff);
        platform::setImmutable(file, false);
        EXPECT_TRUE(manager.isFinished());
        EXPECT_TRUE(manager.hasError());
        EXPECT_EQ(readText(file), before);
    }
}

TEST_F(PatchManagerTest, ReversedDiffNeverWaitsForAnAnswer) {
    writeText(file, "one\nTWO\nthree\n"); // already patched: patch would ask to reverse
    writeText(diff, kDiff);
    PatchManager manager = run(diff);
    EXPECT_TRUE(manager.isFinished());
    EXPECT_TRUE(manager.hasError());
    EXPECT_EQ(readText(file), "one\nTWO\nthree\n");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"file.txt"});
}

TEST_F(PatchManagerTest, EmptyFileStaysEmptyAndTheToolStillRuns) {
    writeText(file, "");
    writeText(diff, "--- f\n+++ f\n@@ -0,0 +1 @@\n+hello\n");
    PatchManager manager = run(diff);
    EXPECT_FALSE(manager.hasError());
    EXPECT_EQ(readText(file), "hello\n");
}

TEST_F(PatchManagerTest, MissingDiffIsAFailingTool) {
    writeText(file, "one\r");
    PatchManager manager = run(work.path() + "/no-such.diff");
    EXPECT_TRUE(manager.hasError());
    EXPECT_EQ(readText(file), "one\n"); // normalised all the same
}

TEST_F(PatchManagerTest, UnprebindsBeforeNormalising) {
    std::filesystem::create_directories(resources + "/tools/redo_prebinding");
    writeScript(resources + "/tools/redo_prebinding/redo_prebinding",
                "printf 'one\\r\\ntwo\\r\\nthree\\r' > \"$3\"\n");
    writeText(file, "prebound");
    writeText(diff, "--- f\n+++ f\n@@ -1,3 +1,3 @@\n one\n \n-two\n+2\n");
    PatchManager manager = run(diff, false, true);
    EXPECT_FALSE(manager.hasError());
    EXPECT_EQ(readText(file), "one\n\n2\n\nthree\n");
}

TEST_F(PatchManagerTest, WithoutTemporaryFolderNothingRuns) {
    writeText(file, "one\ntwo\nthree\n");
    writeText(diff, kDiff);
    PatchManager manager(&host, resources, nullptr);
    manager.patchFile(file, diff, false, false);
    EXPECT_TRUE(manager.isFinished());
    EXPECT_TRUE(manager.hasError());
    EXPECT_EQ(readText(file), "one\ntwo\nthree\n");
}

TEST_F(PatchManagerTest, DiffThatRenamesItsFileIsRefused) {
    // GNU patch would write the result under the diff's name, relative to the working
    // directory, whatever file it was handed.
    writeText(file, "one\ntwo\nthree\n");
    writeText(diff, "diff --git a/file.txt b/moved.txt\n"
                    "similarity index 80%\n"
                    "rename from file.txt\n"
                    "rename to moved.txt\n" +
                        std::string(kDiff));
    PatchManager manager = run(diff);
    EXPECT_TRUE(manager.isFinished());
    EXPECT_TRUE(manager.hasError());
    EXPECT_FALSE(std::filesystem::exists("moved.txt"));
    EXPECT_EQ(readText(file), "one\ntwo\nthree\n");
    EXPECT_EQ(
        host.logLines(),
        std::vector<std::string>{"Error: Patch Task refused a diff that renames or copies files"});

    // A git-style diff that only changes lines applies as any other.
    writeText(diff, "diff --git a/file.txt b/file.txt\nindex 1..2 100644\n" + std::string(kDiff));
    EXPECT_FALSE(run(diff).hasError());
    EXPECT_EQ(readText(file), "one\nTWO\nthree\n");
}

TEST_F(PatchManagerTest, DiffThatDeletesTheFileLeavesItEmptyAndTheTemporaryFolderInPlace) {
    // GNU patch removes a deleted file's parent folders once they are empty.
    writeText(file, "one\n");
    writeText(diff, "--- file.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-one\n");
    PatchManager manager = run(diff);
    EXPECT_FALSE(manager.hasError());
    EXPECT_EQ(readText(file), "");
    EXPECT_TRUE(std::filesystem::is_directory(runTemp.path()));
    EXPECT_TRUE(namesIn(runTemp.path()).empty());
}

TEST_F(PatchManagerTest, DiffThatMakesALinkIsNotFollowed) {
    // With no file to start from, GNU patch makes the link the diff describes.
    writeText(work.path() + "/secret", "not for the target\n");
    writeText(diff, "diff --git a/file.txt b/file.txt\n"
                    "new file mode 120000\n"
                    "--- /dev/null\n"
                    "+++ b/file.txt\n"
                    "@@ -0,0 +1 @@\n"
                    "+" +
                        work.path() +
                        "/secret\n"
                        "\\ No newline at end of file\n");
    PatchManager manager = run(diff);
    EXPECT_TRUE(manager.hasError());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
    EXPECT_EQ(host.logLines(),
              std::vector<std::string>{"Error: Patch Task left something other than a file"});
    EXPECT_TRUE(namesIn(runTemp.path()).empty());
}

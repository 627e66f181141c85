#include "files/FileOperations.h"

#include "package/Plist.h"
#include "platform/Digest.h"
#include "platform/TempFolder.h"
#include "support/RecordingHost.h"

#include <filesystem>
#include <unistd.h>

using namespace korvun;
using korvun::testing::readText;
using korvun::testing::RecordingHost;
using korvun::testing::writeScript;
using korvun::testing::writeText;

namespace {

class FileOperationsTest : public ::testing::Test {
  protected:
    RecordingHost host;
    platform::TempFolder work;    // the files the tests make
    platform::TempFolder runTemp; // the run's temporary folder
    std::string resources = work.path() + "/Resources";
    FileOperations files{&host, resources, &runTemp};

    std::string at(const std::string& name) const { return work.path() + "/" + name; }

    void writeFork(const std::string& path, const Bytes& fork) {
        ASSERT_TRUE(platform::writeFile(platform::resourceForkPath(path), fork));
    }
    Bytes forkOf(const std::string& path) {
        return platform::readFile(platform::resourceForkPath(path)).value_or("<unreadable>");
    }
    void makeBundle(const std::string& path, const std::string& infoBody) {
        std::filesystem::create_directories(path + "/Contents");
        writeText(path + "/Contents/Info.plist",
                  "<plist version=\"1.0\"><dict>" + infoBody + "</dict></plist>");
    }
    bool runTempIsEmpty() const { return std::filesystem::is_empty(runTemp.path()); }
};

} // namespace

TEST_F(FileOperationsTest, TypeOfFile) {
    writeText(at("flat"), "data");
    writeText(at("forked"), "data");
    writeFork(at("forked"), "x");
    std::filesystem::create_directory(at("folder"));
    makeBundle(at("Demo.app"), "<key>CFBundleName</key><string>Demo</string>");
    const char* java = "<key>NSPrincipalClass</key><string>Main</string>"
                       "<key>NSMainNibFile</key><string>MainMenu</string>";
    makeBundle(at("Java.app"), std::string(java) + "<key>NSJavaNeeded</key><string>YES</string>");
    makeBundle(at("NotJava.app"), std::string(java) + "<key>NSJavaNeeded</key><string>NO</string>");
    makeBundle(at("NoNib.app"), "<key>NSPrincipalClass</key><string>Main</string>"
                                "<key>NSJavaNeeded</key><string>YES</string>");
    makeBundle(at("BadInfo.app"), "");
    writeText(at("BadInfo.app/Contents/Info.plist"), "garbage");
    std::filesystem::create_directories(at("ContentsFile"));
    writeText(at("ContentsFile/Contents"), "a file, not a folder");
    std::filesystem::create_symlink(at("nowhere"), at("dangling"));
    std::filesystem::create_symlink(at("flat"), at("link"));

    struct Case {
        const char* name;
        FileKind kind;
    };
    const Case cases[] = {
        {"missing", FileKind::Missing},    {"dangling", FileKind::Missing},
        {"flat", FileKind::FlatFile},      {"link", FileKind::FlatFile},
        {"forked", FileKind::ForkedFile},  {"folder", FileKind::Folder},
        {"Demo.app", FileKind::Bundle},    {"Java.app", FileKind::JavaApplication},
        {"NotJava.app", FileKind::Bundle}, {"NoNib.app", FileKind::Bundle},
        {"BadInfo.app", FileKind::Bundle}, {"ContentsFile", FileKind::Folder},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files.typeOfFile(at(c.name)), c.kind) << c.name;

    writeFork(at("flat"), "");
    EXPECT_EQ(files.typeOfFile(at("flat")), FileKind::FlatFile);
    writeFork(at("flat"), "1");
    EXPECT_EQ(files.typeOfFile(at("flat")), FileKind::ForkedFile);
}

TEST_F(FileOperationsTest, CreateDirectoryFromFile) {
    std::string file = at("a/b/c.txt");
    EXPECT_EQ(files.folderForFile(file), FolderForFile::Made);
    EXPECT_TRUE(std::filesystem::is_directory(at("a/b")));
    writeText(file, "x");
    EXPECT_EQ(files.folderForFile(file), FolderForFile::AlreadyThere);
    writeText(at("plain"), "x");
    EXPECT_EQ(files.folderForFile(at("plain/under/file")), FolderForFile::Failed);
    EXPECT_FALSE(files.installPayload(at("plain"), at("plain/under/file"), false));
    EXPECT_FALSE(files.writePayload(at("plain"), at("plain/under/file"), false));
    EXPECT_FALSE(files.copyForPatching(at("plain"), at("plain/under/file")));
}

TEST_F(FileOperationsTest, CompressedCopiesRoundTripWithTheirForks) {
    writeText(at("source"), "the data fork");
    writeFork(at("source"), "the resource fork");
    ASSERT_TRUE(files.writePayload(at("source"), at("pkg/Data/file"), true));
    EXPECT_NE(readText(at("pkg/Data/file")), "the data fork"); // a container
    EXPECT_TRUE(platform::exists(at("pkg/Data/file__Korvun")));
    EXPECT_EQ(forkOf(at("pkg/Data/file")), "");

    bool installed = false;
    ASSERT_TRUE(files.installPayload(at("pkg/Data/file"), at("target/new/file"), true, &installed));
    EXPECT_TRUE(installed);
    EXPECT_EQ(readText(at("target/new/file")), "the data fork");
    EXPECT_EQ(forkOf(at("target/new/file")), "the resource fork");
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(FileOperationsTest, CompressedCopyOfAnEmptyDataForkIsPlain) {
    writeText(at("empty"), "");
    writeFork(at("empty"), "fork only");
    ASSERT_TRUE(files.writePayload(at("empty"), at("pkg/empty"), true));
    EXPECT_EQ(readText(at("pkg/empty")), "");
    EXPECT_EQ(forkOf(at("pkg/empty")), "fork only");
    EXPECT_FALSE(platform::exists(at("pkg/empty__Korvun")));

    // Installing it: the destination is replaced by a plain copy, fork and all.
    writeText(at("target"), "old");
    ASSERT_TRUE(files.installPayload(at("pkg/empty"), at("target"), true));
    EXPECT_EQ(readText(at("target")), "");
    EXPECT_EQ(forkOf(at("target")), "fork only");
}

TEST_F(FileOperationsTest, DecompressedCopyWithoutCompanionLeavesNoFork) {
    writeText(at("source"), "new data");
    ASSERT_TRUE(files.writePayload(at("source"), at("pkg/file"), true));
    writeText(at("target"), "old data");
    writeFork(at("target"), "old fork");
    ASSERT_TRUE(files.installPayload(at("pkg/file"), at("target"), true));
    EXPECT_EQ(readText(at("target")), "new data");
    EXPECT_EQ(forkOf(at("target")), "");
}

TEST_F(FileOperationsTest, DecompressedCopyFromNothingWritesNothing) {
    writeText(at("target"), "kept");
    std::filesystem::create_directory(at("folder"));
    for (const char* source : {"missing", "folder"}) {
        bool installed = true;
        EXPECT_TRUE(files.installPayload(at(source), at("target"), true, &installed)) << source;
        EXPECT_FALSE(installed) << source;
        EXPECT_EQ(readText(at("target")), "kept") << source;
    }
    bool installed = true;
    EXPECT_TRUE(files.installPayload(at("missing"), at("target"), false, &installed));
    EXPECT_FALSE(installed);
    EXPECT_EQ(readText(at("target")), "kept");
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(FileOperationsTest, DamagedContainerIsReportedAndLeavesTheDestination) {
    writeText(at("pkg"), std::string("\x05\x00\x00\x00not zlib", 12));
    writeText(at("target"), "kept");
    bool installed = true;
    EXPECT_TRUE(files.installPayload(at("pkg"), at("target"), true, &installed));
    EXPECT_FALSE(installed);
    EXPECT_EQ(readText(at("target")), "kept");
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].message, "Corrupt Data!");
}

TEST_F(FileOperationsTest, PlainCopies) {
    writeText(at("source"), "new");
    writeText(at("existing"), "old");
    // Without compression an existing destination is left as it is, and no copy was made.
    EXPECT_FALSE(files.writePayload(at("source"), at("existing"), false));
    EXPECT_EQ(readText(at("existing")), "old");
    // Without decompression it is replaced.
    bool installed = false;
    EXPECT_TRUE(files.installPayload(at("source"), at("existing"), false, &installed));
    EXPECT_TRUE(installed);
    EXPECT_EQ(readText(at("existing")), "new");
    std::filesystem::create_directories(at("tree/sub"));
    writeText(at("tree/sub/f"), "f");
    EXPECT_TRUE(files.installPayload(at("tree"), at("copy/tree"), false));
    EXPECT_EQ(readText(at("copy/tree/sub/f")), "f");
}

TEST_F(FileOperationsTest, CopyFile555OpensPermissionsAndKeepsTheDate) {
    writeText(at("source"), "binary");
    writeFork(at("source"), "fork");
    ::chmod(at("source").c_str(), 0444);
    platform::FileAttributes dated;
    dated.modificationDate = platform::Timestamp{1000000000, 0};
    ASSERT_TRUE(platform::changeAttributes(at("source"), dated));

    ASSERT_TRUE(files.copyForPatching(at("source"), at("work/copy")));
    auto attributes = platform::attributes(at("work/copy"));
    ASSERT_TRUE(attributes);
    EXPECT_EQ(*attributes->permissions, 0777u);
    EXPECT_EQ(attributes->modificationDate->seconds, 1000000000);
    EXPECT_EQ(readText(at("work/copy")), "binary");
    EXPECT_EQ(forkOf(at("work/copy")), "fork");

    // An existing destination is neither overwritten nor opened up.
    writeText(at("taken"), "mine");
    ::chmod(at("taken").c_str(), 0600);
    EXPECT_FALSE(files.copyForPatching(at("source"), at("taken")));
    EXPECT_EQ(readText(at("taken")), "mine");
    EXPECT_EQ(*platform::attributes(at("taken"))->permissions, 0600u);
}

TEST_F(FileOperationsTest, ExistenceRemovalAndAccess) {
    writeText(at("file"), "x");
    std::filesystem::create_directories(at("dir/sub"));
    bool isDirectory = true;
    EXPECT_TRUE(files.fileExistsAtPath(at("file"), &isDirectory));
    EXPECT_FALSE(isDirectory);
    EXPECT_TRUE(files.fileExistsAtPath(at("dir"), &isDirectory));
    EXPECT_TRUE(isDirectory);
    EXPECT_TRUE(files.removeFile(at("dir")));
    EXPECT_FALSE(files.fileExistsAtPath(at("dir")));
    EXPECT_FALSE(files.removeFile(at("dir")));
}

TEST_F(FileOperationsTest, CreateLocalPath) {
    struct Case {
        const char* path;
        const char* base;
        const char* expected;
    };
    const Case cases[] = {
        {"/Library/Fonts/Demo.ttf", "/Applications/Demo.app", "@/@/Library/Fonts/Demo.ttf"},
        {"/Applications/DemoExtras/ReadMe.rtf", "/Applications/Demo.app",
         "@/DemoExtras/ReadMe.rtf"},
        // The base itself and what lies inside it read back through the base's folder.
        {"/Applications/Demo.app", "/Applications/Demo.app", "@/Demo.app"},
        {"/Applications/Demo.app/Contents/Info.plist", "/Applications/Demo.app",
         "@/Demo.app/Contents/Info.plist"},
        // A path above the base: "@" components alone.
        {"/Applications", "/Applications/Demo.app", "@"},
        {"/", "/Applications/Demo.app", "@/@"},
        // No folder to count from: the absolute path stands for itself.
        {"/Library/x", "/", "/Library/x"},
        {"relative/x", "/Applications/Demo.app", "relative/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files.createLocalPath(c.path, c.base), c.expected) << c.path;
}

TEST_F(FileOperationsTest, Md5ForFile) {
    writeText(at("binary"), "prebound bytes");
    std::string direct = md5Hex("prebound bytes");
    EXPECT_EQ(files.md5ForFile(at("binary"), false, false), direct);
    EXPECT_EQ(files.md5ForFile(at("missing"), false, false), "");
    EXPECT_EQ(files.md5ForFile(at("missing"), true, false), "");
    EXPECT_TRUE(runTempIsEmpty());

    std::filesystem::create_directories(resources + "/tools/redo_prebinding");
    writeScript(resources + "/tools/redo_prebinding/redo_prebinding",
                "printf unprebound > \"$3\"\n");
    EXPECT_EQ(files.md5ForFile(at("binary"), true, false), md5Hex("unprebound"));
    EXPECT_EQ(readText(at("binary")), "prebound bytes"); // only the copy was rewritten
    EXPECT_TRUE(runTempIsEmpty());                       // and it is gone
    // A file that carries a resource fork is never unprebound.
    EXPECT_EQ(files.md5ForFile(at("binary"), true, true), direct);
}

TEST_F(FileOperationsTest, Md5WithoutTemporaryFolderGivesNothingToUnprebind) {
    writeText(at("binary"), "bytes");
    FileOperations noTemp(&host, resources, nullptr);
    EXPECT_EQ(noTemp.md5ForFile(at("binary"), false, false), md5Hex("bytes"));
    EXPECT_EQ(noTemp.md5ForFile(at("binary"), true, false), "");
}

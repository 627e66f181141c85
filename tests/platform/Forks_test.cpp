#include "platform/FileSystem.h"
#include "platform/Forks.h"
#include "platform/Process.h"
#include "platform/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace korvun;
using namespace korvun::platform;
using namespace korvun::formats;

namespace {

void put32(Bytes& b, size_t at, std::uint32_t v) {
    b[at] = char(v >> 24);
    b[at + 1] = char(v >> 16);
    b[at + 2] = char(v >> 8);
    b[at + 3] = char(v);
}
std::uint32_t get32(const Bytes& b, size_t at) {
    return (std::uint32_t(std::uint8_t(b[at])) << 24) |
           (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

Bytes withWord(Bytes b, size_t at, std::uint32_t v) {
    put32(b, at, v);
    return b;
}

/// A header with the given descriptors (id, offset, length), padded with zeros to size.
Bytes sidecarBytes(const std::vector<std::array<std::uint32_t, 3>>& descriptors, size_t size) {
    Bytes b(std::max<size_t>(size, 26 + 12 * descriptors.size()), '\0');
    put32(b, 0, 0x00051607);
    put32(b, 4, 0x00020000);
    b[24] = char(descriptors.size() >> 8);
    b[25] = char(descriptors.size());
    for (size_t i = 0; i < descriptors.size(); ++i)
        for (size_t f = 0; f < 3; ++f)
            put32(b, 26 + 12 * i + 4 * f, descriptors[i][f]);
    return b;
}

/// What macOS writes for a file with one extended attribute and a resource fork: Finder info
/// first, carrying the "ATTR" block whose offsets count from the start of the file, then the
/// fork.
Bytes macOSSidecar(const Bytes& fork) {
    const size_t finderOffset = 50, finderLength = 34 + 36 + 16 + 8; // ATTR header, 1 entry, data
    const size_t forkOffset = finderOffset + finderLength;
    Bytes b = sidecarBytes({{9, finderOffset, std::uint32_t(finderLength)},
                            {2, std::uint32_t(forkOffset), std::uint32_t(fork.size())}},
                           forkOffset + fork.size());
    Bytes finder(finderLength, '\0');
    finder.replace(0, 8, "TEXTttxt");
    put32(finder, 34, 0x41545452);                    // "ATTR"
    put32(finder, 34 + 8, std::uint32_t(forkOffset)); // total size
    const std::uint32_t dataStart = std::uint32_t(finderOffset + 34 + 36 + 16);
    put32(finder, 34 + 12, dataStart);
    put32(finder, 34 + 16, 8);
    finder[34 + 35] = 1;          // one attribute
    put32(finder, 70, dataStart); // entry: offset, length, flags, name length, name
    put32(finder, 74, 8);
    finder[80] = 4;
    finder.replace(81, 4, "a.b");
    finder.replace(86, 8, "xattrval");
    b.replace(finderOffset, finderLength, finder);
    b.replace(forkOffset, fork.size(), fork);
    return b;
}

class ForksTest : public ::testing::Test {
  protected:
    std::string makeFile(const std::string& name, const Bytes& data = "data") {
        std::string path = temp.path() + "/" + name;
        EXPECT_TRUE(writeFile(path, data));
        return path;
    }
    TempFolder temp;
};

TEST(AppleDouble, RoundTripsEntriesInFileOrder) {
    AppleDouble sidecar;
    sidecar.set(kAppleDoubleFinderInfo, Bytes(32, 'f'));
    sidecar.set(kAppleDoubleResourceFork, "fork bytes");
    sidecar.set(kAppleDoubleFileDates, Bytes(16, 'd')); // goes before the fork
    sidecar.set(77, "unknown");
    ASSERT_EQ(sidecar.entries.size(), 4u);
    EXPECT_EQ(sidecar.entries.back().id, kAppleDoubleResourceFork);

    const Bytes bytes = serializeAppleDouble(sidecar);
    EXPECT_EQ(get32(bytes, 0), 0x00051607u);
    EXPECT_EQ(get32(bytes, 4), 0x00020000u);
    EXPECT_EQ(bytes.substr(8, 16), Bytes(16, '\0'));
    auto parsed = parseAppleDouble(bytes);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->entries.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(parsed->entries[i].id, sidecar.entries[i].id);
        EXPECT_EQ(parsed->entries[i].data, sidecar.entries[i].data);
    }
}

TEST(AppleDouble, RejectsDamagedHeaders) {
    Bytes good = sidecarBytes({{2, 38, 4}}, 42);
    ASSERT_TRUE(parseAppleDouble(good));
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", ""},
        {"short header", good.substr(0, 25)},
        {"wrong magic", withWord(good, 0, 0x00051606)},
        {"version 1", withWord(good, 4, 0x00010000)},
        {"descriptors past the end", sidecarBytes({{2, 0, 0}}, 26).substr(0, 30)},
        {"entry past the end", sidecarBytes({{2, 38, 5}}, 42)},
        {"offset past the end", sidecarBytes({{2, 43, 0}}, 42)},
        {"offset plus length wraps", sidecarBytes({{2, 0xFFFFFFF0u, 0x20}}, 42)},
        {"entry count past the end", withWord(good, 22, 0x0000FF01)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(parseAppleDouble(c.bytes)) << c.what;
}

TEST(AppleDouble, DamagedInputNeverReadsOutOfBounds) {
    // Every prefix, and every byte flipped, of a sidecar with an attribute block: each either
    // parses within its bounds or is rejected; a rewrite never moves data outside the file.
    const Bytes original = macOSSidecar("fork");
    for (size_t length = 0; length <= original.size(); ++length) {
        auto parsed = parseAppleDouble(original.substr(0, length));
        EXPECT_EQ(bool(parsed), length == original.size()) << length;
    }
    for (size_t at = 0; at < original.size(); ++at) {
        Bytes damaged = original;
        damaged[at] = char(~damaged[at]);
        if (auto parsed = parseAppleDouble(damaged)) {
            const Bytes rewritten = serializeAppleDouble(*parsed);
            EXPECT_TRUE(parseAppleDouble(rewritten)) << at;
        }
    }
}

TEST_F(ForksTest, AbsentSidecarReadsAsEmptyForkAndZeroFinderInfo) {
    const auto file = makeFile("plain");
    EXPECT_EQ(readResourceFork(file), Bytes{});
    EXPECT_EQ(readFinderInfo(file), FinderInfo{});
    EXPECT_FALSE(readCreationDate(file));
    EXPECT_FALSE(readResourceFork(temp.path() + "/missing"));
    EXPECT_FALSE(readFinderInfo(temp.path() + "/missing"));
}

TEST_F(ForksTest, WritesForkFinderInfoAndDatesIntoOneSidecar) {
    const auto file = makeFile("doc");
    ASSERT_TRUE(writeResourceFork(file, Bytes("\0\0\1\0fork", 8)));
    ASSERT_TRUE(writeFinderInfo(file, {0x54455854, 0x74747874, kHasCustomIconFlag}));
    ASSERT_TRUE(writeCreationDate(file, 1000000000));

    EXPECT_EQ(readResourceFork(file), Bytes("\0\0\1\0fork", 8));
    EXPECT_EQ(readFinderInfo(file), (FinderInfo{0x54455854, 0x74747874, kHasCustomIconFlag}));
    EXPECT_EQ(readCreationDate(file), 1000000000);

    auto raw = readFile(temp.path() + "/._doc");
    ASSERT_TRUE(raw);
    auto sidecar = parseAppleDouble(*raw);
    ASSERT_TRUE(sidecar);
    ASSERT_EQ(sidecar->entries.size(), 3u);
    EXPECT_EQ(sidecar->entries[0].id, kAppleDoubleFinderInfo);
    EXPECT_EQ(sidecar->entries[0].data.size(), 32u);
    EXPECT_EQ(sidecar->entries[1].id, kAppleDoubleFileDates);
    EXPECT_EQ(get32(sidecar->entries[1].data, 0), 1000000000u - 946684800u);
    EXPECT_EQ(get32(sidecar->entries[1].data, 8), 0x80000000u); // backup: unknown
    EXPECT_EQ(sidecar->entries[2].id, kAppleDoubleResourceFork);
    EXPECT_EQ(readFile(file), "data");
}

TEST_F(ForksTest, EmptyForkWithNothingElseRemovesTheSidecar) {
    const auto file = makeFile("doc");
    ASSERT_TRUE(writeResourceFork(file, "fork"));
    ASSERT_TRUE(exists(temp.path() + "/._doc"));
    ASSERT_TRUE(writeResourceFork(file, ""));
    EXPECT_FALSE(exists(temp.path() + "/._doc"));

    // With a type code to keep, the sidecar stays.
    ASSERT_TRUE(writeResourceFork(file, "fork"));
    ASSERT_TRUE(writeFinderInfo(file, {1, 2, 0}));
    ASSERT_TRUE(writeResourceFork(file, ""));
    EXPECT_EQ(readFinderInfo(file)->typeCode, 1u);
    ASSERT_TRUE(writeFinderInfo(file, {}));
    EXPECT_FALSE(exists(temp.path() + "/._doc"));
}

TEST_F(ForksTest, DamagedSidecarMakesTheForkUnreadableAndIsReplacedOnWrite) {
    const auto file = makeFile("doc");
    ASSERT_TRUE(writeFile(temp.path() + "/._doc", sidecarBytes({{2, 38, 500}}, 42)));
    EXPECT_FALSE(readResourceFork(file));
    EXPECT_FALSE(readFinderInfo(file));
    ASSERT_TRUE(writeResourceFork(file, "fresh"));
    EXPECT_EQ(readResourceFork(file), "fresh");
}

TEST_F(ForksTest, SidecarThatIsNotAPlainFileIsNeverRead) {
    // A target could plant a link to an endless device or a fifo that never delivers.
    const auto file = makeFile("doc");
    ASSERT_EQ(::symlink("/dev/zero", (temp.path() + "/._doc").c_str()), 0);
    EXPECT_FALSE(readResourceFork(file));
    ASSERT_TRUE(writeResourceFork(file, "replaced"));
    EXPECT_EQ(readResourceFork(file), "replaced");
    EXPECT_EQ(readFile("/dev/zero"), std::nullopt);

    const auto other = makeFile("other");
    ASSERT_EQ(::mkfifo((temp.path() + "/._other").c_str(), 0600), 0);
    EXPECT_FALSE(readResourceFork(other));
    EXPECT_FALSE(readFile(temp.path() + "/._other"));
}

TEST_F(ForksTest, KeepsWhatMacOSWroteWhenRewriting) {
    const auto file = makeFile("doc");
    const auto sidecarFile = temp.path() + "/._doc";
    const Bytes original = macOSSidecar("old fork");
    ASSERT_TRUE(writeFile(sidecarFile, original));
    EXPECT_EQ(readResourceFork(file), "old fork");
    EXPECT_EQ(readFinderInfo(file)->typeCode, 0x54455854u);

    // Parsing and writing back gives the same bytes.
    EXPECT_EQ(serializeAppleDouble(*parseAppleDouble(original)), original);

    // A dates entry goes before the fork; the Finder info moves by one descriptor and its
    // attribute block's file offsets move with it.
    ASSERT_TRUE(writeCreationDate(file, 1200000000));
    ASSERT_TRUE(writeResourceFork(file, "a longer new fork"));
    auto raw = *readFile(sidecarFile);
    auto sidecar = parseAppleDouble(raw);
    ASSERT_TRUE(sidecar);
    ASSERT_EQ(sidecar->entries.size(), 3u);
    EXPECT_EQ(sidecar->entries[2].id, kAppleDoubleResourceFork);
    const std::uint32_t finderOffset = get32(raw, 26 + 4);
    EXPECT_EQ(finderOffset, 62u);
    const std::uint32_t dataStart = get32(raw, finderOffset + 34 + 12);
    EXPECT_EQ(dataStart, finderOffset + 34 + 36 + 16);
    EXPECT_EQ(raw.substr(get32(raw, finderOffset + 70), 8), "xattrval");
    EXPECT_EQ(get32(raw, finderOffset + 34 + 8), 62u + 94u); // total size moved too
    EXPECT_EQ(readResourceFork(file), "a longer new fork");
    EXPECT_EQ(readCreationDate(file), 1200000000);
}

TEST_F(ForksTest, NewSidecarTakesTheItemsPermissions) {
    const auto file = makeFile("private");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_TRUE(writeResourceFork(file, "secret fork"));
    struct stat st {};
    ASSERT_EQ(::stat((temp.path() + "/._private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ForksTest, DatesOutsideTheSidecarRangeAreRefused) {
    const auto file = makeFile("doc");
    EXPECT_FALSE(writeCreationDate(file, 946684800LL - 2147483649LL));
    EXPECT_FALSE(writeCreationDate(file, 946684800LL + 2147483648LL));
    EXPECT_TRUE(writeCreationDate(file, 0));
    EXPECT_EQ(readCreationDate(file), 0);
}

TEST(SidecarNames, PathsAndNames) {
    EXPECT_EQ(sidecarPath("/a/b/File.txt"), "/a/b/._File.txt");
    EXPECT_EQ(sidecarPath("/a/Folder/"), "/a/._Folder");
    EXPECT_EQ(sidecarPath("File"), "._File");
    EXPECT_EQ(sidecarPath("/"), "");
    EXPECT_TRUE(isSidecarName("._File"));
    EXPECT_FALSE(isSidecarName("._"));
    EXPECT_FALSE(isSidecarName(".File"));
    EXPECT_FALSE(isSidecarName("File"));
}

// A sidecar written here, zipped as macOS does beside its file, reads back in The Unarchiver.
TEST_F(ForksTest, UnarchiverReadsTheSidecarFromAZip) {
    if (::access("/usr/bin/lsar", X_OK) != 0 || ::access("/usr/bin/zip", X_OK) != 0)
        GTEST_SKIP() << "lsar or zip is not installed";
    const auto folder = temp.path() + "/zipped";
    ASSERT_TRUE(createDirectories(folder + "/__MACOSX"));
    const auto file = folder + "/Note.txt";
    ASSERT_TRUE(writeFile(file, "hello"));
    ASSERT_TRUE(writeFinderInfo(file, {0x54455854, 0x74747874, 0})); // TEXT ttxt
    ASSERT_TRUE(writeResourceFork(file, Bytes(300, 'r')));
    ASSERT_TRUE(copyItem(sidecarPath(file), folder + "/__MACOSX/._Note.txt"));

    // zip stores names relative to its working folder, which env -C sets.
    ProcessSpec zip{"/usr/bin/env",
                    {"-C", folder, "/usr/bin/zip", "-q", "-X", "archive.zip", "Note.txt",
                     "__MACOSX/._Note.txt"}};
    zip.discardOutput = true;
    ASSERT_TRUE(runProcess(zip).succeeded());

    ProcessSpec lsar{"/usr/bin/lsar", {"-json", folder + "/archive.zip"}};
    lsar.captureOutput = true;
    auto listed = runProcess(lsar);
    ASSERT_TRUE(listed.succeeded()) << listed.output;
    // lsar reports codes as numbers: 'TEXT' = 1413830740, 'ttxt' = 1953790068.
    EXPECT_NE(listed.output.find("\"XADFileType\": 1413830740"), std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("\"XADFileCreator\": 1953790068"), std::string::npos);
    EXPECT_NE(listed.output.find("\"XADIsResourceFork\": 1"), std::string::npos);
    EXPECT_NE(listed.output.find("\"XADFileSize\": 300"), std::string::npos);
}

} // namespace

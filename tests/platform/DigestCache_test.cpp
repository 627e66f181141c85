#include "platform/DigestCache.h"

#include "platform/Digest.h"
#include "platform/Durable.h"
#include "platform/FileSystem.h"
#include "platform/TempFolder.h"
#include "support/RecordingHost.h"

#include <random>
#include <sys/stat.h>

using namespace korvun;

namespace {

Bytes randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(random());
    return bytes;
}

} // namespace

// Small files are digested in turn, large ones on two threads: both as the plain digests.
TEST(DigestCache, TakesTheDigestsOfTheFileAsItIs) {
    platform::TempFolder temp;
    for (const Bytes& content : {Bytes(), Bytes("abc"), randomBytes((5u << 20) + 3, 1)}) {
        const std::string path = temp.uniquePath("file");
        korvun::testing::writeText(path, content);
        platform::DigestCache cache;
        EXPECT_EQ(cache.sha1(path), sha1Hex(content));
        EXPECT_EQ(cache.md5(path), md5Hex(content));
        EXPECT_EQ(cache.sha1(path), sha1Hex(content)); // taken with the MD5
    }
    platform::DigestCache cache;
    EXPECT_FALSE(cache.md5(temp.path() + "/missing"));
    EXPECT_FALSE(cache.sha1(temp.path())); // a folder
}

// Bytes of the same size written over a digested file are digested anew.
TEST(DigestCache, AChangedFileIsDigestedAnew) {
    platform::TempFolder temp;
    const std::string path = temp.path() + "/file";
    const Bytes first = randomBytes(2u << 20, 2);
    const Bytes second = randomBytes(2u << 20, 3);
    korvun::testing::writeText(path, first);
    platform::DigestCache cache;
    ASSERT_EQ(cache.md5(path), md5Hex(first));
    korvun::testing::writeText(path, second);
    EXPECT_EQ(cache.md5(path), md5Hex(second));
    EXPECT_EQ(cache.sha1(path), sha1Hex(second));
}

// What the run wrote itself is kept for the file once it is renamed and given attributes, and
// only as long as its bytes stay as they were.
TEST(DigestCache, KeepsWhatTheRunWroteUntilItChanges) {
    platform::TempFolder temp;
    const std::string work = temp.path() + "/work";
    const std::string placed = temp.path() + "/placed";
    const Bytes bytes = randomBytes(4096, 4);
    korvun::testing::writeText(work, bytes);
    const auto written = platform::fileKey(work);
    ASSERT_TRUE(written);
    ASSERT_EQ(::chmod(work.c_str(), 0640), 0);
    ASSERT_TRUE(platform::renamePlain(work, placed));

    platform::DigestCache cache;
    // Digests the cache could not have taken itself show that they are the ones kept.
    cache.rememberWritten(*written, placed, {"kept md5", "kept sha1"});
    EXPECT_EQ(cache.md5(placed), "kept md5");
    EXPECT_EQ(cache.sha1(placed), "kept sha1");

    korvun::testing::writeText(placed, randomBytes(4097, 5));
    EXPECT_EQ(cache.md5(placed), md5HexOfFile(placed));
    // Nor is anything kept for a file that changed before it was remembered.
    cache.rememberWritten(*written, placed, {"kept md5", "kept sha1"});
    EXPECT_EQ(cache.sha1(placed), sha1HexOfFile(placed));
}

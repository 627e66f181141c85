#include "package/DigestText.h"
#include "platform/Digest.h"

#include "platform/TempFolder.h"
#include "support/RecordingHost.h"

#include <random>

using namespace korvun;

TEST(Digest, KnownVectors) {
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hexString(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

TEST(Digest, DigestText) {
    EXPECT_EQ(digestText("a9993e364706816aba3e25717850c26c9cd0d89d"),
              "<a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d>");
}

TEST(Digest, FilesAreStreamedToTheSameDigest) {
    platform::TempFolder temp;
    std::mt19937 random(7);
    Bytes big(3 * 256 * 1024 + 17, '\0'); // several chunks and a tail
    for (char& byte : big)
        byte = char(random());
    for (const Bytes& content : {Bytes(), Bytes("abc"), big}) {
        std::string path = temp.uniquePath("file");
        korvun::testing::writeText(path, content);
        EXPECT_EQ(md5HexOfFile(path), md5Hex(content));
        EXPECT_EQ(sha1HexOfFile(path), sha1Hex(content));
    }
}

TEST(Digest, ForksAndUnreadablePaths) {
    platform::TempFolder temp;
    std::string path = temp.path() + "/forked";
    korvun::testing::writeText(path, "data");
    ASSERT_TRUE(platform::writeFile(platform::resourceForkPath(path), "fork bytes"));
    EXPECT_EQ(sha1HexOfFile(platform::resourceForkPath(path)), sha1Hex("fork bytes"));
    EXPECT_EQ(sha1HexOfFile(path), sha1Hex("data"));

    std::string plain = temp.path() + "/plain";
    korvun::testing::writeText(plain, "x");
    EXPECT_EQ(md5HexOfFile(platform::resourceForkPath(plain)), md5Hex(""));

    EXPECT_FALSE(md5HexOfFile(temp.path() + "/missing"));
    EXPECT_FALSE(sha1HexOfFile(platform::resourceForkPath(temp.path() + "/missing")));
    EXPECT_FALSE(md5HexOfFile(temp.path())); // a folder
}

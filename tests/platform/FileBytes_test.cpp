#include "platform/FileBytes.h"
#include "platform/FileReader.h"

#include "platform/TempFolder.h"
#include "support/RecordingHost.h"

#include <random>

using namespace korvun;

namespace {

Bytes randomBytes(std::size_t size) {
    std::mt19937 random(11);
    Bytes bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(random());
    return bytes;
}

} // namespace

TEST(FileBytes, ReadsTheWholeFileOrNothing) {
    platform::TempFolder temp;
    for (const Bytes& content : {Bytes(), Bytes("abc"), randomBytes((3u << 20) + 5)}) {
        const std::string path = temp.uniquePath("file");
        korvun::testing::writeText(path, content);
        const auto bytes = platform::FileBytes::read(path);
        ASSERT_TRUE(bytes);
        EXPECT_TRUE(bytes->view() == content);
    }
    EXPECT_FALSE(platform::FileBytes::read(temp.path() + "/missing"));
    EXPECT_FALSE(platform::FileBytes::read(temp.path())); // a folder
}

TEST(FileReader, ReadsRangesWithinTheFile) {
    platform::TempFolder temp;
    const std::string path = temp.path() + "/file";
    const Bytes content = randomBytes(100000);
    korvun::testing::writeText(path, content);
    const auto file = platform::FileReader::open(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), content.size());
    std::string range(5000, '\0');
    ASSERT_TRUE(file->readAt(95000, range));
    EXPECT_TRUE(range == content.substr(95000));
    EXPECT_FALSE(file->readAt(95001, range)); // past the end
    EXPECT_FALSE(platform::FileReader::open(temp.path()));
    EXPECT_FALSE(platform::FileReader::open(platform::resourceForkPath(path)));
}

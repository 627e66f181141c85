#include "package/DescriptionCache.h"
#include "platform/FileSystem.h"
#include "platform/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace korvun;
using namespace korvun::package;

namespace {

std::string descriptionHolding(const std::string& value) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Value</key><string>" + value +
           "</string></dict></plist>";
}

std::string valueOf(const std::shared_ptr<const PlistDictionary>& dictionary) {
    return dictionary ? textForKey(&*dictionary, "Value").value_or("?") : "none";
}

void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

} // namespace

// With no settling time an entry is trusted on its identity alone: a rewrite in place of the
// same size and modification time must still be told apart by its change time.
TEST(DescriptionCache, IdentityAloneTellsARewriteInPlace) {
    platform::TempFolder temp;
    const std::string path = temp.path() + "/patch.plist";
    write(path, descriptionHolding("one"));
    DescriptionCache cache({.settleSeconds = -3600});
    const auto first = cache.read(path);
    EXPECT_EQ(valueOf(first), "one");
    EXPECT_EQ(cache.read(path), first);

    const auto before = *platform::itemIdentity(path);
    do { // until the file system's clock has moved on
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        write(path, descriptionHolding("two"));
        platform::FileAttributes restore;
        restore.modificationDate = before.modified;
        ASSERT_TRUE(platform::changeAttributes(path, restore));
    } while (platform::itemIdentity(path)->changed == before.changed);
    EXPECT_EQ(platform::itemIdentity(path)->size, before.size);
    EXPECT_EQ(valueOf(cache.read(path)), "two");
}

TEST(DescriptionCache, ALinkIsFollowedEveryTime) {
    platform::TempFolder temp;
    const std::string target = temp.path() + "/target.plist";
    const std::string link = temp.path() + "/patch.plist";
    write(target, descriptionHolding("one"));
    std::filesystem::create_symlink(target, link);
    DescriptionCache cache({.settleSeconds = -3600});
    EXPECT_EQ(valueOf(cache.read(link)), "one");
    write(target, descriptionHolding("two"));
    EXPECT_EQ(valueOf(cache.read(link)), "two");
}

TEST(DescriptionCache, KeepsFewAndSmallDescriptions) {
    platform::TempFolder temp;
    std::vector<std::string> paths;
    for (const char* name : {"a", "b", "c"}) {
        paths.push_back(temp.path() + "/" + name + ".plist");
        write(paths.back(), descriptionHolding(name));
    }
    DescriptionCache few({.maxEntries = 2});
    const auto a = few.read(paths[0]);
    const auto b = few.read(paths[1]);
    EXPECT_EQ(few.read(paths[0]), a);  // a is now the most recently used
    const auto c = few.read(paths[2]); // drops b
    EXPECT_EQ(few.read(paths[0]), a);
    EXPECT_EQ(few.read(paths[2]), c);
    const auto bAgain = few.read(paths[1]);
    EXPECT_NE(bAgain, b);
    EXPECT_EQ(valueOf(bAgain), "b");

    DescriptionCache small({.maxBytes = 16});
    const auto first = small.read(paths[0]);
    EXPECT_NE(small.read(paths[0]), first);
    EXPECT_EQ(valueOf(small.read(paths[0])), "a");
}

TEST(DescriptionCache, ConcurrentReadersShareOneParse) {
    platform::TempFolder temp;
    const std::string path = temp.path() + "/patch.plist";
    write(path, descriptionHolding("shared"));
    DescriptionCache cache;
    const auto expected = cache.read(path);
    std::vector<std::thread> readers;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                if (cache.read(path) != expected)
                    ++mismatches[t];
        });
    for (auto& reader : readers)
        reader.join();
    for (int count : mismatches)
        EXPECT_EQ(count, 0);
}

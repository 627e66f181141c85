#include "package/Package.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "platform/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace korvun;
using namespace korvun::package;

namespace {

void writeMain(const std::string& resources, const std::string& body) {
    std::ofstream(resources + "/main.plist", std::ios::trunc)
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" << body << "</dict></plist>";
}

} // namespace

TEST(Package, PathsOfTheLayout) {
    Package package("/opt/Demo/Resources");
    EXPECT_EQ(package.mainPlistPath(), "/opt/Demo/Resources/main.plist");
    EXPECT_EQ(Package::patchPlistRelativePath(12), "/Patch12/patch.plist");
    EXPECT_EQ(package.absolutePath("/Patch3/patch.plist"),
              "/opt/Demo/Resources/Patch3/patch.plist");
    EXPECT_EQ(package.patchFolderOf("/Patch3/patch.plist"), "/opt/Demo/Resources/Patch3");
    EXPECT_EQ(package.patchFolder(10), "/opt/Demo/Resources/Patch10");
    EXPECT_EQ(package.scriptsFolder(), "/opt/Demo/Resources/Scripts");
    EXPECT_EQ(package.prebindingToolPath(),
              "/opt/Demo/Resources/tools/redo_prebinding/redo_prebinding");
}

TEST(Package, NumberOfPatchReadAfreshAndLeniently) {
    platform::TempFolder temp;
    Package package(temp.path());
    EXPECT_EQ(package.numberOfPatch(), 0); // no main.plist
    EXPECT_FALSE(package.readMain());
    struct Case {
        const char* body;
        int expected;
    };
    const Case cases[] = {
        {"<key>NumberOfPatch</key><string>3</string>", 3},
        {"<key>NumberOfPatch</key><integer>3</integer>", 3},
        {"<key>NumberOfPatch</key><string> 3</string>", 3},
        {"<key>NumberOfPatch</key><string>three</string>", 0},
        {"<key>NumberOfPatch</key><integer>-2</integer>", 0},
        {"<key>windowTitle</key><string>Demo</string>", 0},
    };
    for (const auto& c : cases) {
        writeMain(temp.path(), c.body);
        EXPECT_EQ(package.numberOfPatch(), c.expected) << c.body;
    }
}

TEST(Package, ReadsPatchDescriptions) {
    platform::TempFolder temp;
    Package package(temp.path());
    EXPECT_FALSE(package.readPatch(1));
    std::filesystem::create_directories(temp.path() + "/Patch1");
    std::ofstream(temp.path() + "/Patch1/patch.plist")
        << "<plist><dict><key>NumberOfFile</key><string>2</string></dict></plist>";
    auto patch = package.readPatch(1);
    ASSERT_TRUE(patch);
    EXPECT_EQ(intForKey(&*patch, "NumberOfFile"), 2);
    EXPECT_TRUE(package.readDescription("/Patch1/patch.plist"));
}

TEST(Package, LocatesResources) {
    platform::TempFolder temp;
    EXPECT_EQ(locateResources(temp.path() + "/Resources/"), temp.path() + "/Resources");
    std::string relative = locateResources("some/where");
    EXPECT_EQ(relative, (std::filesystem::current_path() / "some/where").string());

    std::string executableFolder = platform::deletingLastPathComponent(platform::executablePath());
    std::string shared = std::filesystem::path(executableFolder + "/../share/korvun/Resources")
                             .lexically_normal()
                             .string();
    std::string beside = executableFolder + "/Resources";
    EXPECT_EQ(locateResources(""), platform::exists(beside) ? beside : shared);
}

namespace {

/// A description holding one value: descriptions of equal values have equal sizes.
std::string descriptionHolding(const std::string& value) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>NumberOfFile</key><string>" +
           value + "</string></dict></plist>";
}

/// Rewrites the file in place (same inode) and gives it back its modification time, so that
/// only the change time and the contents tell the new state from the old.
void rewriteInPlace(const std::string& path, const std::string& text) {
    const auto before = platform::attributes(path);
    std::ofstream(path, std::ios::trunc) << text;
    platform::FileAttributes restore;
    restore.modificationDate = before->modificationDate;
    ASSERT_TRUE(platform::changeAttributes(path, restore));
}

int numberOfFile(const std::optional<PlistDictionary>& description) {
    return description ? intForKey(&*description, "NumberOfFile") : -1;
}

} // namespace

TEST(Package, KeepsADescriptionOnlyWhileItsFileStaysTheSame) {
    platform::TempFolder temp;
    Package package(temp.path());
    const std::string relative = Package::patchPlistRelativePath(1);
    const std::string path = package.absolutePath(relative);
    std::filesystem::create_directories(package.patchFolder(1));
    std::ofstream(path) << descriptionHolding("2");

    const auto first = package.sharedDescription(relative);
    ASSERT_TRUE(first);
    EXPECT_EQ(package.sharedDescription(relative), first); // not parsed again
    Package copy = package;
    EXPECT_EQ(copy.sharedDescription(relative), first);
    EXPECT_EQ(numberOfFile(package.readPatch(1)), 2);

    // Same size, same inode, same modification time: read anew all the same.
    rewriteInPlace(path, descriptionHolding("3"));
    EXPECT_EQ(numberOfFile(package.readPatch(1)), 3);

    // Replaced by another file.
    ASSERT_TRUE(platform::writeFile(path, descriptionHolding("4"), true));
    EXPECT_EQ(numberOfFile(package.readDescription(relative)), 4);

    // A broken description is not answered from what was kept, nor kept itself.
    rewriteInPlace(path, descriptionHolding("5").substr(0, 40));
    EXPECT_FALSE(package.readPatch(1));
    EXPECT_FALSE(package.sharedDescription(relative));
    rewriteInPlace(path, descriptionHolding("6"));
    EXPECT_EQ(numberOfFile(package.readPatch(1)), 6);

    ASSERT_TRUE(platform::removeItem(path));
    EXPECT_FALSE(package.readPatch(1));
    std::filesystem::create_directories(path); // a folder where the file was
    EXPECT_FALSE(package.readPatch(1));
}

TEST(Package, MainIsReadAnewWhenRewritten) {
    platform::TempFolder temp;
    Package package(temp.path());
    writeMain(temp.path(), "<key>NumberOfPatch</key><string>3</string>");
    EXPECT_EQ(package.numberOfPatch(), 3);
    rewriteInPlace(package.mainPlistPath(),
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                   "<key>NumberOfPatch</key><string>4</string></dict></plist>");
    EXPECT_EQ(package.numberOfPatch(), 4);
}

#include "platform/Durable.h"
#include "platform/FileSystem.h"
#include "platform/Forks.h"
#include "platform/PathResolution.h"
#include "platform/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace korvun;
using namespace korvun::platform;

namespace {

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

/// Whether the folder's file system takes FS_IMMUTABLE_FL from this process.
bool canLock(const std::string& folder) {
    const std::string probe = folder + "/lock-probe";
    if (!writeFile(probe, "x"))
        return false;
    const bool locked = setImmutable(probe, true);
    setImmutable(probe, false);
    ::unlink(probe.c_str());
    return locked;
}

class FileSystemTest : public ::testing::Test {
  protected:
    std::string at(const std::string& name) const { return temp.path() + "/" + name; }
    std::string makeFile(const std::string& name, const Bytes& data = "data") {
        EXPECT_TRUE(writeFile(at(name), data));
        return at(name);
    }
    TempFolder temp;
};

TEST_F(FileSystemTest, ForkPathsRouteToTheSidecar) {
    const auto file = makeFile("doc");
    const auto fork = resourceForkPath(file);
    EXPECT_EQ(fork, file + "/..namedfork/rsrc");
    EXPECT_EQ(forkOwnerPath(fork), file);
    EXPECT_FALSE(forkOwnerPath(file));
    EXPECT_FALSE(forkOwnerPath("/..namedfork/rsrc"));

    EXPECT_EQ(readFile(fork), "");
    ASSERT_TRUE(writeFile(fork, "resources"));
    EXPECT_EQ(readFile(fork), "resources");
    EXPECT_EQ(readFile(file), "data");
    EXPECT_FALSE(readFile(resourceForkPath(at("missing"))));
    EXPECT_FALSE(writeFile(resourceForkPath(at("missing")), "x"));
}

TEST_F(FileSystemTest, AtomicWriteReplacesKeepingModeAndLeavesNoTemporaryFile) {
    const auto file = makeFile("doc", "old");
    ASSERT_EQ(::chmod(file.c_str(), 0751), 0);
    ASSERT_TRUE(writeFile(file, Bytes("new\0bytes", 9)));
    EXPECT_EQ(readFile(file), Bytes("new\0bytes", 9));
    EXPECT_EQ(statOf(file).st_mode & 07777, 0751u);
    EXPECT_EQ(listDirectory(temp.path()), std::vector<std::string>{"doc"});
    if (::setxattr(file.c_str(), "user.korvun", "kept", 4, 0) == 0) {
        ASSERT_TRUE(writeFile(file, "again"));
        EXPECT_EQ(::getxattr(file.c_str(), "user.korvun", nullptr, 0), 4);
    }

    EXPECT_FALSE(writeFile(at("no/such/folder/file"), "x"));
    EXPECT_FALSE(writeFile(temp.path(), "x")); // a folder is not replaced
    EXPECT_FALSE(readFile(temp.path()));
    EXPECT_FALSE(readFile(at("missing")));
}

TEST_F(FileSystemTest, ExistenceFollowsLinks) {
    const auto file = makeFile("doc");
    ASSERT_EQ(::symlink(file.c_str(), at("link").c_str()), 0);
    ASSERT_EQ(::symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
    bool folder = true;
    EXPECT_TRUE(exists(at("link"), &folder));
    EXPECT_FALSE(folder);
    EXPECT_TRUE(exists(temp.path(), &folder));
    EXPECT_TRUE(folder);
    EXPECT_FALSE(exists(at("dangling")));
    EXPECT_TRUE(isReadable(file));
    EXPECT_TRUE(isWritable(file));
    EXPECT_FALSE(isReadable(at("missing")));
}

TEST_F(FileSystemTest, CopyCarriesForkModeTimesAndExtendedAttributes) {
    const auto file = makeFile("doc", "contents");
    ASSERT_TRUE(writeFile(resourceForkPath(file), "fork"));
    ASSERT_TRUE(writeFinderInfo(file, {0x41424344, 0x45464748, 0}));
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const bool xattrs = ::setxattr(file.c_str(), "user.korvun", "v", 1, 0) == 0;
    ASSERT_TRUE(changeAttributes(file, {.modificationDate = Timestamp{1234567890, 5000}}));

    ASSERT_TRUE(copyItem(file, at("copy")));
    EXPECT_EQ(readFile(at("copy")), "contents");
    EXPECT_EQ(readFile(resourceForkPath(at("copy"))), "fork");
    auto copied = attributes(at("copy"));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->permissions, 0640u);
    EXPECT_EQ(copied->typeCode, 0x41424344u);
    EXPECT_EQ(copied->creatorCode, 0x45464748u);
    EXPECT_EQ(copied->modificationDate, (Timestamp{1234567890, 5000}));
    if (xattrs) {
        char value[4] = {};
        EXPECT_EQ(::getxattr(at("copy").c_str(), "user.korvun", value, sizeof value), 1);
        EXPECT_EQ(value[0], 'v');
    }
}

TEST_F(FileSystemTest, CopyAndForkWritesKeepTheOwner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    const auto file = makeFile("theirs");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(file.c_str(), 04755), 0);
    ASSERT_TRUE(writeFile(resourceForkPath(file), "fork"));
    EXPECT_EQ(statOf(sidecarPath(file)).st_uid, 65534u);

    ASSERT_TRUE(copyItem(file, at("copy")));
    EXPECT_EQ(statOf(at("copy")).st_uid, 65534u);
    EXPECT_EQ(statOf(at("copy")).st_gid, 65534u);
    EXPECT_EQ(statOf(at("copy")).st_mode & 07777, 04755u); // set-id bit survives the chown
    EXPECT_EQ(statOf(sidecarPath(at("copy"))).st_uid, 65534u);

    ASSERT_TRUE(writeFile(file, "rewritten"));
    EXPECT_EQ(statOf(file).st_uid, 65534u);
    EXPECT_EQ(statOf(file).st_mode & 07777, 04755u);
}

TEST_F(FileSystemTest, CopyFailsChangingNothingWhenTheDestinationExists) {
    const auto file = makeFile("doc", "new");
    ASSERT_TRUE(writeFile(resourceForkPath(file), "new fork"));
    const auto other = makeFile("other", "old");
    ASSERT_TRUE(writeFile(resourceForkPath(other), "old fork"));
    EXPECT_FALSE(copyItem(file, other));
    EXPECT_EQ(readFile(other), "old");
    EXPECT_EQ(readFile(resourceForkPath(other)), "old fork");
    ASSERT_EQ(::symlink("nowhere", at("dangling").c_str()), 0);
    EXPECT_FALSE(copyItem(file, at("dangling")));
    EXPECT_FALSE(copyItem(at("missing"), at("x")));
    EXPECT_FALSE(exists(at("x")));
}

TEST_F(FileSystemTest, CopiesFolderTreesWithLinksAndSidecars) {
    ASSERT_TRUE(createDirectories(at("App/Contents/MacOS")));
    const auto inner = makeFile("App/Contents/MacOS/Demo", "binary");
    ASSERT_TRUE(writeFile(resourceForkPath(inner), "inner fork"));
    ASSERT_TRUE(writeFile(resourceForkPath(at("App")), "folder fork"));
    ASSERT_EQ(::symlink("MacOS/Demo", at("App/Contents/Link").c_str()), 0);
    ASSERT_EQ(::chmod(at("App/Contents").c_str(), 0755), 0);

    ASSERT_TRUE(copyItem(at("App"), at("Copy")));
    EXPECT_EQ(readFile(at("Copy/Contents/MacOS/Demo")), "binary");
    EXPECT_EQ(readFile(resourceForkPath(at("Copy/Contents/MacOS/Demo"))), "inner fork");
    EXPECT_EQ(readFile(resourceForkPath(at("Copy"))), "folder fork");
    char target[64] = {};
    ASSERT_GT(::readlink(at("Copy/Contents/Link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "MacOS/Demo");
    EXPECT_EQ(statOf(at("Copy/Contents")).st_mode & 07777, 0755u);
    EXPECT_EQ(listDirectory(at("Copy/Contents/MacOS")), std::vector<std::string>{"Demo"});

    EXPECT_FALSE(copyItem(at("App"), at("App/Contents/Inside")));
    EXPECT_FALSE(exists(at("App/Contents/Inside")));
}

TEST_F(FileSystemTest, MoveCarriesTheSidecarAndReplacesTheDestination) {
    const auto file = makeFile("doc", "moved");
    ASSERT_TRUE(writeFile(resourceForkPath(file), "fork"));
    const auto old = makeFile("old", "replaced");
    ASSERT_TRUE(writeFile(resourceForkPath(old), "old fork"));

    ASSERT_TRUE(moveItem(file, old));
    EXPECT_EQ(readFile(old), "moved");
    EXPECT_EQ(readFile(resourceForkPath(old)), "fork");
    EXPECT_FALSE(exists(file));
    EXPECT_FALSE(exists(sidecarPath(file)));

    // Moving a file without a fork over one with a fork drops the old fork.
    makeFile("plain", "plain");
    ASSERT_TRUE(moveItem(at("plain"), old));
    EXPECT_EQ(readFile(resourceForkPath(old)), "");
    EXPECT_FALSE(moveItem(at("missing"), at("y")));
}

TEST_F(FileSystemTest, MoveAcrossFileSystemsCopiesThenRemoves) {
    struct stat shm {
    }, here{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(temp.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    const std::string other = "/dev/shm/korvun-move-test-" + std::to_string(::getpid());
    ASSERT_TRUE(createDirectories(at("Folder")));
    makeFile("Folder/file", "far");
    ASSERT_TRUE(writeFile(resourceForkPath(at("Folder/file")), "far fork"));
    ASSERT_TRUE(moveItem(at("Folder"), other));
    EXPECT_FALSE(exists(at("Folder")));
    EXPECT_EQ(readFile(other + "/file"), "far");
    EXPECT_EQ(readFile(resourceForkPath(other + "/file")), "far fork");
    EXPECT_TRUE(removeItem(other));
}

TEST_F(FileSystemTest, RemoveTakesTreesLinksAndSidecars) {
    ASSERT_TRUE(createDirectories(at("Tree/a/b")));
    makeFile("Tree/a/b/file");
    ASSERT_TRUE(writeFile(resourceForkPath(at("Tree/a/b/file")), "fork"));
    ASSERT_TRUE(writeFile(resourceForkPath(at("Tree")), "fork"));
    ASSERT_EQ(::symlink(temp.path().c_str(), at("Tree/a/up").c_str()), 0);
    const auto keep = makeFile("keep");

    ASSERT_TRUE(removeItem(at("Tree")));
    EXPECT_FALSE(exists(at("Tree")));
    EXPECT_FALSE(exists(at("._Tree")));
    EXPECT_TRUE(exists(keep)); // the link was removed, not followed
    EXPECT_FALSE(removeItem(at("Tree")));
}

TEST_F(FileSystemTest, SideBySideRemovalTakesEverythingAndFollowsNoLink) {
    // Enough items for several threads; a folder that is not writable, and a link out.
    ASSERT_TRUE(createDirectories(at("Trash/locked")));
    for (int i = 0; i < 200; ++i)
        makeFile("Trash/" + std::to_string(i));
    makeFile("Trash/locked/inner");
    ASSERT_EQ(::chmod(at("Trash/locked").c_str(), 0500), 0);
    const auto outside = makeFile("outside");
    ASSERT_EQ(::symlink(outside.c_str(), at("Trash/link").c_str()), 0);

    ASSERT_TRUE(removePrivateTreeSideBySide(at("Trash")));
    EXPECT_FALSE(exists(at("Trash")));
    EXPECT_EQ(readFile(outside), "data");
}

TEST_F(FileSystemTest, NewFileTakesAnotherFilesLookAndNeverReplacesAnItem) {
    const auto model = makeFile("model", "old");
    ASSERT_EQ(::chmod(model.c_str(), 0640), 0);
    const bool xattrs = ::setxattr(model.c_str(), "user.korvun", "v", 1, 0) == 0;
    ASSERT_TRUE(changeAttributes(model, {.modificationDate = Timestamp{1234567890, 5000}}));
    const auto look = attributes(model, AttributeLookup::WithoutNames);
    ASSERT_TRUE(look);

    const auto written = writeNewFileStartingWriteOut(at("new"), "new bytes", *look, model);
    EXPECT_TRUE(written.written);
    EXPECT_TRUE(written.lookGiven);
    EXPECT_EQ(written.fileSystem, statOf(model).st_dev);
    EXPECT_EQ(readFile(at("new")), "new bytes");
    const auto made = attributes(at("new"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->permissions, 0640u);
    EXPECT_EQ(made->modificationDate, (Timestamp{1234567890, 5000}));
    if (xattrs) {
        char value[4] = {};
        EXPECT_EQ(::getxattr(at("new").c_str(), "user.korvun", value, sizeof value), 1);
        EXPECT_EQ(value[0], 'v');
    }

    // Whatever stands at the path already stays as it is, a link included.
    EXPECT_FALSE(writeNewFileStartingWriteOut(model, "other", *look, model).written);
    EXPECT_EQ(readFile(model), "old");
    ASSERT_EQ(::symlink(model.c_str(), at("link").c_str()), 0);
    EXPECT_FALSE(writeNewFileStartingWriteOut(at("link"), "other", *look, model).written);
    EXPECT_EQ(readFile(model), "old");
}

TEST_F(FileSystemTest, CreatesFoldersAndListsWithoutSidecars) {
    EXPECT_TRUE(createDirectories(at("x/y/z")));
    EXPECT_TRUE(createDirectories(at("x/y/z")));
    makeFile("file");
    EXPECT_FALSE(createDirectories(at("file")));
    EXPECT_FALSE(createDirectories(at("file/below")));
    makeFile("b");
    makeFile("a");
    ASSERT_TRUE(writeFile(resourceForkPath(at("a")), "fork"));
    makeFile("._orphan");
    auto names = listDirectory(temp.path());
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"a", "b", "file", "x"}));
    EXPECT_FALSE(listDirectory(at("missing")));
}

TEST_F(FileSystemTest, AttributesReadAndChange) {
    const auto file = makeFile("doc", "12345");
    auto before = attributes(file);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->size, 5u);
    EXPECT_EQ(before->ownerId, ::getuid());
    EXPECT_TRUE(before->ownerName);
    EXPECT_EQ(before->typeCode, 0u);
    EXPECT_FALSE(before->creationDate);
    EXPECT_FALSE(before->isDirectory);

    FileAttributes change;
    change.permissions = 0604;
    change.ownerId = ::getuid();
    change.groupId = ::getgid();
    change.modificationDate = Timestamp{1500000000, 0};
    change.creationDate = Timestamp{1400000000, 0};
    change.typeCode = 0x54455854;
    change.creatorCode = 0x74747874;
    ASSERT_TRUE(changeAttributes(file, change));
    auto after = attributes(file);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->permissions, 0604u);
    EXPECT_EQ(after->modificationDate, (Timestamp{1500000000, 0}));
    EXPECT_EQ(after->creationDate, (Timestamp{1400000000, 0}));
    EXPECT_EQ(after->typeCode, 0x54455854u);
    EXPECT_EQ(after->creatorCode, 0x74747874u);

    // Only the members given change.
    ASSERT_TRUE(changeAttributes(file, {.creatorCode = 0x3F3F3F3F}));
    EXPECT_EQ(attributes(file)->typeCode, 0x54455854u);
    EXPECT_EQ(attributes(file)->permissions, 0604u);

    EXPECT_FALSE(attributes(at("missing")));
    EXPECT_FALSE(changeAttributes(at("missing"), change));
    EXPECT_FALSE(changeAttributes(file, {.modificationDate = Timestamp{0, 1000000000}}));
}

TEST_F(FileSystemTest, AttributesOfALinkAreItsOwnAndNeverReachItsTarget) {
    const auto file = makeFile("target");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(file.c_str(), at("link").c_str()), 0);
    auto link = attributes(at("link"));
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isSymlink);
    ASSERT_TRUE(changeAttributes(at("link"),
                                 {.permissions = 0777, .modificationDate = Timestamp{1000, 0}}));
    EXPECT_EQ(statOf(file).st_mode & 07777, 0600u);
    EXPECT_NE(statOf(file).st_mtime, 1000);
    EXPECT_EQ(statOf(at("link")).st_mtime, 1000);
}

TEST_F(FileSystemTest, LockedFlag) {
    if (::geteuid() != 0 || !canLock(temp.path()))
        GTEST_SKIP() << "needs root on a file system with FS_IMMUTABLE_FL";
    const auto file = makeFile("doc");
    ASSERT_TRUE(setImmutable(file, true));
    EXPECT_EQ(attributes(file)->immutable, true);
    EXPECT_FALSE(writeFile(file, "changed"));
    EXPECT_FALSE(writeFile(resourceForkPath(file), "fork"));
    EXPECT_FALSE(removeItem(file));
    EXPECT_FALSE(isWritable(file));

    // Unlocking comes before the other changes, locking after them.
    ASSERT_TRUE(changeAttributes(file, {.permissions = 0600, .immutable = false}));
    EXPECT_EQ(attributes(file)->immutable, false);
    ASSERT_TRUE(changeAttributes(file, {.permissions = 0644, .typeCode = 1, .immutable = true}));
    EXPECT_EQ(attributes(file)->immutable, true);
    EXPECT_EQ(attributes(file)->typeCode, 1u);
    EXPECT_TRUE(setImmutable(file, false));
}

TEST(PathHelpers, BehaveLikeThePlatformsPathMethods) {
    struct Case {
        const char* path;
        const char* last;
        const char* deleting;
    } cases[] = {
        {"/tmp/scratch.tiff", "scratch.tiff", "/tmp"},
        {"/tmp/scratch", "scratch", "/tmp"},
        {"/tmp/lock/", "lock", "/tmp"},
        {"/tmp/", "tmp", "/"},
        {"/tmp", "tmp", "/"},
        {"scratch///", "scratch", ""},
        {"scratch.tiff", "scratch.tiff", ""},
        {"/", "/", "/"},
        {"", "", ""},
        {"a//b", "b", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(deletingLastPathComponent(c.path), c.deleting) << c.path;
    }
    EXPECT_EQ(appendingPathComponent("/tmp", "scratch.tiff"), "/tmp/scratch.tiff");
    EXPECT_EQ(appendingPathComponent("/tmp/", "scratch.tiff"), "/tmp/scratch.tiff");
    EXPECT_EQ(appendingPathComponent("/", "scratch.tiff"), "/scratch.tiff");
    EXPECT_EQ(appendingPathComponent("", "scratch.tiff"), "scratch.tiff");
    EXPECT_EQ(appendingPathComponent("/App", "/Contents/MacOS"), "/App/Contents/MacOS");
    EXPECT_EQ(appendingPathComponent("/f", "/..namedfork/rsrc"), "/f/..namedfork/rsrc");
    EXPECT_EQ(appendingPathComponent("/App", "Special/"), "/App/Special");

    using V = std::vector<std::string>;
    EXPECT_EQ(pathComponents("tmp/scratch"), (V{"tmp", "scratch"}));
    EXPECT_EQ(pathComponents("/tmp/scratch"), (V{"/", "tmp", "scratch"}));
    EXPECT_EQ(pathComponents("/tmp//scratch/"), (V{"/", "tmp", "scratch", "/"}));
    EXPECT_EQ(pathComponents("/"), (V{"/"}));
    EXPECT_EQ(pathComponents("@/@/Demo Data"), (V{"@", "@", "Demo Data"}));
    EXPECT_EQ(pathComponents(""), V{});
}

TEST(PathHelpers, ExpandsTilde) {
    const char* saved = std::getenv("HOME");
    const std::string previous = saved ? saved : "";
    ::setenv("HOME", "/home/tester", 1);
    EXPECT_EQ(expandTilde("~"), "/home/tester");
    EXPECT_EQ(expandTilde("~/Library/Fonts"), "/home/tester/Library/Fonts");
    EXPECT_EQ(expandTilde("/abs/~"), "/abs/~");
    EXPECT_EQ(expandTilde("~root/x"), "/root/x");
    EXPECT_EQ(expandTilde("~no-such-user-korvun/x"), "~no-such-user-korvun/x");
    ::setenv("HOME", "/", 1);
    EXPECT_EQ(expandTilde("~/x"), "/x");
    if (saved)
        ::setenv("HOME", previous.c_str(), 1);
    else
        ::unsetenv("HOME");
}

} // namespace

namespace {

/// A folder below the confined one swapped for a link to the sentinel, once, when a walk is
/// about to take the item named trigger.
struct Swap {
    std::string trigger, folder, moved, sentinel;
    bool done = false;
} swap;

void swapOnce(const char* name) {
    if (swap.done || swap.trigger != name)
        return;
    swap.done = true;
    ASSERT_EQ(::rename(swap.folder.c_str(), swap.moved.c_str()), 0);
    ASSERT_EQ(::symlink(swap.sentinel.c_str(), swap.folder.c_str()), 0);
}

std::string listing(const std::string& root) {
    std::string out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        out += entry.path().string() + " " + readFile(entry.path()).value_or("") + "\n";
    return out;
}

struct WalkRow {
    const char* name;
    const char* swapped; ///< below the target
    const char* trigger;
    std::function<void(const std::string& target)> walk;
};

TEST(ConfinedWalks, AFolderSwappedForALinkMidWalkLeadsNowhereElse) {
    const std::vector<WalkRow> rows{
        {"Copy", "src/sub", "deeper",
         [](const std::string& target) {
             if (copyItem(target + "/src", target + "/copy")) {
                 EXPECT_EQ(readFile(target + "/copy/sub/deeper/f"), "inside");
             }
         }},
        {"Removal", "src/sub", "deeper",
         [](const std::string& target) { removeItem(target + "/src"); }},
        {"InterruptedWrites", "src/sub", "deeper",
         [](const std::string& target) { removeInterruptedWrites(target, true); }},
        {"FoldersMade", "new", "a",
         [](const std::string& target) {
             EXPECT_TRUE(createDirectories(target + "/new/a/b"));
             EXPECT_TRUE(exists(target + "/moved/a/b"));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder temp;
        const std::string target = temp.path() + "/target", sentinel = temp.path() + "/sentinel";
        for (const std::string& root : {target + "/src/sub", sentinel}) {
            const std::string owner = root == sentinel ? "outside" : "inside";
            ASSERT_TRUE(createDirectories(root + "/deeper"));
            ASSERT_TRUE(writeFile(root + "/deeper/f", owner));
            ASSERT_TRUE(writeFile(root + "/deeper/.korvun-1-2-f", owner));
        }
        ASSERT_TRUE(createDirectories(target + "/new"));
        const std::string before = listing(sentinel);
        swap = {row.trigger, target + "/" + row.swapped, target + "/moved", sentinel};
        {
            const Confinement confined(target, LinksBeneath::Inside);
            setTreeWalkHook(swapOnce);
            row.walk(target);
            setTreeWalkHook(nullptr);
        }
        EXPECT_TRUE(swap.done);
        EXPECT_EQ(listing(sentinel), before);
    }
}

} // namespace

// Room on the disk: a patch that does not fit changes nothing and says how much is missing.
#include "RunFixture.h"

#include "run/DiskSpace.h"
#include "support/InChild.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvun::testsupport {
namespace {

class DiskSpace : public RunFixture {
  protected:
    RunOutcome runWithRoom(const std::string& target, std::uint64_t room) {
        EXPECT_TRUE(package.write());
        PatchSession session(host, resources);
        session.setFreeSpaceProbe([room](const std::string&) { return room; });
        return session.run(target);
    }
};

TEST_F(DiskSpace, APatchThatDoesNotFitChangesNothingAndSaysWhatIsMissing) {
    const std::string app = makeApp(scratch.path(), "v1\n");
    auto& patch =
        package.patch(1).fingerprint("Contents/version", md5Hex("v1\n")).nameOfApp("New.app");
    patch.addFile(
        stringDictionary({{"type", "Create"}, {"newPath", "/Contents/big"}, {"SHA1", "0"}}));
    patch.createPayload("/Contents/big", Bytes(5000, 'x'));

    // 5000 bytes of payload, 1 MiB and 4 KiB per entry for the journal, against 1000 free.
    EXPECT_EQ(runWithRoom(app, 1000), RunOutcome::NothingPatched);
    const std::string message =
        "There is not enough room on the disk: 1.1 MB more are needed in " + scratch.path();
    EXPECT_EQ(host.statusText, message);
    EXPECT_EQ(host.statusColour, StatusColour::Red);
    EXPECT_EQ(host.runLogText(), "Package not signed\n" + message + "\n");
    EXPECT_FALSE(platform::exists(app + "/Contents/big"));
    EXPECT_TRUE(platform::exists(app));
    EXPECT_EQ(RunJournal::find(app).state, JournalState::None);

    EXPECT_EQ(runWithRoom(app, 1u << 30), RunOutcome::Success);
    EXPECT_EQ(contents(scratch.path() + "/New.app/Contents/big"), Bytes(5000, 'x'));
}

/// Runs body in a child process where folder is a small tmpfs of its own (mount options as
/// given); false with *skipped when this machine lets no such disk be made.
bool onSmallDisk(const std::string& folder, const std::string& options,
                 const std::function<void()>& body, bool* skipped) {
    const auto mountSmallDisk = [&] {
        return ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    };
    constexpr int kNoSmallDisk = 77;
    const int status = testsupport::exitOfChild(mountSmallDisk, body, kNoSmallDisk);
    *skipped = status == kNoSmallDisk;
    return status == 0;
}

TEST_F(DiskSpace, AFullDiskStopsTheRunAtOnceAndKeepsItsJournal) {
    const std::string disk = scratch.path() + "/disk";
    ASSERT_TRUE(platform::createDirectories(disk));
    auto& patch =
        package.patch(1).fingerprint("Contents/version", md5Hex("v1\n")).nameOfApp("Demo.app");
    for (int i = 1; i <= 6; ++i) {
        const std::string path = "/Contents/big" + std::to_string(i);
        patch.addFile(stringDictionary({{"type", "Create"}, {"newPath", path}, {"SHA1", "0"}}));
        patch.createPayload(path, Bytes(100000, static_cast<char>('a' + i)));
    }
    patch.addFile(
        stringDictionary({{"type", "Delete"}, {"originalPath", "/Contents/keep"}, {"SHA1", "0"}}));
    ASSERT_TRUE(package.write());

    bool skipped = false;
    const bool passed = onSmallDisk(
        disk, "size=256k",
        [&] {
            const std::string app = makeApp(disk, "v1\n");
            writeFileWithFork(app + "/Contents/keep", "keep\n");
            PatchSession session(host, resources);
            // The room check is told there is room: the disk fills while the run writes.
            session.setFreeSpaceProbe([](const std::string&) { return 1ull << 40; });
            EXPECT_EQ(session.run(app), RunOutcome::StoppedByDisk) << host.runLogText();
            const std::string log = host.runLogText();
            EXPECT_NE(log.find("could not be written (No space left on device): the run stopped "
                               "there and changed nothing more\n"),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("To put Demo.app back as it was, run \"korvun-cli rollback " + app +
                               "\", or choose \"Roll Back\" when you drop it on the window "
                               "again\n"),
                      std::string::npos)
                << log;
            EXPECT_EQ(host.statusText,
                      "Demo.app is only partly patched: the disk is full or cannot be written");
            EXPECT_EQ(contents(app + "/Contents/keep"), "keep\n"); // the entries after stay undone
            EXPECT_EQ(RunJournal::find(app).state, JournalState::Pending);
            EXPECT_TRUE(rollBack(app).ok);
            EXPECT_FALSE(platform::exists(app + "/Contents/big1"));
            EXPECT_EQ(RunJournal::find(app).state, JournalState::None);
        },
        &skipped);
    if (skipped)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_TRUE(passed) << "the expectations that failed are above";
}

TEST_F(DiskSpace, ADiskShortOfItemsChangesNothing) {
    const std::string disk = scratch.path() + "/disk";
    ASSERT_TRUE(platform::createDirectories(disk));
    auto& patch =
        package.patch(1).fingerprint("Contents/version", md5Hex("v1\n")).nameOfApp("Demo.app");
    for (int i = 1; i <= 30; ++i) {
        const std::string path = "/Contents/n" + std::to_string(i);
        patch.addFile(stringDictionary({{"type", "Create"}, {"newPath", path}, {"SHA1", "0"}}));
        patch.createPayload(path, "n\n");
    }
    ASSERT_TRUE(package.write());

    bool skipped = false;
    const bool passed = onSmallDisk(
        disk, "size=4m,nr_inodes=40",
        [&] {
            const std::string app = makeApp(disk, "v1\n");
            PatchSession session(host, resources);
            EXPECT_EQ(session.run(app), RunOutcome::NothingPatched) << host.runLogText();
            EXPECT_NE(host.statusText.find("There is not enough room on the disk for "),
                      std::string::npos)
                << host.statusText;
            EXPECT_NE(host.statusText.find(" more files in " + disk), std::string::npos)
                << host.statusText;
            EXPECT_FALSE(platform::exists(app + "/Contents/n1"));
        },
        &skipped);
    if (skipped)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_TRUE(passed) << "the expectations that failed are above";
}

TEST(DiskSpaceText, SizesReadAsFileManagersShowThem) {
    const std::pair<std::uint64_t, const char*> rows[] = {
        {0, "0 bytes"},     {1, "1 byte"},       {999, "999 bytes"},  {1500, "1.5 KB"},
        {999499, "999 KB"}, {1056672, "1.1 MB"}, {25000000, "25 MB"}, {3200000000, "3.2 GB"}};
    for (const auto& [bytes, text] : rows)
        EXPECT_EQ(sizeText(bytes), text) << bytes;
}

} // namespace
} // namespace korvun::testsupport

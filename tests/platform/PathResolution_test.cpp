#include "platform/Durable.h"
#include "platform/FileSystem.h"
#include "platform/PathResolution.h"
#include "platform/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace korvun;
using namespace korvun::platform;

namespace {

/// A confined target with target/a/b/f reached once (its folder now held), and a folder
/// outside it that a link planted at a/b would lead to.
class ReachedFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(createDirectories(target + "/a/b"));
        ASSERT_TRUE(createDirectories(outside));
        ASSERT_TRUE(writeFile(target + "/a/b/f", "old"));
        ASSERT_TRUE(writeFile(outside + "/f", "outside"));
        confinement.emplace(target, LinksBeneath::Inside);
        ASSERT_TRUE(confinement->active());
        ASSERT_EQ(readFile(target + "/a/b/f"), Bytes("old"));
    }

    /// a/b now leads out of the target; the folder that was there is at a/moved.
    void swapForALinkOut(bool byTheRun) {
        if (byTheRun)
            ASSERT_TRUE(renamePlain(target + "/a/b", target + "/a/moved"));
        else
            ASSERT_EQ(std::rename((target + "/a/b").c_str(), (target + "/a/moved").c_str()), 0);
        ASSERT_EQ(::symlink(outside.c_str(), (target + "/a/b").c_str()), 0);
    }

    void expectNothingWrittenThrough() {
        EXPECT_FALSE(writeFile(target + "/a/b/f", "new", false));
        EXPECT_TRUE(leadsOutOfConfinement(target + "/a/b/f"));
        EXPECT_EQ(readFile(outside + "/f"), Bytes("outside"));
        EXPECT_EQ(readFile(target + "/a/moved/f"), Bytes("old"));
    }

    TempFolder temp;
    const std::string target = temp.path() + "/target";
    const std::string outside = temp.path() + "/outside";
    std::optional<Confinement> confinement;
};

// A folder held from an earlier operation is let go when the run renames or removes an item
// beneath the target, and at every step: the way is then resolved again and refused.
TEST_F(ReachedFolders, AreForgottenWhenTheRunRenamesBeneathTheTarget) {
    swapForALinkOut(true);
    expectNothingWrittenThrough();
}

TEST_F(ReachedFolders, AreForgottenWhenTheRunRemovesBeneathTheTarget) {
    ASSERT_TRUE(copyItem(target + "/a/b", target + "/a/moved"));
    ASSERT_TRUE(removeItem(target + "/a/b"));
    ASSERT_EQ(::symlink(outside.c_str(), (target + "/a/b").c_str()), 0);
    expectNothingWrittenThrough();
}

// A link on the way replaced by a file: the way through it is gone with the link.
TEST_F(ReachedFolders, AreForgottenWhenALinkOnTheWayIsReplaced) {
    ASSERT_EQ(::symlink("b", (target + "/a/link").c_str()), 0);
    ASSERT_EQ(readFile(target + "/a/link/f"), Bytes("old"));
    ASSERT_TRUE(writeFile(target + "/a/file", "plain"));
    ASSERT_TRUE(renamePlain(target + "/a/file", target + "/a/link"));
    EXPECT_FALSE(readFile(target + "/a/link/f"));
    EXPECT_FALSE(writeFile(target + "/a/link/f", "new", false));
    EXPECT_EQ(readFile(target + "/a/b/f"), Bytes("old"));
}

TEST_F(ReachedFolders, AreForgottenAtEveryStep) {
    swapForALinkOut(false);
    forgetReachedFolders();
    expectNothingWrittenThrough();
}

// What the run itself moved out of the target is never reached through a folder held before.
TEST_F(ReachedFolders, AreNotKeptForAFolderMovedOut) {
    ASSERT_TRUE(renamePlain(target + "/a/b", outside + "/b"));
    EXPECT_FALSE(writeFile(target + "/a/b/f", "new", false));
    EXPECT_EQ(readFile(outside + "/b/f"), Bytes("old"));
}

} // namespace

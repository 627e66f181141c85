// The file unlocker: the survey's decisions as an ordinary user, the owner record, and the
// administrator repair with and without an authorization.
#include "AsNobody.h"
#include "permissions/FileUnlocker.h"
#include "permissions/OwnerText.h"

#include <gtest/gtest.h>

namespace korvun {
namespace {

using testsupport::expectAsNobody;
using testsupport::isLocked;
using testsupport::kNobody;
using testsupport::makeFile;
using testsupport::makeFolder;
using testsupport::NobodyFolder;
using testsupport::ScriptedLauncher;
using testsupport::statOf;

struct Row {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool locked;
    bool listed;
    mode_t modeAfter;
};

TEST(UnlockTest, SurveyDecidesForEachPathAsAnOrdinaryUser) {
    NobodyFolder folder;
    const std::vector<Row> rows{
        {"own-readonly", kNobody, 0444, false, false, 0744},
        {"own-setuid", kNobody, 04555, false, false, 0755},
        {"own-writable", kNobody, 0640, false, false, 0640},
        // Only CAP_LINUX_IMMUTABLE clears the flag, so a locked file goes to the administrator
        // even when it is the user's own.
        {"own-locked", kNobody, 0644, true, true, 0644},
        {"root-readonly", 0, 0644, false, true, 0644},
        {"root-writable", 0, 0666, false, false, 0666},
        {"root-locked", 0, 0666, true, true, 0666},
    };
    std::vector<std::string> paths;
    for (const Row& row : rows) {
        makeFile(folder / row.name, row.owner, row.mode);
        if (row.locked) {
            ASSERT_TRUE(platform::setImmutable(folder / row.name, true));
        }
        paths.push_back(folder / row.name);
    }
    makeFolder(folder / "own-folder", kNobody, 0555);
    makeFile(folder / "own-folder/inner", kNobody, 0400);
    ::chmod((folder / "own-folder").c_str(), 0555);
    paths.push_back(folder / "own-folder");
    paths.push_back(folder / "missing");

    expectAsNobody([&] {
        FileUnlocker unlocker;
        auto repairList = unlocker.survey(paths, Access::Write);
        std::vector<std::string> expected;
        for (const Row& row : rows) {
            if (row.listed)
                expected.push_back(folder / row.name);
        }
        expected.push_back(folder / "missing");
        EXPECT_EQ(repairList, expected);
    });
    for (const Row& row : rows) {
        EXPECT_EQ(statOf(folder / row.name).st_mode & 07777, row.modeAfter) << row.name;
        EXPECT_EQ(isLocked(folder / row.name), row.locked) << row.name;
    }
    EXPECT_EQ(statOf(folder / "own-folder").st_mode & 07777, 0755u);
    EXPECT_EQ(statOf(folder / "own-folder/inner").st_mode & 07777, 0700u);
}

TEST(UnlockTest, PathThatComesAgainIsDecidedAgainAfterARepair) {
    NobodyFolder folder;
    // The file cannot be reached until the user gives the folder rights; then it is writable.
    makeFolder(folder / "closed", kNobody, 0755);
    makeFile(folder / "closed/file", 0, 0666);
    ::chmod((folder / "closed").c_str(), 0);
    makeFile(folder / "roots", 0, 0644);
    const std::vector<std::string> paths{folder / "closed/file", folder / "roots",
                                         folder / "closed", folder / "closed/file",
                                         folder / "roots"};
    expectAsNobody([&] {
        FileUnlocker unlocker;
        const std::vector<std::string> expected{folder / "closed/file", folder / "roots",
                                                folder / "roots"};
        EXPECT_EQ(unlocker.survey(paths, Access::Write), expected);
    });
    EXPECT_EQ(statOf(folder / "closed").st_mode & 07777, 0700u);
}

TEST(UnlockTest, ReadCheckClearsTheLockWhereTheUserMay) {
    NobodyFolder folder;
    makeFile(folder / "locked", 0, 0644);
    ASSERT_TRUE(platform::setImmutable(folder / "locked", true));
    expectAsNobody([&] {
        FileUnlocker unlocker;
        EXPECT_EQ(unlocker.survey({folder / "locked"}, Access::Read),
                  std::vector<std::string>{folder / "locked"});
    });
    EXPECT_TRUE(isLocked(folder / "locked"));

    // Root holds CAP_LINUX_IMMUTABLE: the same file is unlocked on the spot.
    FileUnlocker unlocker;
    EXPECT_EQ(unlocker.survey({folder / "locked"}, Access::Read), std::vector<std::string>{});
    EXPECT_FALSE(isLocked(folder / "locked"));
}

TEST(UnlockTest, OwnerRecord) {
    NobodyFolder folder;
    makeFile(folder / "mine", kNobody, 0644);
    makeFile(folder / "roots", 0, 0644);
    expectAsNobody([&] {
        FileUnlocker unlocker;
        EXPECT_TRUE(unlocker.ownerRecord().empty());

        EXPECT_EQ(unlocker.survey({}, Access::Write), std::vector<std::string>{});
        unlocker.survey({folder / "mine", folder / "roots", folder / "mine"}, Access::Write);
        const std::map<std::string, std::string> expected{{folder / "mine", kCurrentUserOwnerText},
                                                          {folder / "roots", "root:root"}};
        EXPECT_EQ(unlocker.ownerRecord(), expected);
        // No group is named like nobody's login: its primary group stands in.
        EXPECT_EQ(currentUserOwnerText(), "nobody:nogroup");
    });
}

class RepairTest : public ::testing::Test {
  protected:
    void SetUp() override {
        makeFile(folder_ / "App", 0, 0444);
        makeFile(folder_ / "._App", 0, 0444);
        ASSERT_TRUE(platform::setImmutable(folder_ / "App", true));
        ASSERT_TRUE(platform::setImmutable(folder_ / "._App", true));
        makeFolder(folder_ / "Sub", 0, 0755);
        makeFile(folder_ / "Sub/inner", 0, 04555);
        ASSERT_TRUE(platform::setImmutable(folder_ / "Sub/inner", true));
        paths_ = {folder_ / "App", folder_ / "Sub"};
    }

    NobodyFolder folder_;
    std::vector<std::string> paths_;
};

TEST_F(RepairTest, AuthorizationGivesEveryPathToTheUser) {
    auto launcher = testsupport::rootHelperLauncher();
    expectAsNobody([&] {
        FileUnlocker unlocker(AuthorizationSource{launcher, {folder_.path(), {}, {}}});
        EXPECT_EQ(unlocker.survey(paths_, Access::Write), paths_);
        EXPECT_EQ(unlocker.repairAsAdministrator(), std::vector<std::string>{});
        EXPECT_NE(unlocker.authorization(), nullptr);
        // The helper may repair what the survey listed, with the sidecars: nothing else.
        ASSERT_EQ(launcher->scopes.size(), 1u);
        EXPECT_EQ(launcher->scopes[0].target, folder_.path());
        EXPECT_EQ(launcher->scopes[0].repair,
                  (std::vector<std::string>{folder_ / "App", folder_ / "._App", folder_ / "Sub"}));
    });
    for (const std::string& item :
         {folder_ / "App", folder_ / "._App", folder_ / "Sub", folder_ / "Sub/inner"}) {
        EXPECT_EQ(statOf(item).st_uid, kNobody) << item;
        EXPECT_EQ(statOf(item).st_gid, testsupport::kNogroup) << item;
        EXPECT_FALSE(isLocked(item)) << item;
    }
    EXPECT_EQ(statOf(folder_ / "App").st_mode & 07777, 0744u);
    EXPECT_EQ(statOf(folder_ / "Sub/inner").st_mode & 07777, 0755u);
}

TEST_F(RepairTest, WithoutAuthorizationEveryPathStaysUnrepaired) {
    auto refusing = std::make_shared<ScriptedLauncher>();
    expectAsNobody([&] {
        FileUnlocker unlocker(AuthorizationSource{refusing, {folder_.path(), {}, {}}});
        unlocker.survey(paths_, Access::Write);
        EXPECT_EQ(unlocker.repairAsAdministrator(), paths_);
        EXPECT_EQ(unlocker.authorization(), nullptr);

        FileUnlocker noLauncher;
        noLauncher.survey(paths_, Access::Write);
        EXPECT_EQ(noLauncher.repairAsAdministrator(), paths_);
    });
    EXPECT_EQ(statOf(folder_ / "App").st_uid, 0u);
    EXPECT_TRUE(isLocked(folder_ / "App"));
}

TEST_F(RepairTest, HelperStartedForAnotherItemRepairsNothing) {
    makeFolder(folder_ / "Elsewhere", 0, 0755);
    auto launcher = testsupport::rootHelperLauncher();
    expectAsNobody([&] {
        FileUnlocker unlocker(AuthorizationSource{launcher, {folder_ / "Elsewhere", {}, {}}});
        unlocker.survey(paths_, Access::Write);
        EXPECT_EQ(unlocker.repairAsAdministrator(), paths_);
    });
    EXPECT_EQ(statOf(folder_ / "App").st_uid, 0u);
    EXPECT_TRUE(isLocked(folder_ / "App"));
    EXPECT_TRUE(isLocked(folder_ / "Sub/inner"));
}

} // namespace
} // namespace korvun

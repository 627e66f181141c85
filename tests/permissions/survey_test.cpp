// The permission survey before a run: which paths it checks, what it asks, what it answers.
#include "AsNobody.h"
#include "files/FileOperations.h"
#include "permissions/RunPermissions.h"
#include "permissions/SurveyList.h"
#include "support/FakeRunHost.h"
#include "support/PackageBuilder.h"

#include <gtest/gtest.h>

namespace korvun {
namespace {

using testsupport::expectAsNobody;
using testsupport::FakeRunHost;
using testsupport::kNobody;
using testsupport::makeFile;
using testsupport::makeFolder;
using testsupport::NobodyFolder;
using testsupport::ScriptedLauncher;
using testsupport::statOf;

const std::string kTitle = "Korvun need to change permissions for these files :";

class SurveyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        target_ = folder_ / "Demo.app";
        makeFolder(target_, kNobody, 0755);
        makeFolder(target_ + "/Contents", kNobody, 0755);
        makeFolder(target_ + "/Contents/MacOS", kNobody, 0755);
        makeFile(target_ + "/Contents/Info.plist", kNobody, 0644, "<plist/>");
        makeFile(target_ + "/Contents/MacOS/Demo", 0, 0644);
        makeFile(target_ + "/ReadMe", kNobody, 0644);
        makeFile(folder_ / "Outside", 0, 0644);
        ::symlink((folder_ / "Outside").c_str(), (target_ + "/Contents/Escape").c_str());

        testsupport::PackageBuilder package(resources());
        auto& patch = package.patch(1);
        for (const char* path :
             {"/Contents/MacOS/Demo", "/Contents/Info.plist", "/ReadMe", "/Contents/Missing",
              "/Contents/MacOS", "/../Outside", "/Contents/Escape"}) {
            patch.addFile(
                testsupport::stringDictionary({{"type", "DataForkCmp"}, {"originalPath", path}}));
        }
        ASSERT_TRUE(package.write());
    }

    std::string resources() const { return folder_ / "Resources"; }
    static int patchOne(const std::string&) { return 1; }

    /// The survey as nobody with the given launcher and answer to the first alert; its result
    /// comes back through the exit status.
    void survey(const std::string& target, const std::shared_ptr<ScriptedLauncher>& launcher,
                Answer answer, bool expected, const std::function<void(FakeRunHost&)>& check) {
        expectAsNobody([&] {
            FakeRunHost host;
            host.answer(QuestionId::RepairPermissions, answer);
            package::Package package(resources());
            FileOperations files(&host, resources(), nullptr);
            RunPermissions permissions(host, package, files, launcher);
            EXPECT_EQ(permissions.verifyPermissionsForFiles(target, patchOne), expected);
            check(host);
        });
    }

    NobodyFolder folder_;
    std::string target_;
};

TEST_F(SurveyTest, ListsEachExistingFileAfterItsFolderAndNothingOutsideTheTarget) {
    package::Package package(resources());
    const std::vector<std::string> expected{
        target_ + "/Contents/MacOS",
        target_ + "/Contents/MacOS/Demo",
        target_ + "/Contents",
        target_ + "/Contents/Info.plist",
        target_,
        target_ + "/ReadMe",
    };
    EXPECT_EQ(buildSurveyList(target_, FileKind::Bundle, patchOne, package), expected);
    EXPECT_EQ(buildSurveyList(
                  target_, FileKind::Bundle, [](const std::string&) { return 0; }, package),
              std::vector<std::string>{});
    EXPECT_EQ(buildSurveyList(target_ + "/ReadMe", FileKind::FlatFile, patchOne, package),
              std::vector<std::string>{target_ + "/ReadMe"});
    // A single-file target is listed alone, there or not.
    EXPECT_EQ(buildSurveyList(target_ + "/Gone", FileKind::Missing, patchOne, package),
              std::vector<std::string>{target_ + "/Gone"});
}

TEST_F(SurveyTest, LinksOnTheWayKeepOnlyWhatStaysInTheTarget) {
    makeFile(folder_ / "Elsewhere/Inner", 0, 0644);
    const std::string contents = target_ + "/Contents";
    ::symlink((folder_ / "Elsewhere").c_str(), (contents + "/Away").c_str());
    ::symlink("MacOS", (contents + "/Alias").c_str());
    ::symlink("..", (contents + "/Up").c_str());
    ::symlink("../..", (contents + "/Root").c_str());
    ::symlink("Info.plist", (contents + "/Plist").c_str());
    ::symlink("Nothing", (contents + "/Dangling").c_str());
    ::symlink(target_.c_str(), (folder_ / "Shortcut.app").c_str());
    makeFile(contents + "/Data/..namedfork/rsrc", kNobody, 0644); // a folder, not a fork

    struct Case {
        const char* originalPath;
        std::vector<std::string> listed; ///< below the target, each after its folder
    };
    const std::vector<Case> cases{
        {"/Contents/Away/Inner", {}}, // a folder outside: its items lead out too
        {"/Contents/Away/Inner", {}}, // the same again, from what was found the first time
        {"/Contents/Root/Outside", {}},
        {"/Contents/Dangling", {}},
        {"/Contents/Data/..namedfork/rsrc", {}},
        // A link that stays inside is surveyed as the folder it leads to.
        {"/Contents/Alias/Demo", {"/Contents/MacOS", "/Contents/MacOS/Demo"}},
        {"/Contents/Up/ReadMe", {"", "/ReadMe"}},
        {"/Contents/Up/Contents/Away/Inner", {}},
        {"/Contents/Plist", {"/Contents", "/Contents/Plist"}},
        {"/ReadMe", {"", "/ReadMe"}},
        {"/ReadMe", {"", "/ReadMe"}}, // a file listed twice comes twice
    };
    const std::string resources = folder_ / "Linked";
    testsupport::PackageBuilder builder(resources);
    for (const Case& c : cases)
        builder.patch(1).addFile(testsupport::stringDictionary(
            {{"type", "DataForkCmp"}, {"originalPath", c.originalPath}}));
    ASSERT_TRUE(builder.write());
    package::Package package(resources);

    // The same answer whether the target is named directly or through a link to it.
    for (const std::string& target : {target_, folder_ / "Shortcut.app"}) {
        std::vector<std::string> expected;
        for (const Case& c : cases)
            for (const std::string& below : c.listed)
                expected.push_back(target + below);
        EXPECT_EQ(buildSurveyList(target, FileKind::Bundle, patchOne, package), expected) << target;
    }
}

TEST_F(SurveyTest, CancelChangesNothing) {
    auto launcher = std::make_shared<ScriptedLauncher>();
    survey(target_, launcher, Answer::Alternate, false, [&](FakeRunHost& host) {
        ASSERT_EQ(host.alerts.size(), 1u);
        const auto& alert = host.alerts[0];
        EXPECT_EQ(alert.kind, AlertKind::Informational);
        EXPECT_EQ(alert.title, kTitle);
        EXPECT_EQ(alert.message, "Demo");
        EXPECT_EQ(alert.defaultButton, "Change Permissions");
        EXPECT_EQ(alert.alternateButton, "Cancel");
        EXPECT_EQ(alert.otherButton, "");
        EXPECT_TRUE(launcher->scopes.empty());
        EXPECT_EQ(host.statusText, "");
        EXPECT_FALSE(host.statusColourSet);
    });
    EXPECT_EQ(statOf(target_ + "/Contents/MacOS/Demo").st_uid, 0u);
}

TEST_F(SurveyTest, ChangePermissionsRepairsWithTheRunsAuthorization) {
    auto launcher = testsupport::rootHelperLauncher();
    survey(target_, launcher, Answer::Default, true, [&](FakeRunHost& host) {
        EXPECT_EQ(host.alerts.size(), 1u);
        ASSERT_EQ(launcher->scopes.size(), 1u);
        EXPECT_EQ(launcher->scopes[0].target, target_);
        EXPECT_EQ(host.statusColour, StatusColour::Black);
        const std::vector<std::string> statusCalls{"status: Changing permissions, please wait ...",
                                                   "status: "};
        std::vector<std::string> seen;
        for (const auto& call : host.calls) {
            if (call.rfind("status: ", 0) == 0)
                seen.push_back(call);
        }
        EXPECT_EQ(seen, statusCalls);
    });
    EXPECT_EQ(statOf(target_ + "/Contents/MacOS/Demo").st_uid, kNobody);
    EXPECT_EQ(statOf(target_ + "/Contents/MacOS/Demo").st_mode & 07777, 0744u);
    EXPECT_EQ(statOf(folder_ / "Outside").st_uid, 0u);
}

TEST_F(SurveyTest, RefusedAuthorizationListsEveryPathInAnErrorWithTheReason) {
    // A launcher that says nothing of its failure, then one that says why (pkexec's refusal).
    for (const std::string reason : {"", "not authorized"}) {
        auto refusing = std::make_shared<ScriptedLauncher>();
        refusing->failure = reason;
        const std::string expected =
            target_ + "/Contents/MacOS/Demo" +
            (reason.empty() ? "" : "\n\nAdministrator rights were not granted: " + reason);
        survey(target_, refusing, Answer::Default, false, [&](FakeRunHost& host) {
            ASSERT_EQ(host.alerts.size(), 2u);
            const auto& error = host.alerts[1];
            EXPECT_EQ(error.title, "Error");
            EXPECT_EQ(error.message, expected);
            EXPECT_EQ(error.defaultButton, "OK");
            EXPECT_EQ(error.alternateButton, "");
            EXPECT_EQ(host.statusText, "");
        });
    }
}

TEST_F(SurveyTest, NothingToRepairAsksNothing) {
    auto launcher = std::make_shared<ScriptedLauncher>();
    makeFile(folder_ / "Single", kNobody, 0444);
    survey(folder_ / "Single", launcher, Answer::Alternate, true,
           [&](FakeRunHost& host) { EXPECT_TRUE(host.alerts.empty()); });
    // The owner's own file was given full rights on the spot.
    EXPECT_EQ(statOf(folder_ / "Single").st_mode & 07777, 0744u);
    // A single-file target that is not there is listed, but not checked.
    survey(folder_ / "Gone", launcher, Answer::Alternate, true,
           [&](FakeRunHost& host) { EXPECT_TRUE(host.alerts.empty()); });
    // No patch applies to the folder: nothing is checked.
    expectAsNobody([&] {
        FakeRunHost host;
        package::Package package(resources());
        FileOperations files(&host, resources(), nullptr);
        RunPermissions permissions(host, package, files, launcher);
        EXPECT_TRUE(permissions.verifyPermissionsForFiles(target_, [](auto&) { return 0; }));
        EXPECT_TRUE(host.alerts.empty());
    });
}

} // namespace
} // namespace korvun

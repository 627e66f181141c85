// Attribute restoration: dates, permissions, then the owner through the run's authorization.
#include "AsNobody.h"
#include "files/FileOperations.h"
#include "permissions/OwnerText.h"
#include "permissions/RunPermissions.h"
#include "support/FakeRunHost.h"
#include "support/PackageBuilder.h"

#include <gtest/gtest.h>

namespace korvun {
namespace {

using package::PlistDictionary;
using testsupport::expectAsNobody;
using testsupport::FakeRunHost;
using testsupport::kNobody;
using testsupport::makeFile;
using testsupport::makeFolder;
using testsupport::NobodyFolder;
using testsupport::plistDate;
using testsupport::plistInteger;
using testsupport::plistString;
using testsupport::ScriptedLauncher;
using testsupport::statOf;

constexpr platform::Timestamp kModified{1000000000, 0};
constexpr platform::Timestamp kCreated{900000000, 0};

/// The run's permission work over a package in the folder, with the given launcher.
struct PermissionRun {
    PermissionRun(const std::string& resources,
                  std::shared_ptr<platform::PrivilegedLauncher> launcher)
        : package(resources), files(&host, resources, nullptr),
          permissions(host, package, files, std::move(launcher)) {}
    FakeRunHost host;
    package::Package package;
    FileOperations files;
    RunPermissions permissions;
};

class RestoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        makeFolder(folder_ / "Demo", kNobody, 0755);
        makeFile(folder_ / "Demo/file", kNobody, 0600);
        makeFile(folder_ / "Demo/Locked", 0, 0644);
        testsupport::PackageBuilder package(folder_ / "Resources");
        auto& patch = package.patch(1);
        patch.addFile(
            testsupport::stringDictionary({{"type", "DataForkCmp"}, {"originalPath", "/Locked"}}));
        // The files whose owner the run restores: the helper's scope for restoration.
        for (const char* name : {"/file", "/theirs"}) {
            patch.addFile(testsupport::stringDictionary({{"type", "DataForkCmp"},
                                                         {"originalPath", name},
                                                         {"newPath", name},
                                                         {"fileOwner", "root:root"}}));
        }
        ASSERT_TRUE(package.write());
    }

    std::string file() const { return folder_ / "Demo/file"; }

    NobodyFolder folder_;
    std::shared_ptr<ScriptedLauncher> refusing_ = std::make_shared<ScriptedLauncher>();
};

TEST_F(RestoreTest, DatesAndPermissionsWithoutAnOwner) {
    expectAsNobody([&] {
        PermissionRun run(folder_ / "Resources", refusing_);
        const auto before = platform::attributes(file());
        EXPECT_TRUE(run.permissions.changePermissionsForFile(file(), {}));
        EXPECT_EQ(platform::attributes(file())->modificationDate, before->modificationDate);

        // A property-list real is a number too: 292.0 is 0444.
        const PlistDictionary entry{{"fileModificationDate", plistDate(kModified)},
                                    {"fileCreationDate", plistDate(kCreated)},
                                    {"filePosixPermissions", package::PlistValue(292.0)}};
        EXPECT_TRUE(run.permissions.changePermissionsForFile(file(), entry));
        const auto after = platform::attributes(file());
        EXPECT_EQ(after->permissions, 0444u);
        EXPECT_EQ(after->modificationDate, kModified);
        EXPECT_EQ(after->creationDate, kCreated);
        EXPECT_TRUE(refusing_->scopes.empty());
    });
}

TEST_F(RestoreTest, BadValuesAndMissingFilesFail) {
    expectAsNobody([&] {
        PermissionRun run(folder_ / "Resources", refusing_);
        const std::vector<PlistDictionary> bad{
            {{"filePosixPermissions", plistString("493")}},
            {{"filePosixPermissions", plistInteger(070000)}},
            {{"filePosixPermissions", package::PlistValue(384.5)}},
            {{"filePosixPermissions", package::PlistValue(-384.0)}},
            {{"filePosixPermissions", package::PlistValue(4096.0)}},
            {{"fileModificationDate", plistInteger(5)}},
        };
        for (const PlistDictionary& entry : bad) {
            EXPECT_FALSE(run.permissions.changePermissionsForFile(file(), entry));
        }
        EXPECT_EQ(statOf(file()).st_mode & 07777, 0600u);
        EXPECT_FALSE(run.permissions.changePermissionsForFile(
            folder_ / "Demo/none", {{"filePosixPermissions", plistInteger(0644)}}));
    });
}

TEST_F(RestoreTest, OwnerNeedsTheRunsAuthorization) {
    expectAsNobody([&] {
        PermissionRun run(folder_ / "Resources", refusing_);
        // The running user, "login:login" with the primary group standing in: already so.
        EXPECT_TRUE(run.permissions.changePermissionsForFile(
            file(), {{"fileOwner", plistString(kCurrentUserOwnerText)}}));
        EXPECT_TRUE(run.permissions.changePermissionsForFile(
            file(), {{"fileOwner", plistString("nobody:nogroup")}}));
        // Someone else, and no repair obtained an authorization: dates and mode still apply.
        EXPECT_FALSE(run.permissions.changePermissionsForFile(
            file(), {{"fileOwner", plistString("root:root")},
                     {"filePosixPermissions", plistInteger(0640)}}));
        EXPECT_EQ(statOf(file()).st_mode & 07777, 0640u);
        EXPECT_EQ(statOf(file()).st_uid, kNobody);
    });
}

TEST_F(RestoreTest, OwnerChangesThroughTheAuthorizationOfTheRepair) {
    makeFile(folder_ / "Outside", kNobody, 0644);
    makeFile(folder_ / "Demo/theirs", 0, 0644);
    auto launcher = testsupport::rootHelperLauncher();
    expectAsNobody([&] {
        PermissionRun run(folder_ / "Resources", launcher);
        ASSERT_TRUE(
            run.permissions.verifyPermissionsForFiles(folder_ / "Demo", [](auto&) { return 1; }));
        ASSERT_EQ(launcher->scopes.size(), 1u);
        for (const std::string& restored : {folder_ / "Demo/file", folder_ / "Demo/._file",
                                            folder_ / "Demo/theirs", folder_ / "Demo/._theirs"}) {
            const auto& declared = launcher->scopes[0].restore;
            EXPECT_NE(std::find(declared.begin(), declared.end(), restored), declared.end())
                << restored;
        }

        EXPECT_TRUE(run.permissions.changePermissionsForFile(
            file(), {{"fileOwner", plistString("root:root")},
                     {"fileCreationDate", plistDate(kCreated)},
                     {"filePosixPermissions", plistInteger(04755)}}));
        EXPECT_TRUE(run.permissions.changePermissionsForFile(
            folder_ / "Demo/theirs", {{"fileOwner", plistString(kCurrentUserOwnerText)}}));
        // Outside the folder of the run: refused by the helper.
        EXPECT_FALSE(run.permissions.changePermissionsForFile(
            "/etc/hostname", {{"fileOwner", plistString("nobody:nogroup")}}));
        EXPECT_FALSE(run.permissions.changePermissionsForFile(
            folder_ / "Demo/../../etc/hostname", {{"fileOwner", plistString("nobody:nogroup")}}));
    });
    EXPECT_EQ(statOf(file()).st_uid, 0u);
    // Given to root after its mode was set, the file lost its set-user-id bit: a package
    // cannot make a set-user-id program of root's this way.
    EXPECT_EQ(statOf(file()).st_mode & 07777, 0755u);
    // The sidecar that holds the creation date changes hands with its file.
    EXPECT_EQ(statOf(folder_ / "Demo/._file").st_uid, 0u);
    EXPECT_EQ(platform::attributes(file())->creationDate, kCreated);
    EXPECT_EQ(statOf(folder_ / "Demo/theirs").st_uid, kNobody);
    EXPECT_EQ(statOf(folder_ / "Demo/Locked").st_uid, kNobody);
    EXPECT_EQ(statOf("/etc/hostname").st_uid, 0u);
}

} // namespace
} // namespace korvun

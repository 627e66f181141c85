// The execution of a patch: each entry type, special files, the renaming and the icon, and
// the package paths that are refused.
#include "RunFixture.h"
#include "formats/ResourceMap.h"
#include "run/Execution.h"
#include "run/SessionState.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace korvun::testsupport {
namespace {

class Execution : public RunFixture {
  protected:
    /// A folder target Demo.app identified by its Contents/version.
    std::string app = makeApp(at("Apps"), "v1\n");
    PatchBuilder& patch =
        package.patch(1).fingerprint("Contents/version", md5Hex("v1\n")).nameOfApp("Demo.app");

    void expectNoLeftovers(const std::string& folder) {
        for (const auto& name :
             platform::listDirectory(folder).value_or(std::vector<std::string>{}))
            EXPECT_EQ(name.find(".korvun-"), std::string::npos) << folder << "/" << name;
    }
};

TEST_F(Execution, DeleteRemovesAFolderAndTheItemIsRenamed) {
    writeFileWithFork(app + "/Contents/Plugins/Old/x", "x");
    patch.fingerprint("Contents/Plugins/Old/x", md5Hex("x")).nameOfApp("Demo 2.app");
    patch.addFile(stringDictionary(
        {{"type", "Delete"}, {"originalPath", "/Contents/Plugins/Old"}, {"SHA1", "0"}}));
    EXPECT_EQ(runOn(app), RunOutcome::Success);
    const std::string renamed = at("Apps/Demo 2.app");
    EXPECT_FALSE(platform::exists(app));
    EXPECT_FALSE(platform::exists(renamed + "/Contents/Plugins/Old"));
    EXPECT_TRUE(platform::exists(renamed + "/Contents/Plugins"));
    EXPECT_EQ(host.runLog.back(),
              (RecordedLogLine{"File  : " + app + "/Contents/Plugins/Old has been deleted\n",
                               LogColour::Black}));
    EXPECT_EQ(host.statusText, "Demo.app has been successfully patched");
    EXPECT_EQ(host.progressValues, (std::vector<double>{0.01, 50, 100}));
}

TEST_F(Execution, DeleteThatRemovesNothingIsSkipped) {
    const std::string locked = app + "/Contents/Locked";
    writeFileWithFork(locked, "locked\n");
    if (::geteuid() != 0 || !platform::setImmutable(locked, true))
        GTEST_SKIP() << "needs root on a file system with FS_IMMUTABLE_FL";
    patch.addFile(stringDictionary(
        {{"type", "Delete"}, {"originalPath", "/Contents/Locked"}, {"SHA1", "0"}}));
    patch.addFile(
        stringDictionary({{"type", "Delete"}, {"originalPath", "/Contents/Gone"}, {"SHA1", "0"}}));
    ASSERT_TRUE(package.write());
    PatchSession::State state{host, resources};
    TempScope scope{state};
    const auto result = patchExecuteForFile(state, app, false, "/Patch1/patch.plist", 2, 0, false);
    platform::setImmutable(locked, false);
    EXPECT_TRUE(result.error);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(contents(locked), "locked\n");
    EXPECT_EQ(host.runLog,
              (std::vector<RecordedLogLine>{
                  {"File  : " + locked + " can't be deleted\n", LogColour::Red},
                  {"File  : " + app + "/Contents/Gone has been deleted\n", LogColour::Black}}));
}

TEST_F(Execution, ItemThatCannotBeRenamedIsSkipped) {
    patch.nameOfApp("Demo 2.app");
    ASSERT_TRUE(package.write());
    if (::geteuid() != 0 || !platform::setImmutable(at("Apps"), true))
        GTEST_SKIP() << "needs root on a file system with FS_IMMUTABLE_FL";
    PatchSession::State state{host, resources};
    TempScope scope{state};
    const auto result = patchExecuteForFile(state, app, false, "/Patch1/patch.plist", 0, 0, false);
    platform::setImmutable(at("Apps"), false);
    EXPECT_TRUE(result.error);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_TRUE(platform::exists(app));
    EXPECT_EQ(host.runLog,
              (std::vector<RecordedLogLine>{
                  {"File  : " + app + " can't be renamed to " + at("Apps/Demo 2.app") + "\n",
                   LogColour::Red}}));
}

TEST_F(Execution, CreateInstallsPayloadsPlainAndCompressed) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        platform::removeItem(resources);
        PackageBuilder fresh(resources);
        auto& p =
            fresh.patch(1).fingerprint("Contents/version", md5Hex("v1\n")).nameOfApp("Demo.app");
        if (compressed)
            p.compressed();
        p.addFile(stringDictionary(
            {{"type", "Create"}, {"newPath", "/Contents/Resources/New.rsrc"}, {"SHA1", "0"}}));
        p.createPayload("/Contents/Resources/New.rsrc", "new data\n", "new fork\n");
        ASSERT_TRUE(fresh.write());
        host.runLog.clear();
        PatchSession session(host, resources);
        EXPECT_EQ(session.run(app), RunOutcome::Success);
        const std::string created = app + "/Contents/Resources/New.rsrc";
        EXPECT_EQ(contents(created), "new data\n");
        EXPECT_EQ(forkOf(created), "new fork\n");
        EXPECT_EQ(host.runLog.back(),
                  (RecordedLogLine{"File  : " + created + " has been created\n", LogColour::None}));
        platform::removeItem(created);
    }
}

TEST_F(Execution, CreateWhosePayloadCannotBeInstalledIsSkipped) {
    const std::string existing = app + "/Contents/Old";
    writeFileWithFork(existing, "old\n");
    patch.compressed();
    patch.addFile(
        stringDictionary({{"type", "Create"}, {"newPath", "/Contents/New"}, {"SHA1", "0"}}));
    patch.addFile(
        stringDictionary({{"type", "Create"}, {"newPath", "/Contents/Old"}, {"SHA1", "0"}}));
    // No payload for New; a damaged container for Old.
    writeFileWithFork(patch.folder() + "/Data/Contents/Old",
                      std::string("\x05\x00\x00\x00not zlib", 12));

    EXPECT_EQ(runOn(app), RunOutcome::SkippedFiles);
    EXPECT_FALSE(platform::exists(app + "/Contents/New"));
    EXPECT_EQ(contents(existing), "old\n");
    ASSERT_GE(host.runLog.size(), 2u);
    EXPECT_EQ(std::vector<RecordedLogLine>(host.runLog.end() - 2, host.runLog.end()),
              (std::vector<RecordedLogLine>{
                  {"File  : " + app + "/Contents/New can't be created\n", LogColour::Red},
                  {"File  : " + app + "/Contents/Old can't be created\n", LogColour::Red}}));
    EXPECT_EQ(host.statusText, "Demo.app has been patched (but 2 files were skipped)");
}

struct ForkCase {
    const char* name;
    std::string type;
    bool compressed;
    bool dataDiff;
    bool rsrcDiff;
    std::string secondDigestKey; ///< ResourceForkSHA1 / DataForkSHA1, or empty
    std::string data;            ///< the file's data fork afterwards
    std::string fork;            ///< and its resource fork
    std::string line;            ///< the patcher's run-log line, %@ for the file; empty: none
};

class ForkEntries : public Execution, public ::testing::WithParamInterface<ForkCase> {};

TEST_P(ForkEntries, PatchTheForksThePackageHasDiffsFor) {
    const auto& c = GetParam();
    const std::string file = app + "/Contents/Resources/Demo.rsrc";
    writeFileWithFork(file, "data v1\n", "fork v1\n");
    if (c.compressed)
        patch.compressed();
    auto entry =
        stringDictionary({{"type", c.type},
                          {"originalPath", "/Contents/Resources/Demo.rsrc"},
                          {"newPath", "/Contents/Resources/Demo.rsrc"},
                          {"SHA1", sha1Text(c.type == "RsrcForkCmp" ? "fork v1\n" : "data v1\n")}});
    if (c.secondDigestKey == "ResourceForkSHA1")
        entry["ResourceForkSHA1"] = plistString(sha1Text("fork v1\n"));
    if (c.secondDigestKey == "DataForkSHA1")
        entry["DataForkSHA1"] = plistString(sha1Text("data v1\n"));
    patch.addFile(entry);
    if (c.dataDiff)
        patch.dataDiff("/Contents/Resources/Demo.rsrc", "data v1\n", "data v2\n");
    if (c.rsrcDiff)
        patch.rsrcDiff("/Contents/Resources/Demo.rsrc", "fork v1\n", "fork v2\n");

    EXPECT_EQ(runOn(app), RunOutcome::Success) << host.runLogText();
    EXPECT_EQ(contents(file), c.data);
    EXPECT_EQ(forkOf(file), c.fork);
    const std::string expectedLog = "Package not signed\n"
                                    "Examining File : /Contents/Resources/Demo.rsrc  -> OK\n" +
                                    (c.line.empty() ? "" : fill(c.line, {file}));
    EXPECT_EQ(host.runLogText(), expectedLog);
    expectNoLeftovers(app + "/Contents/Resources");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForkEntries,
    ::testing::Values(ForkCase{"DataOnly", "DataForkCmp", false, true, false, "", "data v2\n",
                               "fork v1\n", "Data of file : %@ -> patched\n"},
                      ForkCase{"DataOnlyCompressed", "DataForkCmp", true, true, false, "",
                               "data v2\n", "fork v1\n", "Data of file : %@ -> patched\n"},
                      ForkCase{"DataWithCompanion", "DataForkCmp", false, true, true,
                               "ResourceForkSHA1", "data v2\n", "fork v2\n",
                               "Data & Rsrc of file : %@ -> patched\n"},
                      ForkCase{"CompanionWithoutDigestPatchesNothing", "DataForkCmp", false, true,
                               true, "", "data v1\n", "fork v1\n", ""},
                      ForkCase{"RsrcOnly", "RsrcForkCmp", false, false, true, "", "data v1\n",
                               "fork v2\n", "Rsrc of file : %@ -> patched\n"},
                      ForkCase{"RsrcWithDataCompressed", "RsrcForkCmp", true, true, true,
                               "DataForkSHA1", "data v2\n", "fork v2\n",
                               "Data & Rsrc of file : %@ -> patched\n"},
                      ForkCase{"RsrcWithDataButNoDigestPatchesNothing", "RsrcForkCmp", false, true,
                               true, "", "data v1\n", "fork v1\n", ""},
                      ForkCase{"OtherTypeDoesNothing", "Rename", false, true, true, "", "data v1\n",
                               "fork v1\n", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Execution, EntryThatPatchesNothingStillGetsItsAttributes) {
    const std::string file = app + "/Contents/file";
    writeFileWithFork(file, "file v1\n", "fork v1\n");
    auto entry = stringDictionary({{"type", "DataForkCmp"},
                                   {"originalPath", "/Contents/file"},
                                   {"newPath", "/Contents/file"},
                                   {"SHA1", "0"}});
    entry["filePosixPermissions"] = plistInteger(0600);
    patch.addFile(entry);
    patch.dataDiff("/Contents/file", "file v1\n", "file v2\n");
    patch.rsrcDiff("/Contents/file", "fork v1\n", "fork v2\n"); // no ResourceForkSHA1
    EXPECT_EQ(runOn(app), RunOutcome::Success);
    EXPECT_EQ(contents(file), "file v1\n");
    EXPECT_EQ(platform::attributes(file)->permissions, 0600u);
}

TEST_F(Execution, WorkingCopyOfAnyModeEndsWithTheFormerMode) {
    const std::string file = app + "/Contents/tool";
    patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                    {"originalPath", "/Contents/tool"},
                                    {"newPath", "/Contents/tool"},
                                    {"SHA1", "0"}}));
    patch.dataDiff("/Contents/tool", "tool v1\n", "tool v2\n");
    ASSERT_TRUE(package.write());
    for (mode_t mode : {0755, 0700, 0644, 0555, 04755}) {
        SCOPED_TRACE(mode);
        writeFileWithFork(file, "tool v1\n");
        platform::FileAttributes attributes;
        attributes.permissions = mode;
        ASSERT_TRUE(platform::changeAttributes(file, attributes));
        PatchSession session(host, resources);
        EXPECT_EQ(session.run(app), RunOutcome::Success);
        EXPECT_EQ(contents(file), "tool v2\n");
        EXPECT_EQ(platform::attributes(file)->permissions, mode);
        platform::removeItem(file);
    }
}

TEST_F(Execution, ForkedSingleFileKeepsItsIconUnderItsNewName) {
    const Bytes icon = "icon family bytes";
    formats::Resource resource;
    resource.type = formats::fourCharCode("icns");
    resource.id = -16455;
    resource.data = icon;
    const std::string target = at("Demo");
    writeFileWithFork(target, "d1\n", formats::buildResourceFork({resource}));
    auto& single = package.patch(2).fingerprint(".", md5Hex("d1\n")).nameOfApp("Demo New");
    auto entry = stringDictionary({{"type", "DataForkCmp"},
                                   {"originalPath", "."},
                                   {"name", "Demo New"},
                                   {"SHA1", sha1Text("d1\n")}});
    entry["filePosixPermissions"] = plistInteger(0600);
    single.addFile(entry);
    single.payload("/MainData/Demo New", makeDiff("d1\n", "d2\n"));
    // A second "." entry, after the first has written the file under its new name: it patches
    // nothing (a companion without its digest), and its attributes are the ones kept.
    auto second = stringDictionary(
        {{"type", "DataForkCmp"}, {"originalPath", "."}, {"name", "Demo Other"}, {"SHA1", "0"}});
    second["filePosixPermissions"] = plistInteger(0640);
    single.addFile(second);
    single.payload("/MainData/Demo Other", makeDiff("d1\n", "d3\n"));
    single.payload("/MainData/Demo Other__Korvun", makeDiff("fork\n", "fork 3\n"));

    EXPECT_EQ(runOn(target), RunOutcome::Success) << host.runLogText();
    const std::string patched = at("Demo New");
    EXPECT_FALSE(platform::exists(target));
    EXPECT_FALSE(platform::exists(at("Demo Other")));
    EXPECT_EQ(contents(patched), "d2\n");
    EXPECT_EQ(formats::findResource(forkOf(patched), resource.type, resource.id), icon);
    EXPECT_TRUE(platform::readFinderInfo(patched)->finderFlags & platform::kHasCustomIconFlag);
    EXPECT_EQ(platform::attributes(patched)->permissions, 0640u); // the second entry's
    EXPECT_EQ(host.statusText, "Demo has been successfully patched");
}

TEST_F(Execution, ForkedSingleFileNotPatchedPutsNoIconOnAnEmptyNewFile) {
    formats::Resource resource;
    resource.type = formats::fourCharCode("icns");
    resource.id = -16455;
    resource.data = "icon family bytes";
    const std::string target = at("Demo");
    writeFileWithFork(target, "d1\n", formats::buildResourceFork({resource}));
    auto& single = package.patch(2).fingerprint(".", md5Hex("d1\n")).nameOfApp("Demo New");
    single.addFile(stringDictionary(
        {{"type", "DataForkCmp"}, {"originalPath", "."}, {"name", "Demo New"}, {"SHA1", "0"}}));
    single.payload("/MainData/Demo New", makeDiff("something else\n", "d2\n"));

    EXPECT_EQ(runOn(target), RunOutcome::SkippedFiles);
    EXPECT_EQ(contents(target), "d1\n");
    EXPECT_FALSE(platform::exists(at("Demo New")));
    EXPECT_FALSE(platform::exists(at("._Demo New")));
}

TEST_F(Execution, AnEarlierRunLendsNoAttributesToAnotherFile) {
    writeFileWithFork(at("A"), "a1\n", "fork a\n");
    writeFileWithFork(at("B"), "b1\n", "fork b1\n");
    auto& first = package.patch(2).fingerprint(".", md5Hex("a1\n")).nameOfApp("A");
    auto entry = stringDictionary(
        {{"type", "DataForkCmp"}, {"originalPath", "."}, {"name", "A"}, {"SHA1", "0"}});
    entry["filePosixPermissions"] = plistInteger(0600);
    first.addFile(entry);
    first.payload("/MainData/A", makeDiff("a1\n", "a2\n"));
    auto& second = package.patch(3).fingerprint(".", md5Hex("b1\n")).nameOfApp("B");
    second.addFile(stringDictionary(
        {{"type", "RsrcForkCmp"}, {"originalPath", "."}, {"name", "B"}, {"SHA1", "0"}}));
    second.payload("/MainData/B__Korvun", makeDiff("fork b1\n", "fork b2\n"));
    ASSERT_TRUE(package.write());
    platform::FileAttributes mode;
    mode.permissions = 0644;
    ASSERT_TRUE(platform::changeAttributes(at("B"), mode));

    PatchSession session(host, resources);
    EXPECT_EQ(session.run(at("A")), RunOutcome::Success);
    EXPECT_EQ(platform::attributes(at("A"))->permissions, 0600u);
    EXPECT_EQ(session.run(at("B")), RunOutcome::Success) << host.runLogText();
    EXPECT_EQ(forkOf(at("B")), "fork b2\n");
    EXPECT_EQ(platform::attributes(at("B"))->permissions, 0644u);
}

struct SpecialCase {
    const char* name;
    std::string newPath;     ///< %@ stands for the scratch folder
    std::string destination; ///< relative to the scratch folder
};

class SpecialFiles : public Execution, public ::testing::WithParamInterface<SpecialCase> {};

TEST_P(SpecialFiles, InstalledRelativeToTheTargetOrAbsolute) {
    const auto& c = GetParam();
    const std::string newPath = fill(c.newPath, {scratch.path()});
    patch.addSpecial(stringDictionary({{"newPath", newPath}}));
    patch.special(newPath, "special\n");
    writeFileWithFork(at(c.destination), "former\n");
    EXPECT_EQ(runOn(app), RunOutcome::Success) << host.runLogText();
    EXPECT_EQ(contents(at(c.destination)), "special\n");
    expectNoLeftovers(platform::deletingLastPathComponent(at(c.destination)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpecialFiles,
    ::testing::Values(SpecialCase{"TargetFolder", "@/Demo Extras", "Apps/Demo Extras"},
                      SpecialCase{"FolderAbove", "@/@/Shared/Demo.plist", "Shared/Demo.plist"},
                      SpecialCase{"Absolute", "%@/Library/Fonts/Demo.ttf",
                                  "Library/Fonts/Demo.ttf"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Execution, SpecialFolderReplacesTheWholeFolder) {
    writeFileWithFork(at("Apps/Extras/old.txt"), "old\n");
    patch.addSpecial(stringDictionary({{"newPath", "@/Extras"}}));
    patch.special("@/Extras/new.txt", "new\n");
    EXPECT_EQ(runOn(app), RunOutcome::Success);
    EXPECT_FALSE(platform::exists(at("Apps/Extras/old.txt")));
    EXPECT_EQ(contents(at("Apps/Extras/new.txt")), "new\n");
}

TEST_F(Execution, SpecialThatCannotBeCopiedLeavesTheFormerDestination) {
    writeFileWithFork(at("Apps/Extras/old.txt"), "old\n");
    patch.addSpecial(stringDictionary({{"newPath", "@/Extras"}})); // no source in the package
    EXPECT_EQ(runOn(app), RunOutcome::SkippedFiles);
    EXPECT_EQ(contents(at("Apps/Extras/old.txt")), "old\n");
    EXPECT_EQ(
        host.runLog.back(),
        (RecordedLogLine{"File  : " + at("Apps/Extras") + " can't be created\n", LogColour::None}));
    EXPECT_EQ(host.statusText, "Demo.app has been patched (but 1 files were skipped)");
    expectNoLeftovers(at("Apps"));
}

struct RefusalCase {
    const char* name;
    package::PlistDictionary entry;
    bool special;
    std::string line;
};

class ClimbingPaths : public Execution, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ClimbingPaths, AreRefusedAndNothingOutsideIsTouched) {
    const auto& c = GetParam();
    writeFileWithFork(at("outside.txt"), "outside\n");
    writeFileWithFork(at("Apps/outside.txt"), "outside\n");
    writeFileWithFork(app + "X.txt", "outside\n");
    writeFileWithFork(app + "/Contents/file", "file v1\n");
    patch.dataDiff("/../outside.txt", "outside\n", "changed\n");
    patch.dataDiff("/Contents/file", "file v1\n", "file v2\n");
    patch.payload("/MainData/../outside.txt", makeDiff("outside\n", "changed\n"));
    patch.createPayload("/../outside.txt", "changed\n");
    patch.special("@/x/../../outside.txt", "changed\n");
    if (c.special)
        patch.addSpecial(c.entry);
    else if (c.entry.count("nameOfApp"))
        patch.set("nameOfApp", *c.entry.at("nameOfApp").string());
    else
        patch.addFile(c.entry);
    host.answer(QuestionId::FilesDiffer, Answer::Alternate);

    EXPECT_EQ(runOn(app), RunOutcome::SkippedFiles) << host.runLogText();
    EXPECT_EQ(contents(at("outside.txt")), "outside\n");
    EXPECT_EQ(contents(at("Apps/outside.txt")), "outside\n");
    EXPECT_EQ(contents(app + "X.txt"), "outside\n");
    EXPECT_EQ(contents(app + "/Contents/file"), "file v1\n");
    EXPECT_EQ(host.runLog.back(), (RecordedLogLine{c.line, LogColour::Red}));
    EXPECT_EQ(host.statusText, "Demo.app has been patched (but 1 files were skipped)");
    for (const auto& alert : host.alerts)
        EXPECT_EQ(alert.title, "Some of the files won't be patched !");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClimbingPaths,
    ::testing::Values(
        RefusalCase{"DeleteOriginalPath",
                    stringDictionary(
                        {{"type", "Delete"}, {"originalPath", "/../outside.txt"}, {"SHA1", "0"}}),
                    false,
                    "Entry File1 refused : its originalPath \"/../outside.txt\" leads outside its "
                    "folder\n"},
        RefusalCase{
            "DeleteSiblingOfTheTarget",
            stringDictionary({{"type", "Delete"}, {"originalPath", "X.txt"}, {"SHA1", "0"}}), false,
            "Entry File1 refused : its originalPath \"X.txt\" leads outside its folder\n"},
        RefusalCase{"PatchedSiblingOfTheTarget",
                    stringDictionary({{"type", "DataForkCmp"},
                                      {"originalPath", "/Contents/file"},
                                      {"newPath", "X.txt"},
                                      {"SHA1", "0"}}),
                    false,
                    "Entry File1 refused : its newPath \"X.txt\" leads outside its folder\n"},
        RefusalCase{"PatchedOntoTheTargetsName",
                    stringDictionary({{"type", "DataForkCmp"},
                                      {"originalPath", "/Contents/file"},
                                      {"newPath", "."},
                                      {"SHA1", "0"}}),
                    false, "Entry File1 refused : its newPath \".\" leads outside its folder\n"},
        RefusalCase{
            "CreateNewPath",
            stringDictionary({{"type", "Create"}, {"newPath", "/../outside.txt"}, {"SHA1", "0"}}),
            false,
            "Entry File1 refused : its newPath \"/../outside.txt\" leads outside its folder\n"},
        RefusalCase{"PatchedOriginalPath",
                    stringDictionary({{"type", "DataForkCmp"},
                                      {"originalPath", "/../outside.txt"},
                                      {"newPath", "/../outside.txt"},
                                      {"SHA1", "0"}}),
                    false,
                    "Entry File1 refused : its originalPath \"/../outside.txt\" leads outside its "
                    "folder\n"},
        RefusalCase{"PatchedNewPath",
                    stringDictionary({{"type", "DataForkCmp"},
                                      {"originalPath", "/Contents/file"},
                                      {"newPath", "/Contents/../../outside.txt"},
                                      {"SHA1", "0"}}),
                    false,
                    "Entry File1 refused : its newPath \"/Contents/../../outside.txt\" leads "
                    "outside its folder\n"},
        RefusalCase{"SingleFileName",
                    stringDictionary({{"type", "DataForkCmp"},
                                      {"originalPath", "."},
                                      {"name", "../outside.txt"},
                                      {"SHA1", "0"}}),
                    false,
                    "Entry File1 refused : its name \"../outside.txt\" leads outside its folder\n"},
        RefusalCase{"SpecialRelativePart", stringDictionary({{"newPath", "@/x/../../outside.txt"}}),
                    true,
                    "Entry Special1 refused : its newPath \"@/x/../../outside.txt\" leads outside "
                    "its folder\n"},
        RefusalCase{"SpecialSourceOutsideSpecialFolder",
                    stringDictionary({{"newPath", "/../../outside.txt"}}), true,
                    "Entry Special1 refused : its newPath \"/../../outside.txt\" leads outside its "
                    "folder\n"},
        RefusalCase{"SpecialOneAt", stringDictionary({{"newPath", "@"}}), true,
                    "Entry Special1 refused : its newPath \"@\" leads outside its folder\n"},
        RefusalCase{"SpecialRelative", stringDictionary({{"newPath", "Library/Demo.ttf"}}), true,
                    "Entry Special1 refused : its newPath \"Library/Demo.ttf\" leads outside its "
                    "folder\n"},
        RefusalCase{"SpecialWithNothingAfterTheAts", stringDictionary({{"newPath", "@/@/"}}), true,
                    "Entry Special1 refused : its newPath \"@/@/\" leads outside its folder\n"},
        RefusalCase{
            "NameOfApp", stringDictionary({{"nameOfApp", "../outside.txt"}}), false,
            "Entry nameOfApp refused : its value \"../outside.txt\" leads outside its folder\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Execution, NothingIsDoneThroughALinkThatLeadsOutOfTheTarget) {
    const std::string elsewhere = at("Elsewhere");
    writeFileWithFork(elsewhere + "/x", "outside x\n");
    writeFileWithFork(elsewhere + "/file", "file v1\n");
    writeFileWithFork(at("Apps/beside.txt"), "beside\n");
    ASSERT_EQ(::symlink(elsewhere.c_str(), (app + "/Contents/Link").c_str()), 0);
    ASSERT_EQ(::symlink((elsewhere + "/file").c_str(), (app + "/Contents/FileLink").c_str()), 0);
    ASSERT_EQ(::symlink(app.c_str(), (app + "/Contents/Top").c_str()),
              0); // inside, but ".." climbs
    patch.addFile(stringDictionary(
        {{"type", "Delete"}, {"originalPath", "/Contents/Link/x"}, {"SHA1", "0"}}));
    patch.addFile(
        stringDictionary({{"type", "Create"}, {"newPath", "/Contents/Link/new"}, {"SHA1", "0"}}));
    patch.createPayload("/Contents/Link/new", "new\n");
    patch.addFile(stringDictionary(
        {{"type", "Delete"}, {"originalPath", "/Contents/Top/../beside.txt"}, {"SHA1", "0"}}));
    patch.addFile(stringDictionary( // the folder that holds the target
        {{"type", "Delete"}, {"originalPath", "/Contents/Top/.."}, {"SHA1", "0"}}));
    for (const std::string path : {"/Contents/Link/file", "/Contents/FileLink"}) {
        patch.addFile(stringDictionary(
            {{"type", "DataForkCmp"}, {"originalPath", path}, {"newPath", path}, {"SHA1", "0"}}));
        patch.dataDiff(path, "file v1\n", "file v2\n");
    }

    EXPECT_EQ(runOn(app), RunOutcome::SkippedFiles);
    EXPECT_EQ(contents(elsewhere + "/x"), "outside x\n");
    EXPECT_EQ(contents(elsewhere + "/file"), "file v1\n");
    EXPECT_EQ(contents(at("Apps/beside.txt")), "beside\n");
    EXPECT_FALSE(platform::exists(elsewhere + "/new"));
    const auto refused = [](int n, const std::string& key, const std::string& value) {
        return RecordedLogLine{"Entry File" + std::to_string(n) + " refused : its " + key + " \"" +
                                   value + "\" leads outside its folder\n",
                               LogColour::Red};
    };
    ASSERT_GE(host.runLog.size(), 6u);
    EXPECT_EQ(
        std::vector<RecordedLogLine>(host.runLog.end() - 6, host.runLog.end()),
        (std::vector<RecordedLogLine>{
            refused(1, "originalPath", "/Contents/Link/x"),
            refused(2, "newPath", "/Contents/Link/new"),
            refused(3, "originalPath", "/Contents/Top/../beside.txt"),
            refused(4, "originalPath", "/Contents/Top/.."),
            refused(5, "originalPath", "/Contents/Link/file"),
            {"Data of file : " + app + "/Contents/FileLink can't be patched\n", LogColour::Red}}));
    EXPECT_EQ(host.statusText, "Demo.app has been patched (but 6 files were skipped)");
}

class SaveToSpelling : public Execution, public ::testing::WithParamInterface<const char*> {};

// The patched file written to its own place under another name stays: it is not the file
// that the write-back removes when it writes elsewhere.
TEST_P(SaveToSpelling, KeepsThePatchedFile) {
    const std::string file = app + "/Contents/file";
    writeFileWithFork(file, "file v1\n");
    std::filesystem::create_directory_symlink(".", app + "/Contents/same");
    patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                    {"originalPath", "/Contents/file"},
                                    {"newPath", GetParam()},
                                    {"SHA1", "0"}}));
    patch.dataDiff("/Contents/file", "file v1\n", "file v2\n");
    EXPECT_EQ(runOn(app), RunOutcome::Success) << host.runLogText();
    EXPECT_EQ(contents(file), "file v2\n");
}

INSTANTIATE_TEST_SUITE_P(Spellings, SaveToSpelling,
                         ::testing::Values("/Contents/file", "/Contents/./file", "//Contents//file",
                                           "/Contents/same/file"));

struct BlockedCase {
    const char* name;
    std::string blocker; ///< an item in the way of the save path, below Contents
    std::string newPath;
};

class BlockedWriteBack : public Execution, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(BlockedWriteBack, AnswersNoAndKeepsTheFile) {
    const auto& c = GetParam();
    const std::string file = app + "/Contents/file";
    writeFileWithFork(file, "file v1\n", "fork\n");
    writeFileWithFork(app + "/Contents/" + c.blocker, "in the way\n");
    patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                    {"originalPath", "/Contents/file"},
                                    {"newPath", c.newPath},
                                    {"SHA1", "0"}}));
    patch.dataDiff("/Contents/file", "file v1\n", "file v2\n");

    EXPECT_EQ(runOn(app), RunOutcome::SkippedFiles);
    EXPECT_EQ(contents(file), "file v1\n");
    EXPECT_EQ(forkOf(file), "fork\n");
    EXPECT_EQ(contents(app + "/Contents/" + c.blocker), "in the way\n");
    EXPECT_EQ(host.runLog.back(),
              (RecordedLogLine{"Data of file : " + file + " can't be patched\n", LogColour::Red}));
    expectNoLeftovers(app + "/Contents");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockedWriteBack,
    ::testing::Values(BlockedCase{"ParentIsAFile", "blocked", "/Contents/blocked/file"},
                      BlockedCase{"DestinationIsAFolder", "saved/inside", "/Contents/saved"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Execution, PatchedFileWrittenElsewhereReplacesTheOriginal) {
    const std::string file = app + "/Contents/file";
    writeFileWithFork(file, "file v1\n", "fork\n");
    platform::FileAttributes codes;
    codes.typeCode = formats::fourCharCode("TEXT");
    codes.creatorCode = formats::fourCharCode("KRVN");
    ASSERT_TRUE(platform::changeAttributes(file, codes));
    patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                    {"originalPath", "/Contents/file"},
                                    {"newPath", "/Contents/moved"},
                                    {"SHA1", "0"}}));
    patch.dataDiff("/Contents/file", "file v1\n", "file v2\n");

    EXPECT_EQ(runOn(app), RunOutcome::Success);
    EXPECT_FALSE(platform::exists(file));
    const std::string moved = app + "/Contents/moved";
    EXPECT_EQ(contents(moved), "file v2\n");
    EXPECT_EQ(forkOf(moved), "fork\n");
    EXPECT_EQ(platform::attributes(moved)->typeCode, codes.typeCode);
    EXPECT_EQ(platform::attributes(moved)->creatorCode, codes.creatorCode);
}

TEST_F(Execution, WorkingCopiesGoWithTheRun) {
    const std::string tmp = at("tmp");
    ASSERT_TRUE(platform::createDirectories(tmp));
    const char* former = std::getenv("TMPDIR");
    const std::string saved = former ? former : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    writeFileWithFork(app + "/Contents/file", "file v1\n", "fork v1\n");
    patch.compressed();
    patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                    {"originalPath", "/Contents/file"},
                                    {"newPath", "/Contents/file"},
                                    {"ResourceForkSHA1", sha1Text("fork v1\n")},
                                    {"SHA1", "0"}}));
    patch.dataDiff("/Contents/file", "file v1\n", "file v2\n");
    patch.rsrcDiff("/Contents/file", "fork v1\n", "fork v2\n");
    const RunOutcome outcome = runOn(app);
    if (former)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(outcome, RunOutcome::Success) << host.runLogText();
    EXPECT_EQ(forkOf(app + "/Contents/file"), "fork v2\n");
    EXPECT_EQ(platform::listDirectory(tmp), std::vector<std::string>{});
}

TEST_F(Execution, MissingNameOfAppAsksNothingAndRenamesNothing) {
    patch.description().erase("nameOfApp");
    writeFileWithFork(at("Apps/neighbour.txt"), "neighbour\n");
    EXPECT_EQ(runOn(app), RunOutcome::Success) << host.runLogText();
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_EQ(contents(at("Apps/neighbour.txt")), "neighbour\n");
    EXPECT_EQ(contents(app + "/Contents/version"), "v1\n");
    EXPECT_EQ(host.runLogText(), "Package not signed\n"); // and nothing skipped
    EXPECT_EQ(host.statusText, "Demo.app has been successfully patched");
}

} // namespace
} // namespace korvun::testsupport

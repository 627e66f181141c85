// The run driver: the chain of patches, the loop, the skip alert, the overwrite question and
// the reports the front end shows.
#include "RunFixture.h"

namespace korvun::testsupport {
namespace {

class Driver : public RunFixture {
  protected:
    /// Patch n turns Contents/version from `from` into `to` and names the item `nameOfApp`.
    PatchBuilder& versionPatch(int n, const std::string& from, const std::string& to,
                               const std::string& nameOfApp) {
        auto& patch =
            package.patch(n).fingerprint("Contents/version", md5Hex(from)).nameOfApp(nameOfApp);
        patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                        {"originalPath", "/Contents/version"},
                                        {"newPath", "/Contents/version"},
                                        {"SHA1", sha1Text(from)}}));
        patch.dataDiff("/Contents/version", from, to);
        return patch;
    }
    void expectSuccessReport(const std::string& name) {
        EXPECT_EQ(host.statusText, name + " has been successfully patched");
        EXPECT_EQ(host.statusColour, StatusColour::Green);
        EXPECT_EQ(host.dropSymbol, DropSymbol::Success);
        EXPECT_TRUE(host.progressHidden);
        EXPECT_FALSE(host.logsButtonHidden);
    }
};

TEST_F(Driver, ChainRunsUntilNoPatchApplies) {
    const std::string demo1 = at("Demo1.app");
    writeFileWithFork(demo1 + "/Contents/version", "v1\n");
    versionPatch(1, "v1\n", "v2\n", "Demo2.app");
    versionPatch(2, "v2\n", "v3\n", "Demo3.app");
    versionPatch(3, "v3\n", "v4\n", "Demo4.app");

    EXPECT_EQ(runOn(demo1), RunOutcome::Success);
    EXPECT_EQ(contents(at("Demo4.app/Contents/version")), "v4\n");
    EXPECT_FALSE(platform::exists(demo1));
    expectSuccessReport("Demo3.app");
    EXPECT_EQ(host.runLogText(), "Package not signed\n"
                                 "Examining File : /Contents/version  -> OK\n"
                                 "Data of file : " +
                                     demo1 +
                                     "/Contents/version -> patched\n"
                                     "Examining File : /Contents/version  -> OK\n"
                                     "Data of file : " +
                                     at("Demo2.app") +
                                     "/Contents/version -> patched\n"
                                     "Examining File : /Contents/version  -> OK\n"
                                     "Data of file : " +
                                     at("Demo3.app") + "/Contents/version -> patched\n");
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(Driver, PatchMetTwiceEndsTheChain) {
    const std::string app = makeApp(scratch.path(), "v1\n");
    versionPatch(1, "v1\n", "v2\n", "Demo.app");
    versionPatch(2, "v2\n", "v1\n", "Demo.app");
    EXPECT_EQ(runOn(app), RunOutcome::Success);
    EXPECT_TRUE(devLogHas("There is a loop in the chain of patches !"));
    EXPECT_EQ(contents(app + "/Contents/version"), "v1\n");
    expectSuccessReport("Demo.app");
}

TEST_F(Driver, NoPatchAppliesAlertsAndChangesNothing) {
    const std::string app = makeApp(scratch.path(), "v9\n");
    versionPatch(1, "v1\n", "v2\n", "Demo2.app");
    EXPECT_EQ(runOn(app), RunOutcome::NoPatchApplies);
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].title, "You can't apply the Patch on this File !");
    EXPECT_EQ(host.alerts[0].message, host.alerts[0].title);
    EXPECT_EQ(host.alerts[0].defaultButton, "OK");
    EXPECT_TRUE(host.progressHidden);
    EXPECT_TRUE(platform::exists(app));
}

TEST_F(Driver, UnreadablePackage) {
    const std::string app = makeApp(scratch.path(), "v1\n");
    PatchSession session(host, resources); // nothing written: no main.plist
    EXPECT_FALSE(session.packageReadable());
    EXPECT_EQ(session.run(app), RunOutcome::PackageUnreadable);
    EXPECT_TRUE(host.progressHidden);
}

/// A package script that appends "tag:path" to scripts.log in the item (the one tree it may
/// write in).
package::PlistDictionary scriptEntry(const std::string& folder, const std::string& name,
                                     const std::string& tag, bool before) {
    const std::string source = "function korvunapplescript(path)\n"
                               "  local f = assert(io.open(path .. \"/scripts.log\", \"a\"))\n"
                               "  f:write(\"" +
                               tag +
                               ":\" .. path .. \"\\n\")\n"
                               "  f:close()\n"
                               "end\n";
    writeFileWithFork(folder + "/" + name, source);
    auto entry = stringDictionary({{"Name", name}, {"Checksum", sha1Text(source)}});
    entry["shouldBeLaunchBeforePatching"] = plistInteger(before ? 1 : 0);
    return entry;
}

TEST_F(Driver, ScriptsRunBeforeTheFirstPatchAndAfterTheChain) {
    const std::string log = at("Demo3.app/scripts.log");
    const std::string demo1 = at("Demo1.app");
    writeFileWithFork(demo1 + "/Contents/version", "v1\n");
    const auto addScripts = [&](PatchBuilder& patch,
                                std::vector<std::pair<std::string, bool>> scripts) {
        int i = 0;
        for (const auto& [tag, before] : scripts)
            patch.set(package::numberedKey("Script", ++i),
                      plistDictionary(
                          scriptEntry(patch.folder() + "/Scripts", tag + ".lua", tag, before)));
        patch.set("NumberOfScripts", plistInteger(i));
    };
    addScripts(versionPatch(1, "v1\n", "v2\n", "Demo2.app"),
               {{"p1-before", true}, {"p1-after", false}});
    addScripts(versionPatch(2, "v2\n", "v3\n", "Demo3.app"),
               {{"p2-before", true}, {"p2-after", false}});
    addScripts(versionPatch(3, "v9\n", "v10\n", "Demo9.app"),
               {{"p3-before", true}, {"p3-after", false}});
    package::PlistDictionary mainScripts;
    mainScripts["NumberOfScripts"] = plistInteger(2);
    mainScripts["Script1"] =
        plistDictionary(scriptEntry(resources + "/Scripts", "b.lua", "main-before", true));
    mainScripts["Script2"] =
        plistDictionary(scriptEntry(resources + "/Scripts", "a.lua", "main-after", false));
    package.mainDescription()["Scripts"] = plistDictionary(mainScripts);

    EXPECT_EQ(runOn(demo1), RunOutcome::Success);
    EXPECT_EQ(contents(log), "p1-before:" + demo1 + "\nmain-before:" + demo1 + "\np3-after:" +
                                 at("Demo3.app") + "\nmain-after:" + at("Demo3.app") + "\n");
    // While a script runs the status line names it; the report replaces it.
    std::vector<std::string> statuses;
    for (const std::string& call : host.calls)
        if (call.rfind("status: Running", 0) == 0)
            statuses.push_back(call);
    EXPECT_EQ(statuses, (std::vector<std::string>{
                            "status: Running the script p1-before.lua...",
                            "status: Running the script b.lua...",
                            "status: Running the script p3-after.lua...",
                            "status: Running the script a.lua...",
                        }));
    EXPECT_EQ(host.statusText.rfind("Running", 0), std::string::npos) << host.statusText;
    // Named once, before the first of them runs.
    const std::string announcement =
        "This package runs scripts: p1-before.lua (before patching), b.lua (before patching), "
        "p3-after.lua (after patching), a.lua (after patching)\n";
    const auto announced =
        std::find_if(host.runLog.begin(), host.runLog.end(),
                     [&](const auto& line) { return line.text == announcement; });
    ASSERT_NE(announced, host.runLog.end()) << host.runLogText();
    EXPECT_EQ(announced->colour, LogColour::Black);
    EXPECT_EQ(host.runLogText().find("Examining"),
              host.runLogText().find(announcement) + announcement.size());

    // Without scripts: the same run, each script logged as not run.
    platform::removeItem(at("Demo3.app"));
    writeFileWithFork(demo1 + "/Contents/version", "v1\n");
    PatchSession withoutScripts(host, resources);
    withoutScripts.setScriptsDisabled(true);
    EXPECT_EQ(withoutScripts.run(demo1), RunOutcome::Success);
    EXPECT_FALSE(platform::exists(log));
    const std::string text = host.runLogText();
    for (const char* name : {"p1-before.lua", "b.lua", "p3-after.lua", "a.lua"}) {
        const std::size_t notRun = text.find(std::string("Script ") + name + " was not run\n");
        EXPECT_NE(notRun, std::string::npos) << text;
        EXPECT_GT(notRun, text.find(announcement)) << text;
    }

    // A target no patch applies to reaches no script.
    writeFileWithFork(at("Other.app/Contents/version"), "v0\n");
    PatchSession session(host, resources);
    session.setScriptChildForTests({KORVUN_BINARY_DIR "/src/korvun-script"});
    EXPECT_EQ(session.run(at("Other.app")), RunOutcome::NoPatchApplies);
    EXPECT_FALSE(platform::exists(at("Other.app/scripts.log")));
    EXPECT_EQ(host.runLogText().find("This package runs scripts"), std::string::npos);
}

struct SkipCase {
    const char* name;
    Answer answer;
    RunOutcome outcome;
    std::string version; ///< Contents/version afterwards
    int showLogs;
    std::string status;
};

class SkipAlert : public Driver, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipAlert, Answers) {
    const auto& c = GetParam();
    const std::string app = makeApp(scratch.path(), "v1\n");
    auto& patch = versionPatch(1, "v1\n", "v2\n", "Demo.app");
    // Examined where nothing lies: a mismatch, though the creation itself checks nothing.
    patch.addFile(stringDictionary(
        {{"type", "Create"}, {"newPath", "/Contents/New"}, {"SHA1", sha1Text("x")}}));
    patch.createPayload("/Contents/New", "new\n");
    versionPatch(2, "v2\n", "v3\n", "Demo.app"); // must not follow a run with skipped files
    host.answer(QuestionId::FilesDiffer, c.answer);

    EXPECT_EQ(runOn(app), c.outcome);
    ASSERT_EQ(host.alerts.size(), 1u);
    const auto& alert = host.alerts[0];
    EXPECT_EQ(alert.kind, AlertKind::Critical);
    EXPECT_EQ(alert.message, "Some of the files won't be patched !");
    EXPECT_EQ(alert.defaultButton, "Cancel");
    EXPECT_EQ(alert.alternateButton, "Continue (skip some files)");
    EXPECT_EQ(alert.otherButton, "See Logs");
    EXPECT_EQ(contents(app + "/Contents/version"), c.version);
    EXPECT_EQ(host.showLogsCount, c.showLogs);
    EXPECT_EQ(host.statusText, c.status);
    EXPECT_FALSE(host.logsButtonHidden);
    EXPECT_TRUE(host.progressHidden);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkipAlert,
    ::testing::Values(SkipCase{"Cancel", Answer::Default, RunOutcome::Cancelled, "v1\n", 0, ""},
                      SkipCase{"SeeLogs", Answer::Other, RunOutcome::LogsShown, "v1\n", 1, ""},
                      SkipCase{"Continue", Answer::Alternate, RunOutcome::SkippedFiles, "v2\n", 0,
                               "Demo.app has been patched (but 0 files were skipped)"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Driver, TheFrontEndSeesEachStepInOrder) {
    const std::string app = makeApp(scratch.path(), "v1\n");
    auto& patch = package.patch(1).fingerprint("Contents/version", md5Hex("v1\n"));
    patch.nameOfApp("Demo.app");
    patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                    {"originalPath", "/Contents/version"},
                                    {"newPath", "/Contents/version"},
                                    {"SHA1", sha1Text("v0\n")}}));
    host.answer(QuestionId::FilesDiffer, Answer::Default);

    EXPECT_EQ(runOn(app), RunOutcome::Cancelled);
    EXPECT_EQ(host.calls, (std::vector<std::string>{
                              "log: cleared",
                              "progress: shown",
                              "progress: 0.010000",
                              "progress: shown",
                              "status: ",
                              "symbol: blank",
                              "log: Package not signed\n",
                              "progress: shown",
                              "progress: 50.000000",
                              "log: Examining File : /Contents/version  -> SHA1 Error\n",
                              "progress: hidden",
                              "logs button: shown",
                              "alert: Some of the files won't be patched ! -> default",
                          }));
}

TEST_F(Driver, ContinuingStartsAFreshLogOfTheExecution) {
    const std::string app = makeApp(scratch.path(), "v1\n");
    writeFileWithFork(app + "/Contents/Other", "other\n");
    auto& patch = versionPatch(1, "v1\n", "v2\n", "Demo.app");
    patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                    {"originalPath", "/Contents/Other"},
                                    {"newPath", "/Contents/Other"},
                                    {"SHA1", sha1Text("not other\n")}}));
    patch.dataDiff("/Contents/Other", "other\n", "patched\n");
    host.answer(QuestionId::FilesDiffer, Answer::Alternate);

    EXPECT_EQ(runOn(app), RunOutcome::SkippedFiles);
    EXPECT_EQ(host.runLog,
              (std::vector<RecordedLogLine>{
                  {"Package not signed\n", LogColour::None},
                  {"Data of file : " + app + "/Contents/version -> patched\n", LogColour::Black},
                  {"Data of file : " + app + "/Contents/Other can't be patched\n", LogColour::Red},
              }));
    EXPECT_EQ(contents(app + "/Contents/Other"), "other\n");
    EXPECT_EQ(host.statusText, "Demo.app has been patched (but 1 files were skipped)");
    EXPECT_EQ(host.statusColour, StatusColour::Red);
    EXPECT_EQ(host.dropSymbol, DropSymbol::Blank);
}

TEST_F(Driver, TrailingSlashIsTheTargetItself) {
    const std::string app = makeApp(scratch.path(), "v1\n");
    versionPatch(1, "v1\n", "v2\n", "Demo.app");
    EXPECT_EQ(runOn(app + "/"), RunOutcome::Success);
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_EQ(contents(app + "/Contents/version"), "v2\n");
    EXPECT_EQ(host.statusText, "Demo.app has been successfully patched");
}

class NameOfTheTarget : public Driver, public ::testing::WithParamInterface<const char*> {};

// The patched name may spell the target itself another way: it is not offered for overwriting.
TEST_P(NameOfTheTarget, IsNotAskedAbout) {
    const std::string app = makeApp(scratch.path(), "v1\n");
    versionPatch(1, "v1\n", "v2\n", GetParam());
    host.setUnscriptedAnswer(Answer::Alternate); // "Overwrite", were it asked
    EXPECT_EQ(runOn(app), RunOutcome::Success);
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_EQ(contents(app + "/Contents/version"), "v2\n");
}

INSTANTIATE_TEST_SUITE_P(Spellings, NameOfTheTarget,
                         ::testing::Values("Demo.app", "./Demo.app", "Demo.app/."));

struct OverwriteCase {
    const char* name;
    Answer answer;
    RunOutcome outcome;
    bool existingKept;
};

class OverwriteQuestion : public Driver, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(OverwriteQuestion, Answers) {
    const auto& c = GetParam();
    const std::string app = makeApp(scratch.path(), "v1\n");
    writeFileWithFork(at("Demo2.app/Contents/keep"), "someone else's\n");
    versionPatch(1, "v1\n", "v2\n", "Demo2.app");
    host.answer(QuestionId::ReplaceExistingItem, c.answer);

    EXPECT_EQ(runOn(app), c.outcome);
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].message, "Do you want to overwrite it ?\n" + at("Demo2.app"));
    EXPECT_EQ(host.alerts[0].defaultButton, "Cancel");
    EXPECT_EQ(host.alerts[0].alternateButton, "Overwrite");
    EXPECT_EQ(platform::exists(at("Demo2.app/Contents/keep")), c.existingKept);
    if (c.existingKept) {
        EXPECT_EQ(contents(app + "/Contents/version"), "v1\n");
        EXPECT_EQ(host.statusText, "Nothing has been patched");
        EXPECT_EQ(host.statusColour, StatusColour::Red);
        EXPECT_EQ(host.runLogText(), "Package not signed\n");
    } else {
        EXPECT_EQ(contents(at("Demo2.app/Contents/version")), "v2\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverwriteQuestion,
    ::testing::Values(OverwriteCase{"Cancel", Answer::Default, RunOutcome::NothingPatched, true},
                      OverwriteCase{"Overwrite", Answer::Alternate, RunOutcome::Success, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Driver, ExaminationAlonePointsOutTheExistingItemWithoutAsking) {
    const std::string app = makeApp(scratch.path(), "v1\n");
    writeFileWithFork(at("Demo2.app/Contents/keep"), "someone else's\n");
    versionPatch(1, "v1\n", "v2\n", "Demo2.app");
    ASSERT_TRUE(package.write());
    PatchSession session(host, resources);
    const auto report = session.examine(app);
    EXPECT_TRUE(report.allAsExpected);
    EXPECT_EQ(report.existingItem, at("Demo2.app"));
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_TRUE(platform::exists(at("Demo2.app/Contents/keep")));
    EXPECT_EQ(contents(app + "/Contents/version"), "v1\n");
}

} // namespace
} // namespace korvun::testsupport

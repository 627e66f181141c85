// korvun-cli build and lint, run in-process on the demo's two ends.
#include "cli/Cli.h"
#include "cli/CliAuthoring.h"
#include "support/CliFolderTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace korvun::cli {
namespace {
namespace fs = std::filesystem;

// Runs the build and lint commands through the fixture's run() and checks their exit status and
// printed text. Tests that need a fresh package call buildDemo() first, because lint and apply
// then read what it wrote under out(). The demo folder is only read; output, copies and deletions
// stay under folder_.
const fs::path kDemo = fs::path(KORVUN_SOURCE_DIR) / "examples/demo";

using Result = testsupport::CliResult;

class CliAuthoringTest : public testsupport::CliFolderTest {
  protected:
    std::string out() const { return (folder_ / "Resources").string(); }
    Result buildDemo(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"build",
                                      "--from",
                                      (kDemo / "Demo.app").string(),
                                      "--to",
                                      (kDemo / "Expected/Demo.app").string(),
                                      "--resources",
                                      out()};
        // Extra options follow the fixed ones, so a call with no argument gives a plain build of
        // the same two apps.
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
};

TEST_F(CliAuthoringTest, BuildWritesAProvenPatchThatApplyUses) {
    Result built = buildDemo({"--title", "Demo Updater", "--compress"});
    // A fatal check, since lint and apply below need the package this build writes.
    ASSERT_EQ(built.status, kExitSuccess) << built.err;
    EXPECT_NE(built.out.find("  deleted  /Contents/Resources/Old Notes.txt\n"), std::string::npos)
        << built.out;
    EXPECT_NE(built.out.find("Patch 1 written to " + out() + "/Patch1: "), std::string::npos);
    EXPECT_NE(built.out.find("Identified by Contents/Info.plist "), std::string::npos);
    EXPECT_NE(built.out.find("Proven: the patch run brings a copy of the old version to the new "
                             "one\n"),
              std::string::npos);

    Result lint = run({"lint", "--resources", out()});
    EXPECT_EQ(lint.status, kExitSuccess) << lint.out;
    EXPECT_NE(lint.out.find(": 1 patch, "), std::string::npos) << lint.out;

    // Apply updates the app it is given, so it gets a copy and the demo stays at the old version
    // for the other tests.
    fs::copy(kDemo / "Demo.app", folder_ / "Demo.app", fs::copy_options::recursive);
    Result applied = run({"apply", "--resources", out(), (folder_ / "Demo.app").string()});
    EXPECT_EQ(applied.status, kExitSuccess) << applied.out << applied.err;
}

TEST_F(CliAuthoringTest, LintListsTheScriptsARunStarts) {
    // Lints the package kept with the demo, so this test does not depend on a build.
    Result lint = run({"lint", "--resources", (kDemo / "Resources").string()});
    EXPECT_EQ(lint.status, kExitSuccess) << lint.out;
    EXPECT_NE(lint.out.find("Scripts/Finish.lua: runs after patching\n"), std::string::npos)
        << lint.out;
}

TEST_F(CliAuthoringTest, BuildErrorsAndUsage) {
    struct Row {
        std::vector<std::string> args;
        int status;
        // A fragment to find in the error output, not the whole message.
        std::string err;
    };
    const std::string app = (kDemo / "Demo.app").string();
    // Rows that pass the same app as old and new also show the order of checks: with a stray
    // operand the result is kExitUsage, and with good arguments the build starts and ends in
    // kExitBuildFailed because no file differs.
    const std::vector<Row> rows{
        {{"build", "--from", app, "--resources", out()}, kExitUsage, "build needs --to"},
        {{"build", "--from", app, "--to", app, "--resources", out(), "--script", "during:x"},
         kExitUsage,
         "--script during:x: give before:FILE or after:FILE"},
        {{"build", "--from", app, "--to", app, "--resources", out(), "--patch", "0"},
         kExitUsage,
         "--patch 0: give a patch number from 1"},
        {{"build", "--from", app, "--to", app, "--resources", out(), "extra"},
         kExitUsage,
         "build takes no operand"},
        {{"build", "--from", app, "--to", app, "--resources", out()},
         kExitBuildFailed,
         "cannot build the patch: no file of " + app},
        {{"build", "--from", app, "--to", (folder_ / "none").string(), "--resources", out()},
         kExitBuildFailed,
         (folder_ / "none").string() + ": No such file or directory"},
        {{"build", "--from", app, "--to", app, "--resources", out(), "--no-delta=1"},
         kExitUsage,
         "option --no-delta takes no value"},
        {{"lint"}, kExitUsage, "lint needs --resources DIR"},
    };
    for (const Row& row : rows) {
        Result result = run(row.args);
        // Prints the expected fragment on a mismatch to tell which row failed; the loop still goes
        // on to the next one.
        EXPECT_EQ(result.status, row.status) << row.err;
        EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
    }
    // One check after the loop covers every row, as they all name the same output folder.
    EXPECT_FALSE(fs::exists(folder_ / "Resources/main.plist"));
}

TEST_F(CliAuthoringTest, LintExitStatusTellsACleanPackage) {
    // Nothing has been built yet, so main.plist is absent and lint reports an unreadable package,
    // a different status from one with findings.
    Result missing = run({"lint", "--resources", out()});
    EXPECT_EQ(missing.status, kExitPackageUnreadable);
    EXPECT_EQ(missing.out,
              "main.plist: missing or not a property list whose root is a dictionary\n");

    ASSERT_EQ(buildDemo().status, kExitSuccess);
    // Takes away one part but leaves main.plist, so lint can read the package and gets as far as
    // listing problems.
    fs::remove(folder_ / "Resources/Patch1/SharedDelta");
    Result broken = run({"lint", "--resources", out()});
    EXPECT_EQ(broken.status, kExitLintFindings);
    // The text runs across the line break, so the total must directly follow this finding: one
    // missing shared delta counts as 1 problem, however many entries it affects.
    EXPECT_NE(broken.out.find(": no shared delta at Patch1/SharedDelta: every entry that names a "
                              "part is skipped\n1 problem in "),
              std::string::npos)
        << broken.out;
}

TEST_F(CliAuthoringTest, HelpNamesTheCommands) {
    EXPECT_NE(run({"--help"}).out.find("korvun-cli build    --from OLD --to NEW --resources OUT"),
              std::string::npos);
    // Compares the whole output with the help functions, so a change of wording there needs no
    // edit here.
    EXPECT_EQ(run({"build", "--help"}).out, buildHelpText());
    EXPECT_EQ(run({"lint", "--help"}).out, lintHelpText());
}

} // namespace
} // namespace korvun::cli

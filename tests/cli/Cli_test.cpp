// korvun-cli run in-process on copies of the demo application, with the demo package.
#include "cli/Cli.h"
#include "support/CliFolderTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace korvun::cli {
namespace {
namespace fs = std::filesystem;

const fs::path kDemo = fs::path(KORVUN_SOURCE_DIR) / "examples/demo";

std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string lastLine(const std::string& text) {
    std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

using Result = testsupport::CliResult;

class CliTest : public testsupport::CliFolderTest {
  protected:
    void SetUp() override {
        CliFolderTest::SetUp();
        copyDemoApp("Demo.app");
    }

    fs::path copyDemoApp(const std::string& name) {
        fs::copy(kDemo / "Demo.app", folder_ / name, fs::copy_options::recursive);
        return folder_ / name;
    }
    std::string app() const { return (folder_ / "Demo.app").string(); }
    std::string resources() const { return (kDemo / "Resources").string(); }
};

TEST_F(CliTest, IdentifyPrintsTheNumberOfThePatchThatApplies) {
    Result first = run({"identify", "--resources", resources(), app()});
    EXPECT_EQ(first.status, kExitSuccess) << first.err;
    EXPECT_EQ(first.out, "1\n");

    Result none = run({"identify", "--resources", resources(), (kDemo / "Expected/Demo.app")});
    EXPECT_EQ(none.status, kExitNothingPatched);
    EXPECT_EQ(none.out, "0\n");
}

TEST_F(CliTest, ExamineReportsEachFileAndChangesNothing) {
    Result clean = run({"examine", "--resources", resources(), app()});
    EXPECT_EQ(clean.status, kExitSuccess) << clean.err;
    EXPECT_NE(clean.out.find("Examining File : /Contents/Info.plist  -> OK\n"), std::string::npos);
    EXPECT_EQ(lastLine(clean.out), "Patch 1: every file is as expected");

    std::ofstream(folder_ / "Demo.app/Contents/Resources/Welcome.txt") << "changed\n";
    Result changed = run({"examine", "--resources", resources(), app()});
    EXPECT_EQ(changed.status, kExitSkippedFiles);
    EXPECT_NE(changed.out.find("Examining File : /Contents/Resources/Welcome.txt  -> SHA1 Error\n"),
              std::string::npos);
    EXPECT_EQ(lastLine(changed.out), "Patch 1: some files are not as expected");
    EXPECT_EQ(readText(folder_ / "Demo.app/Contents/Info.plist"),
              readText(kDemo / "Demo.app/Contents/Info.plist"));
}

TEST_F(CliTest, ApplyRunsTheWholeChainAndSavesTheLog) {
    std::string log = (folder_ / "Logs.rtf").string();
    Result result = run({"apply", "--resources", resources(), "--log", log, app()});
    EXPECT_EQ(result.status, kExitSuccess) << result.out << result.err;
    EXPECT_EQ(lastLine(result.out), "Demo.app has been successfully patched");
    EXPECT_NE(result.out.find("File  : " + app() +
                              "/Contents/Resources/Old Notes.txt has been "
                              "deleted\n"),
              std::string::npos);
    EXPECT_EQ(readText(folder_ / "Demo.app/Contents/Info.plist"),
              readText(kDemo / "Expected/Demo.app/Contents/Info.plist"));
    EXPECT_TRUE(fs::exists(folder_ / "Demo Read Me.txt"));
    EXPECT_EQ(readText(log).rfind("{\\rtf1", 0), 0u);
}

TEST_F(CliTest, UnattendedApplyStopsAtAMismatchUnlessToldToContinue) {
    std::ofstream(folder_ / "Demo.app/Contents/Resources/Welcome.txt") << "changed\n";
    Result stopped = run({"apply", "--resources", resources(), app()});
    EXPECT_EQ(stopped.status, kExitNothingPatched);
    EXPECT_NE(stopped.err.find("korvun-cli: alert: Some of the files won't be patched !\n"
                               "korvun-cli: answer: Cancel (--continue answers \"Continue (skip "
                               "some files)\")\n"),
              std::string::npos)
        << stopped.err;
    EXPECT_EQ(readText(folder_ / "Demo.app/Contents/Info.plist"),
              readText(kDemo / "Demo.app/Contents/Info.plist"));

    // The file is a part of the patch's shared delta: it is skipped alone.
    Result continued = run({"apply", "--continue", "--resources", resources(), app()});
    EXPECT_EQ(continued.status, kExitSkippedFiles) << continued.out << continued.err;
    EXPECT_EQ(lastLine(continued.out), "Demo.app has been patched (but 1 files were skipped)");
    EXPECT_NE(continued.out.find("Data of file : " + app() + "/Contents/MacOS/Demo -> patched\n"),
              std::string::npos)
        << continued.out;
}

TEST_F(CliTest, AnExistingItemOfThePatchedNameIsReplacedOnlyWithOverwrite) {
    std::string copy = copyDemoApp("Demo copy.app").string();
    std::ofstream(folder_ / "Demo.app/Keep") << "mine\n";

    Result examined = run({"examine", "--resources", resources(), copy});
    EXPECT_NE(examined.out.find("An item already bears the patched name, apply would ask to "
                                "overwrite it: " +
                                app() + "\n"),
              std::string::npos)
        << examined.out;
    EXPECT_TRUE(fs::exists(folder_ / "Demo.app/Keep"));

    Result declined = run({"apply", "--resources", resources(), copy});
    EXPECT_EQ(declined.status, kExitNothingPatched);
    EXPECT_EQ(lastLine(declined.out), "Nothing has been patched");
    EXPECT_TRUE(fs::exists(folder_ / "Demo.app/Keep"));

    Result replaced = run({"apply", "--overwrite", "--resources", resources(), copy});
    EXPECT_EQ(replaced.status, kExitSuccess) << replaced.out << replaced.err;
    EXPECT_FALSE(fs::exists(folder_ / "Demo.app/Keep"));
    EXPECT_FALSE(fs::exists(copy));
}

TEST_F(CliTest, FlagsAnswerByTheQuestionWhateverTheLabelsSay) {
    // A package whose translation gives every button the same label: the flags still answer
    // the question they name, and the button they name.
    const fs::path package = folder_ / "Resources";
    fs::copy(kDemo / "Resources", package, fs::copy_options::recursive);
    fs::create_directories(package / "English.lproj");
    std::ofstream(package / "English.lproj/Localizable.strings")
        << "\"Cancel\" = \"D'accord\";\n"
           "\"Continue (skip some files)\" = \"D'accord\";\n"
           "\"Overwrite\" = \"D'accord\";\n"
           "\"Change Permissions\" = \"D'accord\";\n";
    std::ofstream(folder_ / "Demo.app/Contents/Resources/Welcome.txt") << "changed\n";

    Result declined = run({"apply", "--resources", package.string(), app()});
    EXPECT_EQ(declined.status, kExitNothingPatched) << declined.out << declined.err;
    Result continued = run({"apply", "--continue", "--resources", package.string(), app()});
    EXPECT_EQ(continued.status, kExitSkippedFiles) << continued.out << continued.err;

    std::string copy = copyDemoApp("Demo copy.app").string();
    Result replaced = run({"apply", "--overwrite", "--resources", package.string(), copy});
    EXPECT_EQ(replaced.status, kExitSuccess) << replaced.out << replaced.err;
}

TEST_F(CliTest, ErrorsNameThePathAndTheReason) {
    std::string missingApp = (folder_ / "Missing.app").string();
    std::string garbage = (folder_ / "Garbage").string();
    fs::create_directories(garbage);
    std::ofstream(garbage + "/main.plist") << "not a property list";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"apply", "--resources", resources(), missingApp},
         kExitNothingPatched,
         "korvun-cli: " + missingApp + ": No such file or directory\n"},
        {{"identify", "--resources", (folder_ / "None").string(), app()},
         kExitPackageUnreadable,
         "korvun-cli: cannot read the patch package: " + (folder_ / "None").string() +
             ": No such file or directory\n"},
        {{"examine", "--resources", garbage, app()},
         kExitPackageUnreadable,
         "korvun-cli: cannot read the patch package: " + garbage +
             "/main.plist: not a property list whose root is a dictionary\n"},
        {{"apply", "--resources", resources(), "--log", (folder_ / "no/such/Logs.rtf").string(),
          app()},
         kExitNothingPatched,
         "korvun-cli: cannot save the run log: " + (folder_ / "no/such").string() +
             ": No such file or directory\n"},
        {{"apply"},
         kExitUsage,
         "korvun-cli: no TARGET given\nTry 'korvun-cli --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        Result result = run(c.args);
        EXPECT_EQ(result.status, c.status) << c.err;
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_EQ(readText(folder_ / "Demo.app/Contents/Info.plist"),
              readText(kDemo / "Demo.app/Contents/Info.plist"));
}

TEST_F(CliTest, HelpAndVersion) {
    Result help = run({"--help"});
    EXPECT_EQ(help.status, kExitSuccess);
    EXPECT_EQ(help.out.rfind("Usage: korvun-cli apply", 0), 0u);
    Result version = run({"apply", "--version"});
    EXPECT_EQ(version.status, kExitSuccess);
    EXPECT_EQ(version.out.rfind("korvun-cli ", 0), 0u);
}

} // namespace
} // namespace korvun::cli

#include "cli/CliOptions.h"

#include <gtest/gtest.h>

namespace korvun::cli {
namespace {

using Args = std::vector<std::string>;

TEST(CliOptions, ParsesEveryOptionOfApply) {
    ParseResult parsed =
        parseCommandLine({"apply", "--resources", "/pkg", "--continue", "--overwrite", "--repair",
                          "--log=/tmp/l.rtf", "--no-scripts", "Demo.app"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    const CliOptions& options = *parsed.options;
    EXPECT_EQ(options.command, Command::Apply);
    EXPECT_EQ(options.resources, "/pkg");
    EXPECT_TRUE(options.answerContinue);
    EXPECT_TRUE(options.answerOverwrite);
    EXPECT_TRUE(options.answerRepair);
    EXPECT_EQ(options.logFile, "/tmp/l.rtf");
    EXPECT_TRUE(options.noScripts);
    EXPECT_EQ(options.target, "Demo.app");
}

TEST(CliOptions, TargetMayComeFirstAndDashesEndOptions) {
    ParseResult parsed = parseCommandLine({"identify", "Demo.app", "--resources=/pkg"});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->target, "Demo.app");
    EXPECT_EQ(parsed.options->resources, "/pkg");

    parsed = parseCommandLine({"examine", "--", "--odd name"});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->target, "--odd name");
}

TEST(CliOptions, HelpAndVersionWinOverEverythingElse) {
    EXPECT_EQ(parseCommandLine({"--help"}).options->command, Command::Help);
    EXPECT_EQ(parseCommandLine({"apply", "--bogus", "-h"}).options->command, Command::Help);
    EXPECT_EQ(parseCommandLine({"--version"}).options->command, Command::Version);
    ParseResult afterDashes = parseCommandLine({"apply", "--", "--help"});
    ASSERT_TRUE(afterDashes.options);
    EXPECT_EQ(afterDashes.options->target, "--help");
}

TEST(CliOptions, RejectsUnusableCommandLines) {
    struct Case {
        Args args;
        std::string error;
    };
    const Case cases[] = {
        {{}, "no command given"},
        {{"patch", "X"}, "unknown command 'patch'"},
        {{"apply"}, "no TARGET given"},
        {{"apply", "A", "B"}, "one TARGET only, but also given 'B'"},
        {{"apply", ""}, "TARGET is empty"},
        {{"apply", "--resources"}, "option --resources needs a value"},
        {{"apply", "--resources=", "A"}, "option --resources needs a value"},
        {{"apply", "--continue=yes", "A"}, "option --continue takes no value"},
        {{"apply", "--force", "A"}, "unknown option '--force'"},
        {{"identify", "--continue", "A"}, "option --continue is only for apply"},
        {{"examine", "--log", "x.rtf", "A"}, "option --log is only for apply"},
        {{"identify", "--no-scripts", "A"}, "option --no-scripts is only for apply"},
    };
    for (const Case& c : cases) {
        ParseResult parsed = parseCommandLine(c.args);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.error, c.error);
    }
}

} // namespace
} // namespace korvun::cli

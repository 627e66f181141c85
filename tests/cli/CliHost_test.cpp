#include "cli/CliHost.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvun::cli {
namespace {

struct Streams {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    explicit Streams(std::string input = "") : in(std::move(input)) {}
};

const char* const kSkipTitle = "Some of the files won't be patched !";

int askSkip(CliHost& host) {
    return host.alert(AlertKind::Critical, kSkipTitle, kSkipTitle, "Cancel",
                      "Continue (skip some files)", "See Logs");
}

TEST(CliHost, UnattendedAlertsTakeCancelUnlessAFlagAnswers) {
    struct Case {
        AlertAnswers answers;
        std::string defaultButton, alternateButton;
        int expected;
    };
    const Case cases[] = {
        {{}, "Cancel", "Overwrite", kAlertDefault},
        {{.overwrite = true}, "Cancel", "Overwrite", kAlertAlternate},
        {{.continueSkipping = true}, "Cancel", "Overwrite", kAlertDefault},
        {{}, "Change Permissions", "Cancel", kAlertAlternate},
        {{.repair = true}, "Change Permissions", "Cancel", kAlertDefault},
        {{.repair = true}, "OK", "", kAlertDefault},
    };
    for (const Case& c : cases) {
        Streams streams;
        CliHost host(streams.in, streams.out, streams.err, {}, c.answers);
        EXPECT_EQ(host.alert(AlertKind::Informational, "Title", "Message", c.defaultButton,
                             c.alternateButton, ""),
                  c.expected)
            << c.defaultButton << " / " << c.alternateButton;
        EXPECT_TRUE(streams.out.str().empty());
    }
}

TEST(CliHost, UnattendedAlertSaysWhatItAnsweredAndWhichFlagWouldDiffer) {
    Streams streams;
    CliHost host(streams.in, streams.out, streams.err, {});
    EXPECT_EQ(askSkip(host), kAlertDefault);
    EXPECT_EQ(streams.err.str(),
              "korvun-cli: alert: Some of the files won't be patched !\n"
              "korvun-cli: answer: Cancel (--continue answers \"Continue (skip some files)\")\n");

    Streams overwrite;
    CliHost answering(overwrite.in, overwrite.out, overwrite.err, {}, {.overwrite = true});
    answering.alert(AlertKind::Informational, "There is already a file", "Overwrite it ?", "Cancel",
                    "Overwrite", "");
    EXPECT_EQ(overwrite.err.str(), "korvun-cli: alert: There is already a file\n"
                                   "korvun-cli: Overwrite it ?\n"
                                   "korvun-cli: answer: Overwrite\n");
}

TEST(CliHost, TerminalPromptNumbersTheButtonsAndAsksAgainOnNonsense) {
    Streams streams("x\n9\n 2 \n");
    CliHost host(streams.in, streams.out, streams.err, {.input = true, .error = true});
    EXPECT_EQ(askSkip(host), kAlertAlternate);
    const std::string err = streams.err.str();
    EXPECT_NE(err.find("  1) Cancel\n  2) Continue (skip some files)\n  3) See Logs\n"),
              std::string::npos);
    EXPECT_EQ(err.find(kSkipTitle), err.rfind(kSkipTitle)) << "an equal message is not repeated";
    std::size_t prompts = 0;
    for (auto at = err.find("Choose 1-3 [1]: "); at != std::string::npos;
         at = err.find("Choose 1-3 [1]: ", at + 1))
        ++prompts;
    EXPECT_EQ(prompts, 3u) << "asked again after each answer that names no button";

    Streams enter("\n");
    CliHost defaults(enter.in, enter.out, enter.err, {.input = true, .error = true});
    EXPECT_EQ(askSkip(defaults), kAlertDefault);
}

TEST(CliHost, TerminalPromptAtEndOfInputTakesTheUnattendedAnswer) {
    Streams streams("");
    CliHost host(streams.in, streams.out, streams.err, {.input = true, .error = true},
                 {.continueSkipping = true});
    EXPECT_EQ(askSkip(host), kAlertAlternate);
    EXPECT_NE(streams.err.str().find("korvun-cli: answer: Continue (skip some files)"),
              std::string::npos);
}

TEST(CliHost, ColoursOnlyWhenAskedAndKeepsLinesWhole) {
    Streams plain;
    CliHost host(plain.in, plain.out, plain.err, {});
    host.appendRunLog("Data of file : /a can't be patched\n", LogColour::Red);
    host.appendRunLog("no line end", LogColour::Black);
    host.printStatusLine("Demo.app has been successfully patched", StatusColour::Green);
    EXPECT_EQ(plain.out.str(), "Data of file : /a can't be patched\nno line end\n"
                               "Demo.app has been successfully patched\n");

    Streams coloured;
    CliHost colourHost(coloured.in, coloured.out, coloured.err, {.output = true, .colour = true});
    colourHost.appendRunLog("bad\n", LogColour::Red);
    colourHost.appendRunLog("good\n", LogColour::Black);
    colourHost.printStatusLine("done", StatusColour::Green);
    EXPECT_EQ(coloured.out.str(), "\033[31mbad\033[0m\ngood\n\033[32mdone\033[0m\n");
}

TEST(CliHost, ProgressBarOnlyOnATerminalAndErasedAroundOutput) {
    Streams quiet;
    CliHost host(quiet.in, quiet.out, quiet.err, {});
    host.setProgressHidden(false);
    host.setProgressValue(50);
    host.appendRunLog("line\n", LogColour::Black);
    host.endProgress();
    EXPECT_EQ(quiet.err.str(), "");

    Streams terminal;
    CliHost bar(terminal.in, terminal.out, terminal.err, {.error = true});
    bar.setProgressHidden(false);
    bar.setProgressValue(50);
    bar.appendRunLog("line\n", LogColour::Black);
    bar.endProgress();
    const std::string err = terminal.err.str();
    EXPECT_NE(err.find("[" + std::string(20, '#') + std::string(20, '.') + "] 50%"),
              std::string::npos);
    EXPECT_EQ(err.substr(err.size() - 4), "\r\033[K") << "the bar is erased at the end";
    EXPECT_EQ(terminal.out.str(), "line\n");
}

} // namespace
} // namespace korvun::cli

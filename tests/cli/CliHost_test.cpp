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

Question skipQuestion(std::string cancel = "Cancel",
                      std::string skip = "Continue (skip some files)") {
    return {QuestionId::FilesDiffer,
            AlertKind::Critical,
            kSkipTitle,
            kSkipTitle,
            cancel,
            skip,
            "See Logs",
            Answer::Default};
}
Question overwriteQuestion(std::string cancel = "Cancel", std::string overwrite = "Overwrite") {
    return {QuestionId::ReplaceExistingItem,
            AlertKind::Informational,
            "There is already a file",
            "Overwrite it ?",
            cancel,
            overwrite,
            "",
            Answer::Default};
}
Question repairQuestion(std::string repair = "Change Permissions", std::string cancel = "Cancel") {
    return {QuestionId::RepairPermissions,
            AlertKind::Informational,
            "Title",
            "/a",
            repair,
            cancel,
            "",
            Answer::Alternate};
}

Answer askSkip(CliHost& host) {
    return host.ask(skipQuestion());
}

TEST(CliHost, UnattendedQuestionsDeclineUnlessTheirFlagAnswers) {
    // The flags answer by the question's identity: labels that a package translates or
    // repeats change nothing.
    struct Case {
        AlertAnswers answers;
        Question question;
        Answer expected;
    };
    const Case cases[] = {
        {{}, overwriteQuestion(), Answer::Default},
        {{.overwrite = true}, overwriteQuestion(), Answer::Alternate},
        {{.overwrite = true}, overwriteQuestion("Annuler", "Écraser"), Answer::Alternate},
        {{.overwrite = true}, overwriteQuestion("Overwrite", "Overwrite"), Answer::Alternate},
        {{.continueSkipping = true}, overwriteQuestion(), Answer::Default},
        {{.continueSkipping = true}, skipQuestion("Annuler", "Continuer"), Answer::Alternate},
        {{.overwrite = true, .repair = true}, skipQuestion(), Answer::Default},
        {{}, repairQuestion(), Answer::Alternate},
        {{.repair = true}, repairQuestion(), Answer::Default},
        {{.repair = true}, repairQuestion("Cancel", "Change Permissions"), Answer::Default},
        {{.repair = true},
         {QuestionId::TargetRefused, AlertKind::Informational, "T", "T", "OK", "", "",
          Answer::Default},
         Answer::Default},
    };
    for (const Case& c : cases) {
        Streams streams;
        CliHost host(streams.in, streams.out, streams.err, {}, c.answers);
        EXPECT_EQ(host.ask(c.question), c.expected)
            << c.question.defaultButton << " / " << c.question.alternateButton;
        EXPECT_TRUE(streams.out.str().empty());
    }
}

TEST(CliHost, UnattendedAlertSaysWhatItAnsweredAndWhichFlagWouldDiffer) {
    Streams streams;
    CliHost host(streams.in, streams.out, streams.err, {});
    EXPECT_EQ(askSkip(host), Answer::Default);
    EXPECT_EQ(streams.err.str(),
              "korvun-cli: alert: Some of the files won't be patched !\n"
              "korvun-cli: answer: Cancel (--continue answers \"Continue (skip some files)\")\n");

    Streams overwrite;
    CliHost answering(overwrite.in, overwrite.out, overwrite.err, {}, {.overwrite = true});
    answering.ask(overwriteQuestion());
    EXPECT_EQ(overwrite.err.str(), "korvun-cli: alert: There is already a file\n"
                                   "korvun-cli: Overwrite it ?\n"
                                   "korvun-cli: answer: Overwrite\n");
}

TEST(CliHost, TerminalPromptNumbersTheButtonsAndAsksAgainOnNonsense) {
    Streams streams("x\n9\n 2 \n");
    CliHost host(streams.in, streams.out, streams.err, {.input = true, .error = true});
    EXPECT_EQ(askSkip(host), Answer::Alternate);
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
    EXPECT_EQ(askSkip(defaults), Answer::Default);
}

TEST(CliHost, TerminalPromptAtEndOfInputTakesTheUnattendedAnswer) {
    Streams streams("");
    CliHost host(streams.in, streams.out, streams.err, {.input = true, .error = true},
                 {.continueSkipping = true});
    EXPECT_EQ(askSkip(host), Answer::Alternate);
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

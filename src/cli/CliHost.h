#pragma once
// The command line's front end for a patch run: run-log lines go to standard output as they
// are appended, alerts are asked on a terminal or answered by the command's flags, and a
// progress bar is drawn on standard error when that is a terminal.
#include "host/RunHost.h"

#include <functional>

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace korvun::cli {

/// Which of the three streams are terminals, and whether standard output takes colour.
struct Terminals {
    bool input = false;
    bool output = false;
    bool error = false;
    bool colour = false; ///< ANSI colour on standard output
    /// Alerts are asked as prompts only when the user can both see and answer them.
    bool interactive() const { return input && error; }
};

/// The answers that flags give to questions when no one can be asked.
struct AlertAnswers {
    bool continueSkipping = false; ///< --continue: "Continue (skip some files)"
    bool overwrite = false;        ///< --overwrite: "Overwrite"
    bool repair = false;           ///< --repair: "Change Permissions"
};

class JsonEvents;

class CliHost : public RunHost {
  public:
    /// With events (--json), the run's events go to them and every human line to standard
    /// error.
    CliHost(std::istream& in, std::ostream& out, std::ostream& err, Terminals terminals,
            AlertAnswers answers = {}, JsonEvents* events = nullptr);
    ~CliHost() override;

    Answer ask(const Question& question) override;
    void setStatusText(const std::string& text) override;
    void setStatusColour(StatusColour colour) override;
    void setProgressHidden(bool hidden) override;
    void setProgressValue(double value) override;
    void appendRunLog(const std::string& line, LogColour colour) override;
    void note(const RunNote& note) override;

    /// Prints one line on standard output, coloured as the status line when colour is on.
    void printStatusLine(const std::string& text, std::optional<StatusColour> colour);
    /// Removes the progress bar, if one is drawn.
    void endProgress();

    const std::string& statusText() const { return statusText_; }
    std::optional<StatusColour> statusColour() const { return statusColour_; }

  private:
    struct Button {
        std::string text;
        Answer answer;
    };
    Answer askOnTerminal(const Question& question, const std::vector<Button>& buttons);
    Answer answerUnattended(const Question& question, const std::vector<Button>& buttons);
    void drawProgress();
    void eraseProgress();
    void writeOut(const std::string& text);

    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
    Terminals terminals_;
    AlertAnswers answers_;
    /// Why the last question got its answer: "terminal", "flag" (and which) or "declined".
    struct AnsweredBy {
        std::string why;
        std::string option;
    } answeredBy_;
    JsonEvents* events_;
    std::ostream& human_; ///< where the run log and the status go: out_, or err_ with events
    std::string statusText_;
    std::optional<StatusColour> statusColour_;
    bool progressShown_ = false;
    bool progressDrawn_ = false;
    int progressPercent_ = 0;
};

} // namespace korvun::cli

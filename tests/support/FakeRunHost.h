#pragma once
// A front end for tests: records every call the core makes and answers alerts from a script.
#include "host/RunHost.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace korvun::testsupport {

/// A question as it was asked, and the answer the script gave it.
struct RecordedAlert : Question {
    Answer answer = Answer::Default;
};

struct RecordedLogLine {
    std::string text;
    LogColour colour = LogColour::None;
    friend bool operator==(const RecordedLogLine&, const RecordedLogLine&) = default;
};

/// A window-like front end: it has the window's controls too.
class FakeRunHost : public RunHost, public WindowControls {
  public:
    /// The answer to the next question of this identity (answers queue up per identity).
    void answer(QuestionId question, Answer answer);
    /// The answer to the next question that has no answer of its own queued.
    void answerNext(Answer answer);
    /// What a question without a scripted answer gets (default: the default button).
    void setUnscriptedAnswer(Answer answer) { unscripted_ = answer; }

    Answer ask(const Question& question) override;
    WindowControls* windowControls() override { return this; }
    void setStatusText(const std::string& text) override;
    void setStatusColour(StatusColour colour) override;
    void setProgressHidden(bool hidden) override;
    void setProgressValue(double value) override;
    void setLogsButtonHidden(bool hidden) override;
    void setDropSymbol(DropSymbol symbol) override;
    void clearRunLog() override;
    void appendRunLog(const std::string& line, LogColour colour) override;
    void showLogs() override;

    // What the front end shows now.
    std::string statusText;
    StatusColour statusColour = StatusColour::Red;
    bool statusColourSet = false;
    bool progressHidden = true;
    double progressValue = 0;
    bool logsButtonHidden = true;
    DropSymbol dropSymbol = DropSymbol::Blank;
    std::vector<RecordedLogLine> runLog; ///< since the last clearRunLog
    int showLogsCount = 0;
    int clearRunLogCount = 0;

    // What happened, in order.
    std::vector<RecordedAlert> alerts;
    std::vector<double> progressValues;
    /// Every call as one line of text, e.g. "status: Nothing has been patched".
    std::vector<std::string> calls;

    /// The run log as one text.
    std::string runLogText() const;
    /// The titles of the alerts shown, in order.
    std::vector<std::string> alertTitles() const;

  private:
    void record(std::string call);
    std::mutex mutex_;
    std::map<QuestionId, std::deque<Answer>> answersByQuestion_;
    std::deque<Answer> answers_;
    Answer unscripted_ = Answer::Default;
};

} // namespace korvun::testsupport

#pragma once
// A front end for tests: records every call the core makes and answers alerts from a script.
#include "host/RunHost.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace korvun::testsupport {

struct RecordedAlert {
    AlertKind kind = AlertKind::Informational;
    std::string title;
    std::string message;
    std::string defaultButton;
    std::string alternateButton;
    std::string otherButton;
    int answer = kAlertDefault;
};

struct RecordedLogLine {
    std::string text;
    LogColour colour = LogColour::None;
    friend bool operator==(const RecordedLogLine&, const RecordedLogLine&) = default;
};

class FakeRunHost : public RunHost {
  public:
    /// The answer to the next alert whose title is this one (answers queue up per title).
    void answer(const std::string& title, int answer);
    /// The answer to the next alert of any title that has no answer of its own queued.
    void answerNext(int answer);
    /// What an alert without a scripted answer gets (default: the default button).
    void setUnscriptedAnswer(int answer) { unscripted_ = answer; }

    int alert(AlertKind kind, const std::string& title, const std::string& message,
              const std::string& defaultButton, const std::string& alternateButton,
              const std::string& otherButton) override;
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
    std::map<std::string, std::deque<int>> answersByTitle_;
    std::deque<int> answers_;
    int unscripted_ = kAlertDefault;
};

} // namespace korvun::testsupport

#pragma once
// What the core asks of its front end. The core never touches a window: the desktop
// application, the command line and the tests each implement this interface.
#include <string>

namespace korvun {

enum class AlertKind { Informational, Critical };

/// Colours of the status line. Success is the calibrated green (0.28, 0.56, 0.40); black is
/// for the wait message of a permission repair.
enum class StatusColour { Red, Green, Black };

/// Colours of run-log lines: black for success, red for failure, none for the log's default.
enum class LogColour { None, Black, Red };

enum class DropSymbol { Blank, Success };

/// Answers of an alert: the default button, the alternate one, the other one.
inline constexpr int kAlertDefault = 1;
inline constexpr int kAlertAlternate = 0;
inline constexpr int kAlertOther = -1;

class RunHost {
public:
    virtual ~RunHost() = default;

    /// A modal alert. Empty button texts are absent buttons. Answers 1, 0 or -1.
    virtual int alert(AlertKind kind, const std::string& title, const std::string& message,
                      const std::string& defaultButton, const std::string& alternateButton,
                      const std::string& otherButton) = 0;

    /// The status line's text; its colour stays as last set.
    virtual void setStatusText(const std::string& text) = 0;
    virtual void setStatusColour(StatusColour colour) = 0;

    virtual void setProgressHidden(bool hidden) = 0;
    /// 0 to 100.
    virtual void setProgressValue(double value) = 0;

    virtual void setLogsButtonHidden(bool hidden) = 0;
    virtual void setDropSymbol(DropSymbol symbol) = 0;

    /// The run log was emptied (a new run, or an execution with per-file checks).
    virtual void clearRunLog() = 0;
    /// One line appended to the run log (the text carries its own line end).
    virtual void appendRunLog(const std::string& line, LogColour colour) = 0;
    /// Show the run log to the user.
    virtual void showLogs() = 0;
};

}  // namespace korvun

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

/// Every question the core asks, by identity. A front end that answers on its own (a flag of
/// the command line, a test's script) matches the identity, never a button's text, which a
/// package's translation may change.
enum class QuestionId {
    RepairPermissions,   ///< files need administrator repair: "Change Permissions" or "Cancel"
    RepairFailed,        ///< the administrator repair left some paths as they were
    ReplaceExistingItem, ///< another item bears the patched name: "Cancel" or "Overwrite"
    FilesDiffer,         ///< some files are not as the patch expects: "Cancel", "Continue
                         ///< (skip some files)" or "See Logs"
    TargetRefused,       ///< no patch of the package applies to the target
    PayloadUnreadable,   ///< a payload container could not be read or written
    RollBackEarlierRun,  ///< the target keeps the journal of an earlier run: "Roll Back"
};

/// A stable, non-localized name of each question ("repair-permissions", ...).
const char* questionCode(QuestionId id);

/// Which button answered: the default one, the alternate one or the other one.
enum class Answer { Default, Alternate, Other };

/// A question as the front end shows it: localized texts, empty button texts for absent
/// buttons (no button at all: one "OK").
struct Question {
    QuestionId id = QuestionId::TargetRefused;
    AlertKind kind = AlertKind::Informational;
    std::string title;
    std::string message;
    std::string defaultButton;
    std::string alternateButton;
    std::string otherButton;
    /// The answer that goes no further: what a front end takes when nobody can answer.
    Answer decline = Answer::Default;

    /// The text of the button that gives this answer (empty when there is no such button).
    const std::string& buttonText(Answer answer) const {
        return answer == Answer::Default     ? defaultButton
               : answer == Answer::Alternate ? alternateButton
                                             : otherButton;
    }
};

/// What only a window has. A front end without one leaves it out (RunHost::windowControls()).
class WindowControls {
  public:
    virtual ~WindowControls() = default;
    virtual void setLogsButtonHidden(bool hidden) = 0;
    virtual void setDropSymbol(DropSymbol symbol) = 0;
    /// The run log was emptied (a new run, or an execution with per-file checks).
    virtual void clearRunLog() = 0;
    /// Show the run log to the user.
    virtual void showLogs() = 0;
};

/// What the run is doing, for front ends that report a run as data (korvun-cli --json). A note
/// comes before the run-log lines it covers: an examined file's note before its line, an
/// entry's start before the lines its operation writes and its end after them.
struct RunNote {
    enum class Kind {
        PatchStarted, ///< patch, path: the item it applies to
        PatchEnded,   ///< patch, path: the item it produced, skipped: files it skipped
        FileExamined, ///< patch, path (as the entry gives it), result
        EntryStarted, ///< patch, entry ("File3", "Special1"), type, originalPath, newPath
        EntryEnded,   ///< patch, entry, failed: the entry is a skipped file
    };
    enum class Examined { AsExpected, Differs, NotChecked };

    Kind kind = Kind::PatchStarted;
    int patch = 0;
    std::string path;
    Examined result = Examined::AsExpected;
    std::string entry;
    std::string type; ///< the entry's type; "Special" for a special file
    std::string originalPath;
    std::string newPath;
    bool failed = false;
    int skipped = 0;
};

class RunHost {
  public:
    virtual ~RunHost() = default;

    /// A modal question; returns the answer chosen.
    virtual Answer ask(const Question& question) = 0;

    /// The status line's text; its colour stays as last set.
    virtual void setStatusText(const std::string& text) = 0;
    virtual void setStatusColour(StatusColour colour) = 0;

    virtual void setProgressHidden(bool hidden) = 0;
    /// 0 to 100.
    virtual void setProgressValue(double value) = 0;

    /// One line appended to the run log (the text carries its own line end).
    virtual void appendRunLog(const std::string& line, LogColour colour) = 0;

    /// The window's controls; nullptr for a front end without a window.
    virtual WindowControls* windowControls() { return nullptr; }

    /// A note of what the run is doing; front ends that show only the run log ignore it.
    virtual void note(const RunNote& note) { (void)note; }
};

/// The host's window controls, or controls that do nothing when it has no window.
WindowControls& windowOf(RunHost& host);

} // namespace korvun

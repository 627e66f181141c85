#pragma once
// The application's one controller: it owns the main window, the logs window and the
// informations sheet, takes the target from the open panel or the drop view, runs the patch
// on a worker thread and shows what the run reports. Every RunHost call may come from the
// worker; each is carried out on the GUI thread, and an alert holds the worker until the
// user has answered it.
#include "host/RunHost.h"
#include "run/PatchSession.h"
#include "run/RunLog.h"
#include "ui/TargetRule.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QThread;
class QWidget;

namespace korvun::ui {

class InfoSheet;
class LogsWindow;
class MainWindow;
class TargetDialog;

class MainController : public QObject, public RunHost, public WindowControls {
    Q_OBJECT
  public:
    explicit MainController(std::string resources, QObject* parent = nullptr);
    ~MainController() override;

    MainWindow& window() const { return *window_; }
    const std::string& resources() const { return resources_; }

    // Launch.
    /// Reads main.plist, titles the window and the select button, hides the logs button. A
    /// package without a readable main.plist says so in the status line and takes no target.
    void setUpWindowFromPackage();
    /// False when main.plist is missing or cannot be read.
    bool loadPrefsOfFile();
    /// Shows the informations sheet when the package asks for it.
    void showDescriptionIfAsked();
    bool displayMenu() const { return displayMenu_; }
    int numberOfPatch() const { return numberOfPatch_; }

    // Choosing a target.
    void openFile();
    void runDroppedPath(const QString& path, int dragViewNumber);
    /// Takes the target as a drop would (the command line's PATH): a run starts on an
    /// acceptable item; a refused one says why in the status line. False when no run started.
    bool takeTarget(const QString& path);
    /// takeTarget once the informations sheet shown at launch, if any, has been closed.
    void takeTargetWhenReady(const QString& path);
    /// The status line says why the item is no target.
    void sayRefused(const QString& path, TargetVerdict verdict);
    /// Starts a run on the target; false, doing nothing, while a run is under way or when the
    /// package cannot be read. A target that an earlier run left a journal beside is offered
    /// a rollback instead (and no run starts).
    bool startRun(const QString& target);
    bool runUnderWay() const { return running_; }
    QString pathOfApp() const { return pathOfApp_; }

    // The run log and the description.
    void seeLogs();
    void closeLogs();
    void saveLogs();
    /// Writes the log as RTF, atomically. False with a reason when it could not be written.
    static bool writeLogs(const RunLog& log, const QString& path, QString* error);
    void seeInfos();
    void closeInfos();
    /// What the run reported to the interface so far (the GUI thread's copy).
    const RunLog& runLog() const { return runLog_; }
    LogsWindow* logsWindow();
    InfoSheet* informationsWindow();

    // Showing and hiding the progress indicator and the logs button.
    bool isHiddenObject(const QWidget* view) const;
    void setHidden(bool flag, QWidget* view);

    // RunHost.
    Answer ask(const Question& question) override;
    WindowControls* windowControls() override { return this; }
    void setStatusText(const std::string& text) override;
    void setStatusColour(StatusColour colour) override;
    void setProgressHidden(bool hidden) override;
    void setProgressValue(double value) override;
    void appendRunLog(const std::string& line, LogColour colour) override;
    // WindowControls.
    void setLogsButtonHidden(bool hidden) override;
    void setDropSymbol(DropSymbol symbol) override;
    void clearRunLog() override;
    void showLogs() override;

    /// What a run does with its target, and how it ended; the patch session unless a test puts
    /// another.
    using Runner = std::function<RunOutcome(const std::string& target)>;
    void setRunner(Runner runner) { runner_ = std::move(runner); }

  signals:
    void runEnded();

  private:
    template <typename Call> void onGuiThread(Call&& call);
    void connectInterface();
    void setTakingTargets(bool taking);
    void runFinished();
    /// A run that ended without a word in the status line still says how it ended.
    void reportSilentEnd(RunOutcome outcome);
    /// Asks whether to roll back the run whose journal concerns the target, and does; false
    /// when there is no such journal.
    bool offerRollback(const std::string& target);

    std::string resources_;
    std::unique_ptr<MainWindow> window_;
    LogsWindow* logsWindow_ = nullptr;
    InfoSheet* informationsWindow_ = nullptr;
    std::unique_ptr<PatchSession> session_;
    Runner runner_;
    QThread* worker_ = nullptr;
    bool running_ = false;
    RunOutcome lastOutcome_ = RunOutcome::NotRun; ///< written by the worker before it ends

    bool packageReadable_ = true;
    bool displayMenu_ = false;
    int numberOfPatch_ = 0;
    QString theApptoPatchName_;
    QString windowTitle_;
    QString pathOfApp_;
    RunLog runLog_;
};

} // namespace korvun::ui

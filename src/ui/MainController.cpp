#include "ui/MainController.h"

#include "package/Package.h"
#include "platform/DevLog.h"
#include "platform/FileSystem.h"
#include "run/RunJournal.h"
#include "run/RunText.h"
#include "signing/PackageSignature.h"
#include "ui/Alert.h"
#include "ui/DragView.h"
#include "ui/ElidingButton.h"
#include "ui/InfoSheet.h"
#include "ui/LocalizedResource.h"
#include "ui/LogsWindow.h"
#include "ui/MainWindow.h"
#include "ui/TargetDialog.h"
#include "ui/UiText.h"

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QThread>

namespace korvun::ui {

namespace {

constexpr double kNothingMovedYet = 0.01;

} // namespace

MainController::MainController(std::string resources, QObject* parent)
    : QObject(parent), resources_(std::move(resources)), window_(std::make_unique<MainWindow>()),
      session_(std::make_unique<PatchSession>(*this, resources_)) {
    runner_ = [this](const std::string& target) { return session_->run(target); };
    connectInterface();
}

MainController::~MainController() {
    // A run cannot be cut off halfway; its calls still need the GUI thread to end.
    if (worker_ != nullptr) {
        while (!worker_->wait(QDeadlineTimer(20)))
            QCoreApplication::processEvents();
        delete worker_;
    }
}

template <typename Call> void MainController::onGuiThread(Call&& call) {
    if (QThread::currentThread() == thread())
        call();
    else
        QMetaObject::invokeMethod(this, std::forward<Call>(call), Qt::BlockingQueuedConnection);
}

void MainController::connectInterface() {
    MainWindow& w = *window_;
    connect(w.nameAppSelect(), &QPushButton::clicked, this, &MainController::openFile);
    connect(w.openAction(), &QAction::triggered, this, &MainController::openFile);
    connect(w.seeLogButton(), &QPushButton::clicked, this, &MainController::seeLogs);
    connect(w.seeLogsAction(), &QAction::triggered, this, &MainController::seeLogs);
    connect(w.saveLogsAction(), &QAction::triggered, this, &MainController::saveLogs);
    connect(w.seeInfosAction(), &QAction::triggered, this, &MainController::seeInfos);
    connect(w.dragView(), &DragView::pathDropped, this, &MainController::runDroppedPath);
    connect(w.dragView(), &DragView::dropRefused, this, &MainController::sayRefused);
    connect(&w, &MainWindow::closed, this, [] { QCoreApplication::quit(); });
}

void MainController::setUpWindowFromPackage() {
    loadPrefsOfFile();
    window_->setWindowTitle(windowTitle_);
    window_->setProductName(theApptoPatchName_);
    setHidden(true, window_->progressView());
    setHidden(true, window_->seeLogButton());
    if (!packageReadable_) {
        // The window still opens, so the user learns why nothing can be patched.
        const std::string mainPlist = package::Package(resources_).mainPlistPath();
        platform::devLog("The patch package cannot be read: " + mainPlist);
        setStatusColour(StatusColour::Red);
        window_->pathField()->setText(
            localizedText("The patch package cannot be read: %1 is missing or damaged.")
                .replace("%1", fromUtf8(mainPlist)));
    }
    setTakingTargets(true);
}

bool MainController::loadPrefsOfFile() {
    const package::Package package(resources_);
    const std::optional<package::PlistDictionary> main = package.readMain();
    const package::PlistDictionary* prefs = main ? &*main : nullptr;
    packageReadable_ = main.has_value();
    displayMenu_ = package::switchForKey(prefs, "displayMenu");
    theApptoPatchName_ = fromUtf8(package::textForKey(prefs, "theApptoPatchName").value_or(""));
    windowTitle_ = fromUtf8(package::textForKey(prefs, "windowTitle").value_or("Korvun"));
    numberOfPatch_ = package::intForKey(prefs, "NumberOfPatch");
    return packageReadable_;
}

void MainController::showDescriptionIfAsked() {
    if (displayMenu_)
        seeInfos();
}

void MainController::openFile() {
    if (running_ || !packageReadable_)
        return;
    auto* panel = new TargetDialog(window_.get(), window_->dragView()->acceptFolder());
    panel->setWindowTitle(window_->nameAppSelect()->text());
    connect(panel, &QDialog::finished, this, [this, panel](int returnCode) {
        const QString target = panel->chosenPath();
        panel->deleteLater();
        if (returnCode == QDialog::Accepted && !target.isEmpty())
            startRun(target);
    });
    panel->open();
}

void MainController::runDroppedPath(const QString& path, int) {
    startRun(path);
}

bool MainController::takeTarget(const QString& path) {
    if (running_ || !packageReadable_)
        return false;
    const TargetVerdict verdict = window_->dragView()->verdictFor(path);
    if (verdict != TargetVerdict::Accepted) {
        sayRefused(path, verdict);
        return false;
    }
    return startRun(path);
}

void MainController::takeTargetWhenReady(const QString& path) {
    if (informationsWindow_ == nullptr || !informationsWindow_->isVisible()) {
        takeTarget(path);
        return;
    }
    connect(
        informationsWindow_, &QDialog::finished, this, [this, path] { takeTarget(path); },
        Qt::SingleShotConnection);
}

void MainController::sayRefused(const QString& path, TargetVerdict verdict) {
    setDropSymbol(DropSymbol::Blank);
    setStatusColour(StatusColour::Red);
    window_->pathField()->setText(refusalText(verdict, path));
}

bool MainController::startRun(const QString& target) {
    if (running_ || !packageReadable_)
        return false;
    if (offerRollback(target.toStdString()))
        return false;
    running_ = true;
    pathOfApp_ = target;
    runLog_.clear();
    // Nothing of the previous report stays while this run has not reported.
    window_->pathField()->clear();
    setStatusColour(StatusColour::Black);
    setHidden(true, window_->seeLogButton());
    setTakingTargets(false);
    setProgressValue(0);
    setHidden(false, window_->progressView());

    lastOutcome_ = RunOutcome::NotRun;
    worker_ =
        QThread::create([this, path = target.toStdString()] { lastOutcome_ = runner_(path); });
    connect(worker_, &QThread::finished, this, &MainController::runFinished);
    worker_->start();
    return true;
}

bool MainController::offerRollback(const std::string& target) {
    const JournalFound found = RunJournal::find(target);
    if (found.state != JournalState::Pending && found.state != JournalState::Completed)
        return false;
    const std::string name = platform::lastPathComponent(target);
    const std::string title =
        found.state == JournalState::Pending
            ? trFill("%@ was left half patched by a run that was cut short", {name})
            : trFill("%@ keeps its former version from an earlier run", {name});
    if (ask({QuestionId::RollBackEarlierRun, AlertKind::Critical, title,
             korvun::tr("Roll it back to how it was before that run ?"), korvun::tr("Roll Back"),
             korvun::tr("Cancel"), "", Answer::Alternate}) != Answer::Default)
        return true;

    const RollbackResult result = rollBack(target);
    const std::string restored = platform::lastPathComponent(result.originalTarget);
    runLog_.clear();
    for (const auto& problem : result.problems) {
        platform::devLog("Rollback: " + problem);
        appendRunLog(problem + "\n", LogColour::Red);
    }
    setStatusColour(result.ok ? StatusColour::Green : StatusColour::Red);
    setStatusText(result.ok ? trFill("%@ has been rolled back", {restored})
                            : trFill("%@ could not be rolled back entirely", {name}));
    setHidden(result.ok, window_->seeLogButton());
    setDropSymbol(DropSymbol::Blank);
    return true;
}

void MainController::runFinished() {
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
    running_ = false;
    setTakingTargets(true);
    reportSilentEnd(lastOutcome_);
    emit runEnded();
}

void MainController::reportSilentEnd(RunOutcome outcome) {
    setHidden(true, window_->progressView());
    if (runLog_.empty())
        setHidden(true, window_->seeLogButton());
    if (!window_->pathField()->text().isEmpty() || outcome == RunOutcome::Success)
        return;
    const bool refused =
        outcome == RunOutcome::NoPatchApplies || outcome == RunOutcome::PackageUnreadable;
    setStatusColour(StatusColour::Red);
    setStatusText(refused ? korvun::tr("You can't apply the Patch on this File !")
                          : korvun::tr("Nothing has been patched"));
}

void MainController::setTakingTargets(bool taking) {
    const bool enabled = taking && packageReadable_;
    window_->dragView()->setDropEnabled(enabled);
    window_->nameAppSelect()->setEnabled(enabled);
    window_->openAction()->setEnabled(enabled);
    window_->setCloseRefused(!taking);
}

LogsWindow* MainController::logsWindow() {
    if (logsWindow_ == nullptr) {
        logsWindow_ = new LogsWindow(window_.get());
        connect(logsWindow_, &LogsWindow::saveRequested, this, &MainController::saveLogs);
        connect(logsWindow_, &LogsWindow::closeRequested, this, &MainController::closeLogs);
    }
    return logsWindow_;
}

void MainController::seeLogs() {
    LogsWindow* logs = logsWindow();
    logs->setLog(runLog_);
    if (!logs->isVisible())
        logs->placeBeside(*window_);
    logs->show();
    logs->raise();
    logs->activateWindow();
}

void MainController::closeLogs() {
    if (logsWindow_ != nullptr)
        logsWindow_->hide();
}

void MainController::saveLogs() {
    QWidget* parent = logsWindow_ != nullptr && logsWindow_->isVisible()
                          ? static_cast<QWidget*>(logsWindow_)
                          : window_.get();
    auto* panel = new QFileDialog(parent, localizedText("Save Logs"));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    // The buttons are Qt's own, in the user's language, unless the package words them (after
    // the accept mode, which makes the buttons anew).
    if (const auto save = packageTranslation("Save"))
        panel->setLabelText(QFileDialog::Accept, *save);
    if (const auto cancel = packageTranslation("Cancel"))
        panel->setLabelText(QFileDialog::Reject, *cancel);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setDirectory(QDir::homePath());
    panel->selectFile("Logs.rtf");
    panel->setDefaultSuffix("rtf");
    panel->setWindowModality(Qt::WindowModal);
    // The log is taken when the user confirms, as it is at that moment.
    connect(panel, &QDialog::finished, this, [this, panel](int returnCode) {
        const QString path = panel->selectedFiles().value(0);
        panel->deleteLater();
        if (returnCode != QDialog::Accepted || path.isEmpty())
            return;
        QString error;
        if (!writeLogs(runLog_, path, &error))
            QMessageBox::warning(window_.get(), window_->windowTitle(),
                                 localizedText("The logs could not be saved.") + "\n\n" + error);
    });
    panel->open();
}

bool MainController::writeLogs(const RunLog& log, const QString& path, QString* error) {
    QSaveFile file(path);
    const std::string rtf = log.toRtf();
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(rtf.data(), static_cast<qint64>(rtf.size())) !=
            static_cast<qint64>(rtf.size()) ||
        !file.commit()) {
        if (error != nullptr)
            *error = path + ": " + file.errorString();
        return false;
    }
    return true;
}

InfoSheet* MainController::informationsWindow() {
    if (informationsWindow_ == nullptr)
        informationsWindow_ = new InfoSheet(window_.get());
    return informationsWindow_;
}

void MainController::seeInfos() {
    InfoSheet* sheet = informationsWindow();
    if (const auto description = localizedResource(resources_, "Description.rtfd"))
        sheet->loadDescription(fromUtf8(*description));
    const signing::PackageCheck check = signing::checkPackage(resources_);
    const bool untrusted = check.state == signing::PackageState::Altered ||
                           check.state == signing::PackageState::Malformed;
    QString signature = localizedText("not signed");
    if (untrusted)
        signature = fromUtf8(trFill("The patch package cannot be trusted: %@", {check.reason}));
    else if (check.signer)
        signature = fromUtf8(trFill("Signed by %@", {signing::describe(*check.signer)}));
    sheet->setSignature(localizedText("Signature:") + " " + signature, untrusted);
    sheet->open();
}

void MainController::closeInfos() {
    if (informationsWindow_ != nullptr)
        informationsWindow_->done(1);
}

bool MainController::isHiddenObject(const QWidget* view) const {
    return view->isHidden();
}

void MainController::setHidden(bool flag, QWidget* view) {
    if (isHiddenObject(view) != flag)
        view->setHidden(flag);
}

Answer MainController::ask(const Question& question) {
    Answer answer = Answer::Default;
    onGuiThread([&] {
        answer = runAlert(window_.get(),
                          {question.kind, fromUtf8(question.title), fromUtf8(question.message),
                           fromUtf8(question.defaultButton), fromUtf8(question.alternateButton),
                           fromUtf8(question.otherButton), question.decline});
    });
    return answer;
}

void MainController::setStatusText(const std::string& text) {
    onGuiThread([&] { window_->pathField()->setText(fromUtf8(text)); });
}

void MainController::setStatusColour(StatusColour colour) {
    onGuiThread([&] {
        QLabel* field = window_->pathField();
        QPalette palette = field->palette();
        palette.setColor(QPalette::WindowText, statusColour(colour));
        field->setPalette(palette);
    });
}

void MainController::setProgressHidden(bool hidden) {
    onGuiThread([&] { setHidden(hidden, window_->progressView()); });
}

void MainController::setProgressValue(double value) {
    onGuiThread([&] {
        QProgressBar* progress = window_->progressView();
        // The run marks its start with 0.01: until something has moved, the bar only says
        // that the run is busy.
        if (value <= kNothingMovedYet) {
            progress->setRange(0, 0);
            return;
        }
        progress->setRange(0, 1000);
        progress->setValue(static_cast<int>(std::min(value, 100.0) * 10 + 0.5));
    });
}

void MainController::setLogsButtonHidden(bool hidden) {
    onGuiThread([&] { setHidden(hidden, window_->seeLogButton()); });
}

void MainController::setDropSymbol(DropSymbol symbol) {
    onGuiThread([&] {
        if (symbol == DropSymbol::Success)
            window_->dragView()->setImageForDragView();
        else
            window_->dragView()->setBlankImageForDragView();
    });
}

void MainController::clearRunLog() {
    onGuiThread([&] { runLog_.clear(); });
}

void MainController::appendRunLog(const std::string& line, LogColour colour) {
    onGuiThread([&] { runLog_.append(line, colour); });
}

void MainController::showLogs() {
    onGuiThread([&] { seeLogs(); });
}

} // namespace korvun::ui

#include "TestApplication.h"
#include "formats/RtfReader.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "platform/Localization.h"
#include "run/RunJournal.h"
#include "support/PackageBuilder.h"
#include "ui/DragView.h"
#include "ui/ElidingButton.h"
#include "ui/InfoSheet.h"
#include "ui/LogsWindow.h"
#include "ui/MainController.h"
#include "ui/MainWindow.h"
#include "ui/UiText.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>

namespace korvun::ui {
namespace {

const char* const kMainPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>windowTitle</key><string>Demo Updater</string>
  <key>theApptoPatchName</key><string>Demo</string>
  <key>displayMenu</key><string>NO</string>
  <key>NumberOfPatch</key><string> 3</string>
</dict></plist>
)";

/// What an alert showed, and the button the test pressed.
struct SeenAlert {
    QString text;
    QString informativeText;
    Qt::TextFormat informativeFormat = Qt::AutoText;
    QStringList buttons;
    QString defaultButton;
};

/// Answers the next modal alert by pressing the button with that text ("" presses Escape).
void answerNextAlert(const QString& buttonText, SeenAlert* seen) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, buttonText, seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        poll->stop();
        poll->deleteLater();
        seen->text = box->text();
        seen->informativeText = box->informativeText();
        for (const QLabel* label : box->findChildren<QLabel*>())
            if (!label->text().isEmpty() && label->text() == box->informativeText())
                seen->informativeFormat = label->textFormat();
        seen->defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        // Left to right, as they stand.
        QList<QAbstractButton*> buttons = box->buttons();
        std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
            return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
        });
        for (QAbstractButton* button : buttons)
            seen->buttons << button->text();
        if (buttonText.isEmpty()) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &escape);
            return;
        }
        for (QAbstractButton* button : box->buttons())
            if (button->text() == buttonText)
                button->click();
    });
    poll->start(5);
}

class MainControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::application();
        platform::setLocalizationTable({{"rootSymbol", "\u2714"}});
        ASSERT_TRUE(resources.isValid());
        QFile plist(resources.filePath("main.plist"));
        ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
        plist.write(kMainPlist);
        plist.close();
        controller = std::make_unique<MainController>(resources.path().toStdString());
        controller->setUpWindowFromPackage();
    }

    /// Starts a run whose work is the given function, on the worker, and waits for its end.
    bool runOnWorker(std::function<void()> work, RunOutcome outcome = RunOutcome::Success) {
        controller->setRunner([work, outcome](const std::string&) {
            work();
            return outcome;
        });
        bool ended = false;
        QObject::connect(controller.get(), &MainController::runEnded, [&ended] { ended = true; });
        if (!controller->startRun("/nowhere/Demo.app"))
            return false;
        return test::processEventsUntil([&ended] { return ended; });
    }

    MainWindow& window() { return controller->window(); }

    QTemporaryDir resources;
    std::unique_ptr<MainController> controller;
};

TEST_F(MainControllerTest, TitlesTheWindowFromThePackageAndHidesTheLogsButton) {
    EXPECT_EQ(window().windowTitle(), "Demo Updater");
    EXPECT_EQ(window().nameAppSelect()->text(), "Select Demo");
    EXPECT_GE(window().nameAppSelect()->width(),
              window().nameAppSelect()->fontMetrics().horizontalAdvance("Select Demo"));
    EXPECT_EQ(controller->numberOfPatch(), 3);
    EXPECT_FALSE(controller->displayMenu());
    EXPECT_TRUE(controller->isHiddenObject(window().seeLogButton()));
}

struct AlertCase {
    const char* name;
    std::string defaultButton, alternateButton, otherButton;
    QString press; // empty: Escape
    Answer answer;
    Answer decline = Answer::Default;
};

void PrintTo(const AlertCase& c, std::ostream* os) {
    *os << c.name;
}

class AlertAnswers : public MainControllerTest, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(AlertAnswers, AnswerByTheButtonChosen) {
    const AlertCase& c = GetParam();
    SeenAlert seen;
    answerNextAlert(c.press, &seen);
    const Answer answer =
        controller->ask({QuestionId::FilesDiffer, AlertKind::Critical, "Title !", "Title !",
                         c.defaultButton, c.alternateButton, c.otherButton, c.decline});
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(seen.text, "Title !");
    EXPECT_TRUE(seen.informativeText.isEmpty()); // the same text is not said twice
    EXPECT_EQ(seen.defaultButton, fromUtf8(c.defaultButton));
    // The other button, the alternate one, then the default one, left to right.
    QStringList order;
    for (const std::string& text : {c.otherButton, c.alternateButton, c.defaultButton})
        if (!text.empty())
            order << fromUtf8(text);
    EXPECT_EQ(seen.buttons, order);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, AlertAnswers,
    ::testing::Values(AlertCase{"single", "OK", "", "", "OK", Answer::Default},
                      AlertCase{"skipCancel", "Cancel", "Continue (skip some files)", "See Logs",
                                "Cancel", Answer::Default},
                      AlertCase{"skipContinue", "Cancel", "Continue (skip some files)", "See Logs",
                                "Continue (skip some files)", Answer::Alternate},
                      AlertCase{"skipSeeLogs", "Cancel", "Continue (skip some files)", "See Logs",
                                "See Logs", Answer::Other},
                      AlertCase{"escapeIsTheDefaultCancel", "Cancel", "Overwrite", "", "",
                                Answer::Default},
                      AlertCase{"escapeIsTheAlternateCancel", "Change Permissions", "Cancel", "",
                                "", Answer::Alternate, Answer::Alternate},
                      AlertCase{"escapeOnASingleButton", "OK", "", "", "", Answer::Default}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(MainControllerTest, AlertShowsADistinctMessageAsLiteralText) {
    SeenAlert seen;
    answerNextAlert("OK", &seen);
    controller->ask({QuestionId::RepairFailed, AlertKind::Informational, "Error", "/a/<b>\n/c",
                     "OK", "", "", Answer::Default});
    EXPECT_EQ(seen.informativeText, "/a/<b>\n/c");
    EXPECT_EQ(seen.informativeFormat, Qt::PlainText);
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
}

TEST_F(MainControllerTest, StatusLineKeepsItsColourUntilAnotherIsSet) {
    QLabel* status = window().pathField();
    controller->setStatusColour(StatusColour::Red);
    controller->setStatusText("Nothing has been patched");
    EXPECT_EQ(status->text(), "Nothing has been patched");
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    controller->setStatusText("");
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    controller->setStatusColour(StatusColour::Green);
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor::fromRgbF(0.28f, 0.56f, 0.40f));
}

TEST_F(MainControllerTest, ShowsAndHidesTheProgressLogsButtonAndSymbol) {
    controller->setLogsButtonHidden(false);
    EXPECT_FALSE(controller->isHiddenObject(window().seeLogButton()));
    controller->setLogsButtonHidden(true);
    controller->setLogsButtonHidden(true);
    EXPECT_TRUE(controller->isHiddenObject(window().seeLogButton()));
    controller->setProgressHidden(false);
    QProgressBar* progress = window().progressView();
    // The run's start mark: busy, nothing moved yet.
    controller->setProgressValue(0.01);
    EXPECT_EQ(progress->maximum(), 0);
    controller->setProgressValue(50);
    EXPECT_FALSE(controller->isHiddenObject(progress));
    EXPECT_EQ(progress->maximum(), 1000);
    EXPECT_EQ(progress->value(), 500);
    controller->setProgressValue(250);
    EXPECT_EQ(progress->value(), 1000);
    controller->setDropSymbol(DropSymbol::Success);
    EXPECT_EQ(window().dragView()->symbolText(), QString::fromUtf8("\u2714"));
    controller->setDropSymbol(DropSymbol::Blank);
    EXPECT_TRUE(window().dragView()->symbolText().isEmpty());
}

TEST_F(MainControllerTest, CarriesOutAWorkersCallsOnTheGuiThread) {
    std::atomic<bool> onWorker = false;
    std::atomic<Answer> answer = Answer::Default;
    SeenAlert seen;
    answerNextAlert("Continue (skip some files)", &seen);
    ASSERT_TRUE(runOnWorker([&] {
        onWorker = QThread::currentThread() != QApplication::instance()->thread();
        RunHost& host = *controller;
        host.setStatusColour(StatusColour::Red);
        host.setStatusText("Demo has been patched (but 2 files were skipped)");
        host.appendRunLog("Contents/MacOS/Demo is OK\n", LogColour::Black);
        host.appendRunLog("Contents/Resources/x is not as expected\n", LogColour::Red);
        answer = host.ask({QuestionId::FilesDiffer, AlertKind::Critical,
                           "Some of the files won't be patched !",
                           "Some of the files won't be patched !", "Cancel",
                           "Continue (skip some files)", "See Logs", Answer::Default});
        windowOf(host).setLogsButtonHidden(false);
        windowOf(host).showLogs();
    }));
    EXPECT_TRUE(onWorker);
    EXPECT_EQ(answer, Answer::Alternate);
    EXPECT_EQ(window().pathField()->text(), "Demo has been patched (but 2 files were skipped)");
    EXPECT_FALSE(controller->isHiddenObject(window().seeLogButton()));
    ASSERT_EQ(controller->runLog().lines().size(), 2u);
    EXPECT_EQ(controller->runLog().lines()[1].colour, LogColour::Red);

    LogsWindow* logs = controller->logsWindow();
    EXPECT_TRUE(logs->isVisible());
    EXPECT_EQ(logs->logView()->toPlainText(),
              "Contents/MacOS/Demo is OK\nContents/Resources/x is not as expected\n");
    QTextCursor cursor(logs->logView()->document()->findBlockByNumber(1));
    cursor.movePosition(QTextCursor::NextCharacter);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(255, 0, 0));
}

TEST_F(MainControllerTest, TakesNoNewTargetWhileARunIsUnderWay) {
    std::atomic<bool> release = false;
    bool secondStarted = true;
    bool dropTaken = true;
    bool buttonEnabled = true;
    QTemporaryDir folder;
    QFile(folder.filePath("Other")).open(QIODevice::WriteOnly);
    QTimer::singleShot(50, [&] {
        secondStarted = controller->startRun("/elsewhere/Other");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(folder.filePath("Other"))});
        dropTaken = window().dragView()->performDrop(&data);
        buttonEnabled = window().nameAppSelect()->isEnabled();
        release = true;
    });
    ASSERT_TRUE(runOnWorker([&] {
        while (!release)
            QThread::msleep(5);
    }));
    EXPECT_FALSE(secondStarted);
    EXPECT_FALSE(dropTaken);
    EXPECT_FALSE(buttonEnabled);
    EXPECT_EQ(controller->pathOfApp(), "/nowhere/Demo.app");
    EXPECT_TRUE(window().nameAppSelect()->isEnabled());
    EXPECT_TRUE(window().dragView()->dropEnabled());
}

struct DropCase {
    const char* name;
    const char* item;   // in the fixture's folder
    std::string report; // what the run says in the status line; empty: nothing
    RunOutcome outcome;
    bool darkens; // while it hovers
    bool runs;
    QString status;
    QColor colour;
};

void PrintTo(const DropCase& c, std::ostream* os) {
    *os << c.name;
}

const QColor kGreen = QColor::fromRgbF(0.28f, 0.56f, 0.40f);
const QColor kRed = QColor(255, 0, 0);

class Drops : public MainControllerTest, public ::testing::WithParamInterface<DropCase> {
  protected:
    void SetUp() override {
        MainControllerTest::SetUp();
        QDir root(items.path());
        root.mkpath("Demo.app/Contents");
        root.mkpath("Plain");
        QFile(root.filePath("Demo")).open(QIODevice::WriteOnly);
    }

    /// What the window shows after a successful run, before the drop.
    void showAnEarlierReport() {
        controller->appendRunLog("Contents/version is OK\n", LogColour::Black);
        controller->setStatusColour(StatusColour::Green);
        controller->setStatusText("Demo.app has been successfully patched");
        controller->setLogsButtonHidden(false);
        controller->setDropSymbol(DropSymbol::Success);
    }

    QTemporaryDir items;
};

// A drop after a successful run, and what the window says while the run is busy and when it ends.
TEST_P(Drops, SayWhatBecomesOfThem) {
    const DropCase& c = GetParam();
    const QString item = QDir(items.path()).filePath(c.item);
    showAnEarlierReport();
    std::atomic<bool> release = false;
    QString ranOn;
    controller->setRunner([&](const std::string& target) {
        ranOn = QString::fromStdString(target);
        while (!release)
            QThread::msleep(2);
        if (!c.report.empty()) {
            controller->setStatusColour(StatusColour::Green);
            controller->setStatusText(c.report);
        }
        return c.outcome;
    });
    bool ended = false;
    QObject::connect(controller.get(), &MainController::runEnded, [&ended] { ended = true; });

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(item)});
    DragView* view = window().dragView();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    EXPECT_TRUE(enter.isAccepted()); // even a refused item is taken, to say why
    EXPECT_EQ(view->highlight() == DragView::Hovered, c.darkens);
    EXPECT_EQ(view->performDrop(&data), c.runs);
    EXPECT_EQ(controller->runUnderWay(), c.runs);

    if (c.runs) {
        // Busy: nothing of the earlier report, a bar that only says the run is busy.
        EXPECT_TRUE(window().pathField()->text().isEmpty());
        EXPECT_TRUE(controller->isHiddenObject(window().seeLogButton()));
        EXPECT_FALSE(controller->isHiddenObject(window().progressView()));
        EXPECT_EQ(window().progressView()->maximum(), 0);
        release = true;
        ASSERT_TRUE(test::processEventsUntil([&ended] { return ended; }));
        EXPECT_EQ(ranOn, item);
        EXPECT_TRUE(controller->isHiddenObject(window().progressView()));
        // The stand-in run wrote no log: there is nothing to show.
        EXPECT_TRUE(controller->isHiddenObject(window().seeLogButton()));
    } else {
        EXPECT_TRUE(window().dragView()->symbolText().isEmpty());
    }
    EXPECT_EQ(window().pathField()->text(), c.status);
    EXPECT_EQ(window().pathField()->palette().color(QPalette::WindowText), c.colour);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Drops,
    ::testing::Values(
        DropCase{"application", "Demo.app", "Demo.app has been successfully patched",
                 RunOutcome::Success, true, true, "Demo.app has been successfully patched", kGreen},
        DropCase{"noPatchApplies", "Demo", "", RunOutcome::NoPatchApplies, true, true,
                 "You can't apply the Patch on this File !", kRed},
        DropCase{"cancelled", "Demo.app", "", RunOutcome::Cancelled, true, true,
                 "Nothing has been patched", kRed},
        DropCase{"permissionsRefused", "Demo.app", "", RunOutcome::PermissionsRefused, true, true,
                 "Nothing has been patched", kRed},
        DropCase{"plainFolder", "Plain", "", RunOutcome::NotRun, false, false,
                 "Plain is a plain folder: only an application or a file can be patched", kRed}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(MainControllerTest, TheCommandLinesPathIsTakenAsADropWouldTakeIt) {
    QTemporaryDir items;
    QDir(items.path()).mkpath("Demo.app/Contents");
    QDir(items.path()).mkpath("Plain");
    QStringList ran;
    controller->setRunner([&ran](const std::string& target) {
        ran << QString::fromStdString(target);
        return RunOutcome::Success;
    });
    EXPECT_FALSE(controller->takeTarget(items.filePath("Plain")));
    EXPECT_EQ(window().pathField()->text(),
              "Plain is a plain folder: only an application or a file can be patched");
    EXPECT_FALSE(controller->takeTarget(items.filePath("Gone")));
    EXPECT_EQ(window().pathField()->text(), "Gone cannot be found");
    EXPECT_TRUE(ran.isEmpty());

    bool ended = false;
    QObject::connect(controller.get(), &MainController::runEnded, [&ended] { ended = true; });
    ASSERT_TRUE(controller->takeTarget(items.filePath("Demo.app")));
    ASSERT_TRUE(test::processEventsUntil([&ended] { return ended; }));
    EXPECT_EQ(ran, QStringList{items.filePath("Demo.app")});
}

TEST_F(MainControllerTest, ClosingDuringARunLeavesTheRunToItsEnd) {
    std::atomic<bool> release = false;
    bool stillOpen = false;
    QTimer::singleShot(20, [&] {
        window().close();
        stillOpen = window().isVisible() || !window().isHidden();
        if (auto* message = window().findChild<QMessageBox*>())
            message->accept();
        release = true;
    });
    window().show();
    std::atomic<bool> finished = false;
    ASSERT_TRUE(runOnWorker([&] {
        while (!release)
            QThread::msleep(2);
        finished = true;
    }));
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(window().closeRefused());
}

TEST_F(MainControllerTest, ANewRunStartsWithAnEmptyLog) {
    ASSERT_TRUE(runOnWorker([&] { controller->appendRunLog("first\n", LogColour::None); }));
    ASSERT_TRUE(runOnWorker([&] {}));
    EXPECT_TRUE(controller->runLog().empty());
}

TEST(MainControllerPackage, UnreadablePackageOpensTheWindowSayingWhyAndTakesNoTarget) {
    test::application();
    QTemporaryDir resources;
    for (const char* contents : {static_cast<const char*>(nullptr), "<plist><dict>"}) {
        if (contents != nullptr) {
            QFile plist(resources.filePath("main.plist"));
            ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
            plist.write(contents);
        }
        MainController controller(resources.path().toStdString());
        controller.setUpWindowFromPackage();
        MainWindow& window = controller.window();
        EXPECT_EQ(window.pathField()->text(),
                  "The patch package cannot be read: " + resources.filePath("main.plist") +
                      " is missing or damaged.");
        EXPECT_EQ(window.pathField()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        EXPECT_FALSE(window.dragView()->dropEnabled());
        EXPECT_FALSE(window.nameAppSelect()->isEnabled());
        EXPECT_FALSE(window.openAction()->isEnabled());
        EXPECT_FALSE(window.closeRefused());
        EXPECT_FALSE(controller.startRun("/nowhere/Demo.app"));
        EXPECT_FALSE(controller.runUnderWay());
    }
}

struct FixtureRunCase {
    const char* name;
    std::string recordedDigest; // of Contents/version; another digest makes the file differ
    QString press;              // the answer to the skip alert; empty: none is asked
    QString status;
    QColor colour;
    bool symbolShown;
};

void PrintTo(const FixtureRunCase& c, std::ostream* os) {
    *os << c.name;
}

class FixtureRun : public ::testing::TestWithParam<FixtureRunCase> {};

// A whole run of the patch session on a small package: what the window shows afterwards.
TEST_P(FixtureRun, WindowShowsTheReport) {
    const FixtureRunCase& c = GetParam();
    test::application();
    platform::setLocalizationTable({{"rootSymbol", "\u2714"}});
    QTemporaryDir scratch;
    const std::string resources = scratch.filePath("Resources").toStdString();
    const std::string app = scratch.filePath("Demo.app").toStdString();
    ASSERT_TRUE(testsupport::writeFileWithFork(app + "/Contents/version", "v1\n"));
    testsupport::PackageBuilder package(resources);
    package.mainDescription()["theApptoPatchName"] = testsupport::plistString("Demo");
    auto& patch = package.patch(1).fingerprint("Contents/version", md5Hex("v1\n"));
    patch.nameOfApp("Demo.app");
    patch.addFile(testsupport::stringDictionary({{"type", "DataForkCmp"},
                                                 {"originalPath", "/Contents/version"},
                                                 {"newPath", "/Contents/version"},
                                                 {"SHA1", c.recordedDigest}}));
    patch.dataDiff("/Contents/version", "v1\n", "v2\n");
    ASSERT_TRUE(package.write());

    MainController controller(resources);
    controller.setUpWindowFromPackage();
    bool ended = false;
    QObject::connect(&controller, &MainController::runEnded, [&ended] { ended = true; });
    SeenAlert seen;
    if (!c.press.isEmpty())
        answerNextAlert(c.press, &seen);
    // Dropped on the window, as the user would.
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(app))});
    ASSERT_TRUE(controller.window().dragView()->performDrop(&dropped));
    EXPECT_EQ(controller.pathOfApp(), QString::fromStdString(app));
    ASSERT_TRUE(test::processEventsUntil([&ended] { return ended; }));
    EXPECT_EQ(seen.text, c.press.isEmpty() ? "" : "Some of the files won't be patched !");

    MainWindow& window = controller.window();
    EXPECT_EQ(window.pathField()->text(), c.status);
    EXPECT_EQ(window.pathField()->palette().color(QPalette::WindowText), c.colour);
    EXPECT_FALSE(controller.isHiddenObject(window.seeLogButton()));
    EXPECT_TRUE(controller.isHiddenObject(window.progressView()));
    EXPECT_EQ(window.dragView()->symbolText().isEmpty(), !c.symbolShown);
    EXPECT_FALSE(controller.runLog().empty());
    EXPECT_TRUE(window.dragView()->dropEnabled());

    // A second run starts afresh: with the item as it was, the same patch applies again.
    if (c.press.isEmpty()) {
        ASSERT_TRUE(testsupport::writeFileWithFork(app + "/Contents/version", "v1\n"));
        const std::size_t lines = controller.runLog().lines().size();
        ended = false;
        ASSERT_TRUE(controller.startRun(QString::fromStdString(app)));
        ASSERT_TRUE(test::processEventsUntil([&ended] { return ended; }));
        EXPECT_EQ(window.pathField()->text(), c.status);
        EXPECT_EQ(controller.runLog().lines().size(), lines);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reports, FixtureRun,
    ::testing::Values(FixtureRunCase{"success", testsupport::sha1Text("v1\n"), "",
                                     "Demo.app has been successfully patched",
                                     QColor::fromRgbF(0.28f, 0.56f, 0.40f), true},
                      FixtureRunCase{"skippedFiles", testsupport::sha1Text("other\n"),
                                     "Continue (skip some files)",
                                     "Demo.app has been patched (but 1 files were skipped)",
                                     QColor(255, 0, 0), false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(MainControllerTest, SaveLogsProposesLogsRtfAtHomeAndWritesTheLogAsRtf) {
    controller->appendRunLog("Demo is OK\n", LogColour::Black);
    controller->appendRunLog("Demo.plist is missing\n", LogColour::Red);
    controller->seeLogs();
    controller->saveLogs();
    auto* panel = controller->logsWindow()->findChild<QFileDialog*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->directory().absolutePath(), QDir(QDir::homePath()).absolutePath());
    EXPECT_EQ(QFileInfo(panel->selectedFiles().value(0)).fileName(), "Logs.rtf");
    const QString saved = resources.filePath("Saved.rtf");
    panel->selectFile(saved);
    QMetaObject::invokeMethod(panel, "accept");
    ASSERT_TRUE(test::processEventsUntil([&] { return QFileInfo::exists(saved); }));
    QFile written(saved);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const auto document = formats::readRtf(written.readAll().toStdString());
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->plainText().rfind("Demo is OK\nDemo.plist is missing", 0), 0u);
    EXPECT_EQ(document->paragraphs.at(1).runs.at(0).format.colour, (formats::RtfColour{255, 0, 0}));
}

TEST_F(MainControllerTest, InformationsSheetShowsTheDescriptionWhenAskedOrAtLaunch) {
    controller->showDescriptionIfAsked(); // displayMenu NO
    EXPECT_FALSE(controller->informationsWindow()->isVisible());
    // No description: the sheet still opens.
    controller->seeInfos();
    EXPECT_TRUE(controller->informationsWindow()->isVisible());
    EXPECT_TRUE(controller->informationsWindow()->infoView()->isReadOnly());
    controller->closeInfos();
    EXPECT_FALSE(controller->informationsWindow()->isVisible());
    EXPECT_EQ(controller->informationsWindow()->result(), 1);

    // A description cut short shows what could be read, at launch when the package asks.
    QDir(resources.path()).mkpath("English.lproj/Description.rtfd");
    QFile rtf(resources.filePath("English.lproj/Description.rtfd/TXT.rtf"));
    ASSERT_TRUE(rtf.open(QIODevice::WriteOnly));
    rtf.write("{\\rtf1\\ansi Demo Patch\\par Brings Demo to 1.1");
    rtf.close();
    QFile plist(resources.filePath("main.plist"));
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.write(QByteArray(kMainPlist).replace("<string>NO</string>", "<string>YES</string>"));
    plist.close();
    MainController launched(resources.path().toStdString());
    launched.setUpWindowFromPackage();
    launched.showDescriptionIfAsked();
    EXPECT_TRUE(launched.informationsWindow()->isVisible());
    EXPECT_EQ(launched.informationsWindow()->infoView()->toPlainText(),
              "Demo Patch\nBrings Demo to 1.1");
    launched.closeInfos();
}

TEST_F(MainControllerTest, WritesTheLogAsRtfAndSaysWhyItCouldNot) {
    RunLog log;
    log.append("Demo is OK\n", LogColour::Black);
    log.append("Demo.plist is missing\n", LogColour::Red);
    const QString path = resources.filePath("Logs.rtf");
    QString error;
    ASSERT_TRUE(MainController::writeLogs(log, path, &error)) << error.toStdString();
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().toStdString(), log.toRtf());

    EXPECT_FALSE(MainController::writeLogs(log, resources.filePath("missing/Logs.rtf"), &error));
    EXPECT_TRUE(error.contains("missing/Logs.rtf"));
}

TEST_F(MainControllerTest, ATargetWithAPendingJournalIsOfferedARollbackInsteadOfARun) {
    for (const QString answer : {"Cancel", "Roll Back"}) {
        QTemporaryDir folder;
        const std::string target = folder.filePath("Demo.app").toStdString();
        ASSERT_TRUE(testsupport::writeFileWithFork(target + "/file", "before\n"));
        std::string error;
        auto journal = RunJournal::begin(target, &error);
        ASSERT_TRUE(journal) << error;
        ASSERT_TRUE(journal->willReplace(target + "/file"));
        ASSERT_TRUE(platform::writeFile(target + "/file", "half patched\n"));
        journal.reset(); // the run was cut short

        bool ran = false;
        controller->setRunner([&ran](const std::string&) {
            ran = true;
            return RunOutcome::Success;
        });
        SeenAlert seen;
        answerNextAlert(answer, &seen);
        EXPECT_FALSE(controller->startRun(QString::fromStdString(target)));
        EXPECT_FALSE(ran);
        EXPECT_EQ(seen.text, "Demo.app was left half patched by a run that was cut short");
        seen.buttons.sort();
        EXPECT_EQ(seen.buttons, (QStringList{"Cancel", "Roll Back"}));
        EXPECT_EQ(seen.defaultButton, "Roll Back");
        if (answer == "Cancel") {
            EXPECT_EQ(platform::readFile(target + "/file"), "half patched\n");
            EXPECT_EQ(RunJournal::find(target).state, JournalState::Pending);
        } else {
            EXPECT_EQ(platform::readFile(target + "/file"), "before\n");
            EXPECT_EQ(RunJournal::find(target).state, JournalState::None);
            EXPECT_EQ(window().pathField()->text(), "Demo.app has been rolled back");
        }
    }
}

} // namespace
} // namespace korvun::ui

#include "TestApplication.h"
#include "ui/LogsWindow.h"

#include <QKeyEvent>
#include <QScreen>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace korvun::ui {
namespace {

TEST(LogsWindow, EscapeAsksToCloseIt) {
    test::application();
    LogsWindow logs;
    int closeRequests = 0;
    QObject::connect(&logs, &LogsWindow::closeRequested, [&] { ++closeRequests; });
    logs.show();
    // From the log's own view too, where the focus usually is.
    for (QWidget* target : {static_cast<QWidget*>(logs.logView()), static_cast<QWidget*>(&logs)}) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(target, &escape);
    }
    EXPECT_EQ(closeRequests, 2);
}

struct PlacementCase {
    const char* name;
    QRect main; // in a screen's available area of 800 x 600 or more
    int logsWidth;
    bool toTheRight;
};

TEST(LogsWindow, OpensBesideTheMainWindow) {
    test::application();
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    ASSERT_GE(screen.width(), 800);
    const PlacementCase cases[] = {
        {"roomOnTheRight", {screen.left() + 20, screen.top() + 40, 400, 450}, 300, true},
        {"roomOnTheLeft", {screen.right() - 420, screen.top() + 40, 400, 450}, 300, false},
    };
    for (const PlacementCase& c : cases) {
        QWidget main;
        main.setGeometry(c.main);
        LogsWindow logs;
        logs.resize(c.logsWidth, 300);
        logs.placeBeside(main);
        const QRect placed = logs.frameGeometry();
        EXPECT_FALSE(placed.intersects(main.frameGeometry())) << c.name;
        EXPECT_EQ(placed.top(), main.frameGeometry().top()) << c.name;
        EXPECT_EQ(placed.left() > main.frameGeometry().left(), c.toTheRight) << c.name;
        EXPECT_TRUE(screen.contains(placed)) << c.name;
    }

    // No room on either side: as near as the screen allows, still on it.
    QWidget wide;
    wide.setGeometry(screen.left(), screen.top(), screen.width() - 10, 300);
    LogsWindow logs;
    logs.resize(400, 300);
    logs.placeBeside(wide);
    EXPECT_TRUE(screen.contains(logs.frameGeometry()));
}

} // namespace
} // namespace korvun::ui

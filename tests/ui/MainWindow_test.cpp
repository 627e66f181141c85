#include "TestApplication.h"
#include "ui/ElidingButton.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QLayout>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace korvun::ui {
namespace {

/// Lays the window out at the given width, at the smallest height the layout allows.
void layOutAt(MainWindow& window, int width) {
    window.resize(width, window.minimumSizeHint().height());
    window.layout()->activate();
    window.centralWidget()->layout()->activate();
    QApplication::processEvents();
}

TEST(MainWindow, TheSelectButtonFitsTheWindowWhateverTheProductNameAndWidth) {
    test::application();
    const QString medium = QString("Demo Professional Studio Edition for Workgroups");
    const QString longest = QString("Demo ").repeated(23); // 115 characters
    ASSERT_EQ(medium.size(), 47);
    ASSERT_EQ(longest.size(), 115);

    MainWindow reference;
    reference.setProductName("Demo");
    const QSize smallest = reference.minimumSizeHint();
    for (const QString& name : {QString("Demo"), medium, longest}) {
        MainWindow window;
        window.setProductName(name);
        window.show();
        // The smallest window is the layout's, not the product name's.
        EXPECT_EQ(window.minimumSizeHint(), smallest) << name.size();
        for (const int width : {smallest.width(), 430, 1400}) {
            layOutAt(window, width);
            const ElidingButton* button = window.nameAppSelect();
            const QRect inside = window.centralWidget()->layout()->contentsRect();
            EXPECT_TRUE(inside.contains(button->geometry())) << name.size() << " at " << width;
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->shownText()),
                      button->width() - 16)
                << name.size() << " at " << width;
            EXPECT_EQ(button->fullText(), "Select " + name);
            // Cut short only when the window is too narrow for the whole name.
            const bool cut = button->shownText() != button->fullText();
            EXPECT_EQ(cut, button->sizeHint().width() > inside.width());
            EXPECT_EQ(button->toolTip(), cut ? button->fullText() : QString());
        }
    }
}

TEST(MainWindow, AProductNameIsShownLiterallyAndLeavesTheMenuItsOwnText) {
    test::application();
    MainWindow window;
    window.setProductName("Tom & Jerry");
    EXPECT_EQ(window.nameAppSelect()->text(), "Select Tom && Jerry"); // no shortcut mark
    EXPECT_EQ(window.nameAppSelect()->fullText(), "Select Tom & Jerry");
    EXPECT_EQ(window.openAction()->text(), "Select...");
}

TEST(MainWindow, ClosingDuringARunSaysThatTheRunMustFinishFirst) {
    test::application();
    MainWindow window;
    window.setWindowTitle("Demo Updater");
    window.show();
    window.setCloseRefused(true);
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    auto* message = window.findChild<QMessageBox*>();
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), "The patch is being applied: the window can be closed once the "
                               "run has finished.");
    message->accept();

    bool closed = false;
    QObject::connect(&window, &MainWindow::closed, [&closed] { closed = true; });
    window.setCloseRefused(false);
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(closed);
}

TEST(MainWindow, CarriesTheApplicationIcon) {
    test::application();
    MainWindow window;
    EXPECT_FALSE(window.windowIcon().pixmap(48, 48).isNull());
}

} // namespace
} // namespace korvun::ui

#include "ui/LogsWindow.h"

#include "ui/UiText.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace korvun::ui {

LogsWindow::LogsWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), logView_(new QTextEdit), saveButton_(new QPushButton),
      closeButton_(new QPushButton) {
    setWindowTitle(localizedText("Logs"));
    logView_->setReadOnly(true);
    logView_->setLineWrapMode(QTextEdit::WidgetWidth);
    logView_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    saveButton_->setText(localizedText("Save..."));
    closeButton_->setText(localizedText("Close"));
    closeButton_->setDefault(true);
    connect(saveButton_, &QPushButton::clicked, this, &LogsWindow::saveRequested);
    connect(closeButton_, &QPushButton::clicked, this, &LogsWindow::closeRequested);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton_);
    buttons->addWidget(closeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->addWidget(logView_, 1);
    layout->addLayout(buttons);
    resize(600, 400);
}

void LogsWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        emit closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LogsWindow::placeBeside(const QWidget& other) {
    constexpr int kGap = 12;
    const QRect main = other.frameGeometry();
    const QScreen* screen = other.screen();
    const QRect room = screen != nullptr ? screen->availableGeometry() : QRect();
    // The frame around the contents, as far as the window system has told it.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize outer = size() + frame;
    QPoint origin(main.right() + 1 + kGap, main.top());
    if (!room.isEmpty() && origin.x() + outer.width() > room.right() + 1) {
        const int left = main.left() - kGap - outer.width();
        origin.setX(left >= room.left() ? left
                                        : std::max(room.left(), room.right() + 1 - outer.width()));
    }
    if (!room.isEmpty())
        origin.setY(std::clamp(origin.y(), room.top(),
                               std::max(room.top(), room.bottom() + 1 - outer.height())));
    move(origin);
}

void LogsWindow::setLog(const RunLog& log) {
    logView_->clear();
    QTextCursor cursor(logView_->document());
    // Lines that wrap continue indented, so each entry stands out.
    QTextBlockFormat block;
    block.setLeftMargin(18);
    block.setTextIndent(-18);
    cursor.setBlockFormat(block);
    const QTextCharFormat plain;
    for (const RunLogLine& line : log.lines()) {
        QTextCharFormat format = plain;
        if (line.colour == LogColour::Black)
            format.setForeground(Qt::black);
        else if (line.colour == LogColour::Red)
            format.setForeground(failureRed());
        cursor.insertText(fromUtf8(line.text), format);
    }
    logView_->moveCursor(QTextCursor::Start);
}

} // namespace korvun::ui

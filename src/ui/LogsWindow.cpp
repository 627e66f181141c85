#include "ui/LogsWindow.h"

#include "ui/UiText.h"

#include <QHBoxLayout>
#include <QPushButton>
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

#include "ui/MainWindow.h"

#include "ui/DragView.h"
#include "ui/UiText.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvun::ui {

namespace {

// Hiding these must not move the rest of the window.
void keepPlaceWhenHidden(QWidget* widget) {
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), nameAppSelect_(new QPushButton), dragView_(new DragView),
      pathField_(new QLabel), progressView_(new QProgressBar), seeLogButton_(new QPushButton) {
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(22, 18, 22, 18);
    layout->setSpacing(12);

    nameAppSelect_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    nameAppSelect_->setDefault(true);
    auto* selectRow = new QHBoxLayout;
    selectRow->addStretch();
    selectRow->addWidget(nameAppSelect_);
    selectRow->addStretch();
    layout->addLayout(selectRow);

    layout->addWidget(dragView_, 1);

    pathField_->setAlignment(Qt::AlignCenter);
    pathField_->setTextFormat(Qt::PlainText);
    pathField_->setWordWrap(true);
    pathField_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont statusFont = pathField_->font();
    statusFont.setBold(true);
    statusFont.setPointSizeF(statusFont.pointSizeF() * 1.1);
    pathField_->setFont(statusFont);
    pathField_->setMinimumHeight(QFontMetrics(statusFont).lineSpacing() * 2 + 4);
    layout->addWidget(pathField_);

    progressView_->setRange(0, 1000);
    progressView_->setTextVisible(false);
    progressView_->setFixedHeight(10);
    keepPlaceWhenHidden(progressView_);
    seeLogButton_->setText(localizedText("Show Logs"));
    seeLogButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    keepPlaceWhenHidden(seeLogButton_);
    auto* bottomRow = new QHBoxLayout;
    bottomRow->setSpacing(14);
    bottomRow->addWidget(progressView_, 1, Qt::AlignVCenter);
    bottomRow->addWidget(seeLogButton_);
    layout->addLayout(bottomRow);

    setCentralWidget(central);
    buildMenus();
    resize(430, 450);
    setMinimumSize(340, 380);
}

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(localizedText("File"));
    openAction_ = file->addAction(localizedText("Select..."));
    openAction_->setShortcut(QKeySequence::Open);
    file->addSeparator();
    seeLogsAction_ = file->addAction(localizedText("Show Logs"));
    seeLogsAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    saveLogsAction_ = file->addAction(localizedText("Save Logs..."));
    saveLogsAction_->setShortcut(QKeySequence::Save);
    file->addSeparator();
    QAction* quit = file->addAction(localizedText("Quit"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu* help = menuBar()->addMenu(localizedText("Help"));
    seeInfosAction_ = help->addAction(localizedText("Informations"));
    seeInfosAction_->setShortcut(QKeySequence::HelpContents);
}

void MainWindow::setProductName(const QString& name) {
    nameAppSelect_->setText("Select " + name);
    const int textWidth = nameAppSelect_->fontMetrics().horizontalAdvance(nameAppSelect_->text());
    nameAppSelect_->setFixedSize(std::max(nameAppSelect_->sizeHint().width(), textWidth + 48),
                                 nameAppSelect_->sizeHint().height() + 6);
    if (!name.isEmpty())
        dragView_->setHintText(localizedText("Drop %1 here").replace("%1", name));
    openAction_->setText(nameAppSelect_->text() + QString::fromUtf8("\u2026"));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closeRefused_) {
        QApplication::beep();
        event->ignore();
        return;
    }
    event->accept();
    emit closed();
}

} // namespace korvun::ui

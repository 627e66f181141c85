#include "ui/MainWindow.h"

#include "ui/DragView.h"
#include "ui/ElidingButton.h"
#include "ui/UiText.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

// The icon is built into the library; a static library's resources are registered by hand.
static void registerIconResource() {
    Q_INIT_RESOURCE(korvun);
}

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
    : QMainWindow(parent), nameAppSelect_(new ElidingButton), dragView_(new DragView),
      pathField_(new QLabel), progressView_(new QProgressBar), seeLogButton_(new QPushButton) {
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(22, 18, 22, 18);
    layout->setSpacing(12);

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
    // Wrapped within the window's width, whatever the text: it never sets the window's width.
    pathField_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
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
    registerIconResource();
    setWindowIcon(QIcon(":/korvun.svg"));
    buildMenus();
    // The smallest size is the layout's own.
    resize(430, 450);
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
    // The menu item keeps its own translatable text, "Select...".
    nameAppSelect_->setFullText("Select " + name);
    if (!name.isEmpty())
        dragView_->setHintText(localizedText("Drop %1 here").replace("%1", name));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closeRefused_) {
        event->ignore();
        sayCloseMustWait();
        return;
    }
    event->accept();
    emit closed();
}

void MainWindow::sayCloseMustWait() {
    if (closeMessage_ == nullptr) {
        closeMessage_ = new QMessageBox(QMessageBox::Information, windowTitle(),
                                        localizedText("The patch is being applied: the window "
                                                      "can be closed once the run has finished."),
                                        QMessageBox::Ok, this);
        closeMessage_->setTextFormat(Qt::PlainText);
        labelFromPackage(closeMessage_->button(QMessageBox::Ok), "OK");
        closeMessage_->setWindowModality(Qt::WindowModal);
    }
    closeMessage_->open();
}

} // namespace korvun::ui

#pragma once
// The main window: the select button, the drop view with the status line below it, the
// progress indicator and the logs button, and the menus that reach every action.
#include <QMainWindow>

class QAction;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace korvun::ui {

class DragView;
class ElidingButton;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);

    ElidingButton* nameAppSelect() const { return nameAppSelect_; }
    DragView* dragView() const { return dragView_; }
    QLabel* pathField() const { return pathField_; }
    QProgressBar* progressView() const { return progressView_; }
    QPushButton* seeLogButton() const { return seeLogButton_; }

    QAction* openAction() const { return openAction_; }
    QAction* seeLogsAction() const { return seeLogsAction_; }
    QAction* saveLogsAction() const { return saveLogsAction_; }
    QAction* seeInfosAction() const { return seeInfosAction_; }

    /// Titles the select button "Select " followed by the product's name; a name too long for
    /// the window is cut short on the button.
    void setProductName(const QString& name);
    /// While a run is under way the window cannot be closed: the run would be cut off halfway.
    /// A refused close says so in a message.
    void setCloseRefused(bool refused) { closeRefused_ = refused; }
    bool closeRefused() const { return closeRefused_; }

  signals:
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildMenus();

    void sayCloseMustWait();

    ElidingButton* nameAppSelect_;
    DragView* dragView_;
    QLabel* pathField_;
    QProgressBar* progressView_;
    QPushButton* seeLogButton_;
    QAction* openAction_ = nullptr;
    QAction* seeLogsAction_ = nullptr;
    QAction* saveLogsAction_ = nullptr;
    QAction* seeInfosAction_ = nullptr;
    bool closeRefused_ = false;
    QMessageBox* closeMessage_ = nullptr;
};

} // namespace korvun::ui

#pragma once
// The window that shows the run log, with its colours, and offers to save it.
#include "run/RunLog.h"

#include <QWidget>

class QTextEdit;
class QPushButton;

namespace korvun::ui {

class LogsWindow : public QWidget {
    Q_OBJECT
  public:
    explicit LogsWindow(QWidget* parent = nullptr);

    /// Shows the log as it is now; later lines appear when it is shown again.
    void setLog(const RunLog& log);
    QTextEdit* logView() const { return logView_; }
    /// Moves the window beside the other one: to its right where the screen has room, else to
    /// its left, else as near as the screen allows; top edges aligned.
    void placeBeside(const QWidget& other);

  protected:
    /// Escape closes the window, as it would a dialog.
    void keyPressEvent(QKeyEvent* event) override;

  signals:
    void saveRequested();
    void closeRequested();

  private:
    QTextEdit* logView_;
    QPushButton* saveButton_;
    QPushButton* closeButton_;
};

} // namespace korvun::ui

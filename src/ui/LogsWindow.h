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

  signals:
    void saveRequested();
    void closeRequested();

  private:
    QTextEdit* logView_;
    QPushButton* saveButton_;
    QPushButton* closeButton_;
};

} // namespace korvun::ui

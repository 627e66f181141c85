#pragma once
// The open panel: a file dialog in which the user may choose a file or a folder. Opening a
// folder (double-click) still walks into it; choosing it with the accept button picks it.
#include <QFileDialog>

namespace korvun::ui {

class TargetDialog : public QFileDialog {
    Q_OBJECT
  public:
    explicit TargetDialog(QWidget* parent);

    /// The item the user chose; empty until the dialog is accepted.
    QString chosenPath() const { return chosenPath_; }

  public slots:
    void accept() override;

  private:
    QString chosenPath_;
};

} // namespace korvun::ui

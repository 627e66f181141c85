#include "ui/TargetDialog.h"

#include "ui/UiText.h"

#include <QDir>
#include <QFileInfo>

namespace korvun::ui {

TargetDialog::TargetDialog(QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setDirectory(QDir::homePath());
    setWindowModality(Qt::WindowModal);
    setLabelText(QFileDialog::Accept, localizedText("Choose"));
    setLabelText(QFileDialog::Reject, localizedText("Cancel"));
}

void TargetDialog::accept() {
    const QStringList chosen = selectedFiles();
    if (chosen.size() == 1 && QFileInfo(chosen.first()).isDir()) {
        chosenPath_ = chosen.first();
        QDialog::accept();
        return;
    }
    // The dialog reports its end from inside accept(), so the choice is kept beforehand.
    chosenPath_ = chosen.value(0);
    setResult(QDialog::Rejected);
    QFileDialog::accept();
    if (result() != QDialog::Accepted)
        chosenPath_.clear();
}

} // namespace korvun::ui

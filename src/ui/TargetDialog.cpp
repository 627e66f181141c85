#include "ui/TargetDialog.h"

#include "ui/TargetRule.h"
#include "ui/UiText.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeView>

namespace korvun::ui {

TargetDialog::TargetDialog(QWidget* parent, bool acceptFolder)
    : QFileDialog(parent), acceptFolder_(acceptFolder) {
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setDirectory(QDir::homePath());
    setWindowModality(Qt::WindowModal);
    setLabelText(QFileDialog::Accept, chooseText());
    if (const auto cancel = packageTranslation("Cancel"))
        setLabelText(QFileDialog::Reject, *cancel);

    // The dialog's own views and fields, as QFileDialog names them.
    for (auto* view : {static_cast<QAbstractItemView*>(findChild<QListView*>("listView")),
                       static_cast<QAbstractItemView*>(findChild<QTreeView*>("treeView"))}) {
        if (view == nullptr)
            continue;
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        // After the dialog's own handlers, which label the button "Open" on any folder.
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &TargetDialog::relabelAcceptButton);
    }
    connect(this, &QFileDialog::currentChanged, this, &TargetDialog::relabelAcceptButton);
    if (auto* name = findChild<QLineEdit*>("fileNameEdit"))
        connect(name, &QLineEdit::textChanged, this, &TargetDialog::relabelAcceptButton);
    connect(this, &QFileDialog::directoryEntered, this, &TargetDialog::relabelAcceptButton);
}

QString TargetDialog::chooseText() {
    return packageTranslation("Choose").value_or(
        QCoreApplication::translate("QFileDialog", "&Choose"));
}

QPushButton* TargetDialog::acceptButton() const {
    const auto* buttons = findChild<QDialogButtonBox*>("buttonBox");
    return buttons != nullptr ? buttons->button(QDialogButtonBox::Open) : nullptr;
}

bool TargetDialog::isChoosableFolder(const QString& path) const {
    return QFileInfo(path).isDir() && (acceptFolder_ || isBundleFolder(path));
}

QString TargetDialog::bundleAt(const QModelIndex& index) {
    if (!index.isValid())
        return {};
    const QString path = index.data(QFileSystemModel::FilePathRole).toString();
    // Only a bundle: a plain folder is opened by a double-click even where it may be chosen.
    return isBundleFolder(path) ? path : QString();
}

bool TargetDialog::eventFilter(QObject* watched, QEvent* event) {
    for (auto* view : findChildren<QAbstractItemView*>()) {
        if (view->objectName() != "listView" && view->objectName() != "treeView")
            continue;
        QString folder;
        if (watched == view->viewport() && event->type() == QEvent::MouseButtonDblClick) {
            const auto* click = static_cast<QMouseEvent*>(event);
            folder = bundleAt(view->indexAt(click->position().toPoint()));
        } else if (watched == view && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                folder = bundleAt(view->currentIndex());
        }
        if (!folder.isEmpty()) {
            choose(folder);
            return true;
        }
    }
    return QFileDialog::eventFilter(watched, event);
}

void TargetDialog::relabelAcceptButton() {
    const QStringList chosen = selectedFiles();
    QPushButton* button = acceptButton();
    if (button != nullptr && chosen.size() == 1 && isChoosableFolder(chosen.first()))
        button->setText(chooseText());
}

void TargetDialog::choose(const QString& path) {
    chosenPath_ = path;
    QDialog::accept();
}

void TargetDialog::accept() {
    const QStringList chosen = selectedFiles();
    if (chosen.size() == 1 && isChoosableFolder(chosen.first())) {
        choose(chosen.first());
        return;
    }
    // A plain folder is entered and a file is checked by the dialog itself, which reports its
    // end from inside accept(): the choice is kept beforehand.
    chosenPath_ = chosen.value(0);
    setResult(QDialog::Rejected);
    QFileDialog::accept();
    if (result() != QDialog::Accepted)
        chosenPath_.clear();
}

} // namespace korvun::ui

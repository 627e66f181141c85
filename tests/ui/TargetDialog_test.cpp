#include "TestApplication.h"
#include "ui/TargetDialog.h"

#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvun::ui {
namespace {

class TargetDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::application();
        ASSERT_TRUE(folder.isValid());
        QDir root(folder.path());
        root.mkpath("Demo.app/Contents/MacOS");
        root.mkpath("Plain/Inner");
        QFile(root.filePath("Demo")).open(QIODevice::WriteOnly);
    }

    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    /// A dialog showing the folder, its items listed, with what it chose when it ended.
    std::unique_ptr<TargetDialog> openIn(const QString& directory, bool acceptFolder = false) {
        auto dialog = std::make_unique<TargetDialog>(nullptr, acceptFolder);
        dialog->setDirectory(directory);
        QObject::connect(dialog.get(), &QDialog::finished,
                         [this, d = dialog.get()] { chosenWhenFinished = d->chosenPath(); });
        dialog->open();
        view = dialog->findChild<QListView*>("listView");
        EXPECT_NE(view, nullptr);
        EXPECT_TRUE(test::processEventsUntil([this, directory] {
            const QModelIndex root = view->rootIndex();
            return root.data(QFileSystemModel::FilePathRole).toString() == directory &&
                   view->model()->rowCount(root) > 0;
        }));
        return dialog;
    }

    QModelIndex indexOf(const QString& name) const {
        const auto* model = static_cast<QFileSystemModel*>(view->model());
        return model->index(path(name));
    }

    void doubleClick(const QString& name) {
        // As a mouse does it: press, release, then the second press that is the double-click.
        const QPoint at = view->visualRect(indexOf(name)).center();
        const QPoint global = view->viewport()->mapToGlobal(at);
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                        QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held =
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, at, global, Qt::LeftButton, held, Qt::NoModifier);
            QApplication::sendEvent(view->viewport(), &event);
        }
    }

    QTemporaryDir folder;
    QListView* view = nullptr;
    QString chosenWhenFinished;
};

TEST_F(TargetDialogTest, StartsAtHomeAndChoosesAFileOrAnApplicationByName) {
    for (const QString name : {"Demo.app", "Demo"}) {
        TargetDialog dialog(nullptr);
        EXPECT_EQ(dialog.directory(), QDir::home());
        dialog.setDirectory(folder.path());
        QObject::connect(&dialog, &QDialog::finished,
                         [&] { chosenWhenFinished = dialog.chosenPath(); });
        dialog.open();
        dialog.selectFile(path(name));
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << name.toStdString();
        EXPECT_EQ(chosenWhenFinished, path(name));
    }
}

TEST_F(TargetDialogTest, DoubleClickingAnApplicationPicksItAndNeverOpensIt) {
    auto dialog = openIn(folder.path());
    doubleClick("Demo.app");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(chosenWhenFinished, path("Demo.app"));
    EXPECT_EQ(dialog->directory().absolutePath(), QDir(folder.path()).absolutePath());
}

TEST_F(TargetDialogTest, ReturnOnAnApplicationPicksIt) {
    auto dialog = openIn(folder.path());
    view->setCurrentIndex(indexOf("Demo.app"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(chosenWhenFinished, path("Demo.app"));
}

TEST_F(TargetDialogTest, TheAcceptButtonChoosesAnApplicationAndOpensAPlainFolder) {
    auto dialog = openIn(folder.path());
    QPushButton* button = dialog->acceptButton();
    ASSERT_NE(button, nullptr);
    view->setCurrentIndex(indexOf("Demo.app"));
    EXPECT_EQ(button->text(), TargetDialog::chooseText());
    view->setCurrentIndex(indexOf("Plain"));
    EXPECT_NE(button->text(), TargetDialog::chooseText());

    // A plain folder is no target where a drop would refuse it: accepting walks into it.
    dialog->accept();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(chosenWhenFinished.isEmpty());
    EXPECT_EQ(dialog->directory().absolutePath(), QDir(path("Plain")).absolutePath());
}

TEST_F(TargetDialogTest, APlainFolderIsOpenedByDoubleClickAndChosenOnlyWhereFoldersAreTaken) {
    auto dialog = openIn(folder.path());
    doubleClick("Plain");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return dialog->directory().absolutePath() == QDir(path("Plain")).absolutePath(); }));

    auto taking = openIn(folder.path(), true);
    view->setCurrentIndex(indexOf("Plain"));
    EXPECT_EQ(taking->acceptButton()->text(), TargetDialog::chooseText());
    taking->accept();
    EXPECT_EQ(taking->result(), QDialog::Accepted);
    EXPECT_EQ(chosenWhenFinished, path("Plain"));
}

} // namespace
} // namespace korvun::ui

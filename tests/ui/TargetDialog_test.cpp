#include "TestApplication.h"
#include "ui/TargetDialog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvun::ui {
namespace {

TEST(TargetDialog, ChoosesAFileOrAFolder) {
    test::application();
    QTemporaryDir folder;
    QDir(folder.path()).mkpath("Demo.app/Contents");
    QFile(QDir(folder.path()).filePath("Demo")).open(QIODevice::WriteOnly);

    for (const QString name : {"Demo.app", "Demo"}) {
        TargetDialog dialog(nullptr);
        EXPECT_EQ(dialog.directory(), QDir::home());
        dialog.setDirectory(folder.path());
        const QString path = QDir(folder.path()).filePath(name);
        QString chosenWhenFinished;
        QObject::connect(&dialog, &QDialog::finished,
                         [&] { chosenWhenFinished = dialog.chosenPath(); });
        dialog.open();
        dialog.selectFile(path);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << name.toStdString();
        EXPECT_EQ(chosenWhenFinished, path);
    }
}

} // namespace
} // namespace korvun::ui

#include "TestApplication.h"
#include "platform/Localization.h"
#include "ui/DragView.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace korvun::ui {
namespace {

class DragViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setLocalizationTable({{"rootSymbol", "\u2714"}});
        ASSERT_TRUE(folder.isValid());
        QDir root(folder.path());
        QFile(root.filePath("Demo")).open(QIODevice::WriteOnly);
        root.mkpath("Demo.app/Contents");
        root.mkpath("Plain");
        QObject::connect(&view, &DragView::setPathFromDragView,
                         [this](const QString& path, int number) {
                             dropped << path;
                             numbers << number;
                         });
    }

    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    bool drop(const QStringList& names) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& name : names)
            urls << QUrl::fromLocalFile(path(name));
        data.setUrls(urls);
        // As in a real drag, the drop reaches only a view that took the drag's entry.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data,
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
        return event.isAccepted();
    }

    QApplication& app = test::application();
    QTemporaryDir folder;
    DragView view;
    QStringList dropped;
    QList<int> numbers;
};

TEST_F(DragViewTest, AcceptsFilesAndBundlesAndTellsTheDelegate) {
    for (const QString& name : {QString("Demo"), QString("Demo.app")}) {
        dropped.clear();
        view.setBlankImageForDragView();
        EXPECT_TRUE(drop({name}));
        ASSERT_EQ(dropped, QStringList{path(name)}) << name.toStdString();
        EXPECT_EQ(numbers.back(), 0);
        EXPECT_EQ(view.highlight(), DragView::Accepted);
        EXPECT_EQ(view.symbolText(), QString::fromUtf8("\u2714"));
    }
}

TEST_F(DragViewTest, RefusesAPlainFolderUnlessFoldersAreAccepted) {
    drop({"Plain"});
    EXPECT_TRUE(dropped.isEmpty());
    EXPECT_EQ(view.highlight(), DragView::None);
    EXPECT_EQ(view.pathString(), path("Plain")); // kept even when refused
    EXPECT_TRUE(view.symbolText().isEmpty());

    view.setAcceptFolder(true);
    drop({"Plain"});
    EXPECT_EQ(dropped, QStringList{path("Plain")});
}

TEST_F(DragViewTest, ShowsTheTranslatedSymbolOrACheckMark) {
    platform::setLocalizationTable({{"rootSymbol", "OK!"}});
    view.setImageForDragView();
    EXPECT_EQ(view.symbolText(), "OK!");
    platform::setLocalizationTable({});
    view.setImageForDragView();
    EXPECT_EQ(view.symbolText(), QString::fromUtf8("\u2714"));
    view.setBlankImageForDragView();
    EXPECT_TRUE(view.symbolText().isEmpty());
}

TEST_F(DragViewTest, UsesOnlyTheFirstItem) {
    drop({"Demo", "Demo.app"});
    EXPECT_EQ(dropped, QStringList{path("Demo")});
}

TEST_F(DragViewTest, IgnoresDataWithoutAFileAndNonLocalUrls) {
    QMimeData image;
    image.setData("image/tiff", "II*\0");
    EXPECT_FALSE(view.performDrop(&image));
    QMimeData remote;
    remote.setUrls({QUrl("https://example.org/Demo.app")});
    EXPECT_FALSE(view.performDrop(&remote));
    EXPECT_TRUE(dropped.isEmpty());
}

TEST_F(DragViewTest, HoveringDarkensOnlyAViewThatTakesDrops) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path("Demo"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(view.highlight(), DragView::Hovered);
    QDragLeaveEvent leave;
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(view.highlight(), DragView::None);

    QDragEnterEvent moveOnly(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &moveOnly);
    EXPECT_FALSE(moveOnly.isAccepted());

    view.setDropEnabled(false);
    QDragEnterEvent again(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &again);
    EXPECT_TRUE(again.isAccepted());
    EXPECT_EQ(view.highlight(), DragView::None);
}

TEST_F(DragViewTest, ADisabledViewIgnoresDrops) {
    view.setDropEnabled(false);
    EXPECT_TRUE(drop({"Demo"}));
    EXPECT_TRUE(dropped.isEmpty());
    EXPECT_TRUE(view.pathString().isEmpty());
    EXPECT_TRUE(view.symbolText().isEmpty());
}

TEST_F(DragViewTest, NumbersViewsFromOneWhenAsked) {
    DragView other;
    view.generateDragViewNumber();
    other.generateDragViewNumber();
    EXPECT_EQ(other.dragViewNumber(), view.dragViewNumber() + 1);
    drop({"Demo"});
    EXPECT_EQ(numbers.back(), view.dragViewNumber());
}

} // namespace
} // namespace korvun::ui

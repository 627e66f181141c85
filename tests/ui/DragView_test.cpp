#include "TestApplication.h"
#include "platform/Localization.h"
#include "ui/DragView.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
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
        root.mkpath("FileNamedContents");
        QFile(root.filePath("FileNamedContents/Contents")).open(QIODevice::WriteOnly);
        QObject::connect(&view, &DragView::pathDropped, [this](const QString& path, int number) {
            dropped << path;
            numbers << number;
        });
    }

    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    QColor pixel(int x, int y) {
        view.resize(view.sizeHint());
        return view.grab().toImage().pixelColor(x, y);
    }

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
    // A bundle holds a Contents folder; a file of that name does not make one.
    for (const QString& name : {QString("Plain"), QString("FileNamedContents")}) {
        EXPECT_TRUE(drop({name})); // a refused drop is still taken, quietly
        EXPECT_TRUE(dropped.isEmpty()) << name.toStdString();
        EXPECT_EQ(view.highlight(), DragView::None);
        EXPECT_EQ(view.pathString(), path(name)); // kept even when refused
        EXPECT_TRUE(view.symbolText().isEmpty());
    }

    view.setAcceptFolder(true);
    drop({"Plain"});
    EXPECT_EQ(dropped, QStringList{path("Plain")});
}

TEST_F(DragViewTest, ShowsTheTranslatedSymbolOrACheckMark) {
    platform::setLocalizationTable({{"rootSymbol", "OK!"}});
    view.setImageForDragView();
    EXPECT_EQ(view.symbolText(), "OK!");
    const QLabel* field = view.findChild<QLabel*>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->palette().color(QPalette::WindowText), QColor::fromRgbF(0.28f, 0.56f, 0.40f));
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
    // An image alone darkens the view while it hovers, and its drop does nothing.
    QMimeData image;
    image.setData("image/tiff", "II*\0");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &image, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(view.highlight(), DragView::Hovered);
    QDropEvent dropImage(QPointF(5, 5), Qt::CopyAction, &image, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &dropImage);
    EXPECT_EQ(view.highlight(), DragView::None);
    EXPECT_TRUE(view.pathString().isEmpty());
    EXPECT_TRUE(view.symbolText().isEmpty());

    // A web link is no file: not even its drag is taken.
    QMimeData remote;
    remote.setUrls({QUrl("https://example.org/Demo.app")});
    QDragEnterEvent enterRemote(QPoint(5, 5), Qt::CopyAction, &remote, Qt::LeftButton,
                                Qt::NoModifier);
    QApplication::sendEvent(&view, &enterRemote);
    EXPECT_FALSE(enterRemote.isAccepted());
    EXPECT_EQ(view.highlight(), DragView::None);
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
    const QColor hovered = pixel(20, 20);
    QDragLeaveEvent leave;
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(view.highlight(), DragView::None);
    // Hovering lays 10 % black over the picture.
    const QColor plain = pixel(20, 20);
    EXPECT_NEAR(hovered.redF(), plain.redF() * 0.9, 0.01);
    EXPECT_NEAR(hovered.greenF(), plain.greenF() * 0.9, 0.01);
    EXPECT_NEAR(hovered.blueF(), plain.blueF() * 0.9, 0.01);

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

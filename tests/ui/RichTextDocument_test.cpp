#include "TestApplication.h"
#include "ui/RichTextDocument.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

namespace korvun::ui {
namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QList<QTextImageFormat> imagesOf(const QTextDocument& document) {
    QList<QTextImageFormat> images;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                images << it.fragment().charFormat().toImageFormat();
    return images;
}

TEST(RichTextDocument, LoadsAnRtfdWithItsPicturesFromInsideTheFolderOnly) {
    test::application();
    QTemporaryDir folder;
    const QString rtfd = QDir(folder.path()).filePath("Description.rtfd");
    QDir().mkpath(rtfd);
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(QDir(rtfd).filePath("logo.png")));
    ASSERT_TRUE(picture.save(QDir(folder.path()).filePath("outside.png")));
    writeFile(QDir(rtfd).filePath("TXT.rtf"),
              "{\\rtf1\\ansi{\\colortbl;\\red200\\green0\\blue0;}\\qc\\b\\cf1 Title\\par\\pard "
              "{{\\NeXTGraphic 1__#$!@%!#__logo.png \\width800 \\height400\n}\xAC}"
              "{{\\NeXTGraphic ../outside.png \\width800\n}\xAC}"
              "{{\\NeXTGraphic missing.tiff\n}\xAC} body}");

    QTextDocument document;
    ASSERT_TRUE(loadRichTextFile(document, rtfd));
    const QTextBlock title = document.begin();
    EXPECT_EQ(title.text(), "Title");
    EXPECT_EQ(title.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    const QTextCharFormat titleFormat = title.begin().fragment().charFormat();
    EXPECT_EQ(titleFormat.fontWeight(), QFont::Bold);
    EXPECT_EQ(titleFormat.foreground().color(), QColor(200, 0, 0));

    const QList<QTextImageFormat> images = imagesOf(document);
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0].width(), 40);
    EXPECT_FALSE(document.resource(QTextDocument::ImageResource, QUrl(images[0].name())).isNull());
    EXPECT_TRUE(title.next().text().endsWith(" body"));
}

TEST(RichTextDocument, ADamagedDescriptionShowsWhatCouldBeRead) {
    test::application();
    QTemporaryDir folder;
    const QString rtfd = QDir(folder.path()).filePath("Description.rtfd");
    QDir().mkpath(rtfd);
    // Cut off inside a picture that is not there, and nested past all reason.
    writeFile(QDir(rtfd).filePath("TXT.rtf"), "{\\rtf1\\ansi Demo Patch\\par Brings Demo to 1.1"
                                              "{{\\NeXTGraphic gone.tiff\n}\xAC}" +
                                                  QByteArray(1000, '{') + "lost");
    QTextDocument document;
    document.setPlainText("before");
    ASSERT_TRUE(loadRichTextFile(document, rtfd));
    EXPECT_EQ(document.toPlainText(), "Demo Patch\nBrings Demo to 1.1");
}

TEST(RichTextDocument, LeavesTheDocumentAsItWasWhenTheFileCannotBeRead) {
    test::application();
    QTemporaryDir folder;
    QTextDocument document;
    document.setPlainText("kept");
    EXPECT_FALSE(loadRichTextFile(document, QDir(folder.path()).filePath("Missing.rtfd")));
    writeFile(QDir(folder.path()).filePath("plain.rtf"), "not rich text");
    EXPECT_FALSE(loadRichTextFile(document, QDir(folder.path()).filePath("plain.rtf")));
    EXPECT_EQ(document.toPlainText(), "kept");
}

} // namespace
} // namespace korvun::ui

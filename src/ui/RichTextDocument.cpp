#include "ui/RichTextDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

namespace korvun::ui {
using namespace formats;

namespace {

// A description is a few pages; anything far larger is not one.
constexpr qint64 kMaximumRtfSize = 32 * 1024 * 1024;
constexpr int kMaximumImageWidth = 640;

qreal pixelsFromTwips(int twips) {
    return twips / 20.0 * 96.0 / 72.0;
}

QColor toColour(const RtfColour& colour) {
    return QColor(colour.red, colour.green, colour.blue);
}

QTextBlockFormat blockFormat(const RtfParagraphFormat& paragraph) {
    QTextBlockFormat format;
    switch (paragraph.alignment) {
    case RtfAlignment::Left:
        format.setAlignment(Qt::AlignLeft);
        break;
    case RtfAlignment::Centre:
        format.setAlignment(Qt::AlignHCenter);
        break;
    case RtfAlignment::Right:
        format.setAlignment(Qt::AlignRight);
        break;
    case RtfAlignment::Justified:
        format.setAlignment(Qt::AlignJustify);
        break;
    }
    format.setLeftMargin(pixelsFromTwips(paragraph.leftIndent));
    format.setRightMargin(pixelsFromTwips(paragraph.rightIndent));
    format.setTextIndent(pixelsFromTwips(paragraph.firstLineIndent));
    format.setTopMargin(pixelsFromTwips(paragraph.spaceBefore));
    format.setBottomMargin(pixelsFromTwips(paragraph.spaceAfter));
    QList<QTextOption::Tab> tabs;
    for (int stop : paragraph.tabStops)
        tabs.append(QTextOption::Tab(pixelsFromTwips(stop), QTextOption::LeftTab));
    format.setTabPositions(tabs);
    return format;
}

QTextCharFormat charFormat(const RtfCharacterFormat& character) {
    QTextCharFormat format;
    if (!character.fontFamily.empty())
        format.setFontFamilies({QString::fromStdString(character.fontFamily)});
    format.setFontPointSize(character.pointSize);
    format.setFontWeight(character.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(character.italic);
    format.setFontUnderline(character.underline);
    format.setFontStrikeOut(character.strikeOut);
    if (character.colour)
        format.setForeground(toColour(*character.colour));
    if (character.background)
        format.setBackground(toColour(*character.background));
    if (character.vertical == RtfVerticalPosition::Superscript)
        format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    else if (character.vertical == RtfVerticalPosition::Subscript)
        format.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    return format;
}

// The attachment's file, inside the folder only.
QString attachmentPath(const QString& folder, const std::string& nameInRtf) {
    if (folder.isEmpty())
        return {};
    for (const std::string& candidate : {nameInRtf, attachmentFileName(nameInRtf)}) {
        const QString name = QString::fromStdString(candidate);
        if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
            continue;
        const QString path = QDir(folder).filePath(name);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

void insertAttachment(QTextCursor& cursor, QTextDocument& document, const QString& path,
                      int number) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return;
    if (image.width() > kMaximumImageWidth)
        image = image.scaledToWidth(kMaximumImageWidth, Qt::SmoothTransformation);
    const QUrl name(QStringLiteral("attachment:%1").arg(number));
    document.addResource(QTextDocument::ImageResource, name, image);
    QTextImageFormat format;
    format.setName(name.toString());
    format.setWidth(image.width());
    format.setHeight(image.height());
    cursor.insertImage(format);
}

} // namespace

void fillTextDocument(QTextDocument& document, const RtfDocument& rtf,
                      const QString& attachmentFolder) {
    document.clear();
    QTextCursor cursor(&document);
    int attachments = 0;
    bool first = true;
    for (const RtfParagraph& paragraph : rtf.paragraphs) {
        if (first)
            cursor.setBlockFormat(blockFormat(paragraph.format));
        else
            cursor.insertBlock(blockFormat(paragraph.format));
        first = false;
        for (const RtfRun& run : paragraph.runs) {
            if (!run.attachment.empty()) {
                const QString path = attachmentPath(attachmentFolder, run.attachment);
                if (!path.isEmpty())
                    insertAttachment(cursor, document, path, ++attachments);
                continue;
            }
            cursor.insertText(QString::fromStdString(run.text), charFormat(run.format));
        }
    }
}

bool loadRichTextFile(QTextDocument& document, const QString& path) {
    const QFileInfo info(path);
    const QString rtfPath = info.isDir() ? QDir(path).filePath("TXT.rtf") : path;
    QFile file(rtfPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Past the limit the text is cut short, and shown as far as it was read.
    const QByteArray bytes = file.read(kMaximumRtfSize);
    const std::optional<RtfDocument> rtf =
        readRtf(std::string_view(bytes.constData(), bytes.size()));
    if (!rtf)
        return false;
    fillTextDocument(document, *rtf, info.isDir() ? path : QString());
    return true;
}

} // namespace korvun::ui

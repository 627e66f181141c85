#pragma once
// A reader for the RTF that rich-text editors write (TextEdit, WordPad, LibreOffice): fonts,
// sizes, bold, italic, underline, colours, alignment, indents, tabs, \uN and \'hh characters,
// and the NeXTGraphic attachments of an .rtfd folder. The result is a plain model that the
// interface turns into a text document; the reader itself needs no toolkit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvun::formats {

struct RtfColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const RtfColour&, const RtfColour&) = default;
};

enum class RtfAlignment { Left, Centre, Right, Justified };
enum class RtfVerticalPosition { Baseline, Superscript, Subscript };

struct RtfCharacterFormat {
    std::string fontFamily; ///< empty: the reader's default font
    double pointSize = 12;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::optional<RtfColour> colour;     ///< nullopt: the default text colour
    std::optional<RtfColour> background; ///< nullopt: none
    RtfVerticalPosition vertical = RtfVerticalPosition::Baseline;
    friend bool operator==(const RtfCharacterFormat&, const RtfCharacterFormat&) = default;
};

/// A stretch of text in one format, or one attached image (attachment set, text empty).
struct RtfRun {
    std::string text; ///< UTF-8; "\t" for tabs, U+2028 for line breaks inside a paragraph
    RtfCharacterFormat format;
    std::string attachment; ///< file name inside the .rtfd folder
};

/// Lengths are in twips (1/20 point), as RTF writes them.
struct RtfParagraphFormat {
    RtfAlignment alignment = RtfAlignment::Left;
    int leftIndent = 0;
    int rightIndent = 0;
    int firstLineIndent = 0;
    int spaceBefore = 0;
    int spaceAfter = 0;
    std::vector<int> tabStops;
    friend bool operator==(const RtfParagraphFormat&, const RtfParagraphFormat&) = default;
};

struct RtfParagraph {
    RtfParagraphFormat format;
    std::vector<RtfRun> runs;
    std::string plainText() const;
};

struct RtfDocument {
    std::vector<RtfParagraph> paragraphs;
    /// The text with paragraphs joined by "\n" (attachments left out).
    std::string plainText() const;
    /// Every attachment's file name, in document order.
    std::vector<std::string> attachments() const;
};

/// Parses an RTF document. nullopt when the text is not RTF; anything else it does not know is
/// skipped, and a truncated document, or one that nests groups absurdly deep, keeps what was
/// read up to there.
std::optional<RtfDocument> readRtf(std::string_view rtf);

/// Cocoa may prefix an attachment name with "N__#$!@%!#__" to keep names unique; the file in
/// the folder bears the name without it.
std::string attachmentFileName(const std::string& nameInRtf);

} // namespace korvun::formats

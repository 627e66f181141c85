#include "formats/RtfReader.h"
#include "run/RunLog.h"

#include <gtest/gtest.h>

namespace korvun::formats {
namespace {

struct TextCase {
    const char* name;
    std::string rtf;
    std::string text; // paragraphs joined by "\n"
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class RtfText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RtfText, ReadsTheText) {
    const auto document = readRtf(GetParam().rtf);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->plainText(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RtfText,
    ::testing::Values(
        TextCase{"plain", R"({\rtf1\ansi Hello world})", "Hello world"},
        TextCase{"paragraphs", R"({\rtf1 one\par two\par})", "one\ntwo"},
        TextCase{"cocoaLineEnds", "{\\rtf1 one\\\ntwo}", "one\ntwo"},
        TextCase{"escapes", R"({\rtf1 \{a\} b\\c\~d})", "{a} b\\c\u00A0d"},
        TextCase{"windows1252", R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'93q\'94})",
                 "caf\u00E9 \u201Cq\u201D"},
        TextCase{"macRoman", R"({\rtf1\mac caf\'8e})", "caf\u00E9"},
        TextCase{"fontCharsetWins", R"({\rtf1\ansi{\fonttbl\f0\fcharset77 Geneva;}\f0 \'8e})",
                 "\u00E9"},
        TextCase{"unicodeWithFallback", R"({\rtf1\uc1\u8364?\u-3904?x})", "\u20AC\uF0C0x"},
        TextCase{"unicodeFallbackIsHex", R"({\rtf1\uc1\u233\'e9!})", "\u00E9!"},
        TextCase{"surrogatePair", R"({\rtf1\uc0\u-10179\u-8704 !})", "\U0001F600!"},
        TextCase{"tabsAndLines", R"({\rtf1 a\tab b\line c})", "a\tb\u2028c"},
        TextCase{"namedCharacters", R"({\rtf1 \emdash\bullet\lquote\rdblquote})",
                 "\u2014\u2022\u2018\u201D"},
        TextCase{"skippedDestinations",
                 R"({\rtf1{\info{\title T}{\author A}}{\*\generator X;}{\stylesheet{\s0 N;}}Body})",
                 "Body"},
        TextCase{"fieldShowsResult", R"({\rtf1{\field{\*\fldinst HYPERLINK "x"}{\fldrslt site}}})",
                 "site"},
        TextCase{"binarySkipped", "{\\rtf1 a{\\*\\obj\\bin3 }}}b}c}", "ac"},
        TextCase{"truncated", R"({\rtf1 abc)", "abc"},
        TextCase{"leadingBlanksAndBom", "\xEF\xBB\xBF \n{\\rtf1 x}", "x"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RtfReader, RefusesWhatIsNotRtf) {
    EXPECT_FALSE(readRtf("Hello").has_value());
    EXPECT_FALSE(readRtf("").has_value());
    EXPECT_FALSE(readRtf(std::string(100000, '{')).has_value());
}

TEST(RtfReader, NestingTooDeepKeepsWhatWasRead) {
    const auto document = readRtf("{\\rtf1 intro\\par " + std::string(100000, '{') + "lost}");
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->plainText(), "intro");
}

TEST(RtfReader, ReadsCharacterFormats) {
    const auto document = readRtf(
        R"({\rtf1{\fonttbl\f0\fswiss Helvetica;\f1\fmodern Courier New;})"
        R"({\colortbl;\red255\green0\blue0;\red0\green0\blue255;})"
        R"(\f0\fs24 a\b b\b0\i c\i0\ul d\ulnone\strike e\strike0 {\f1\fs36\cf1 f}\cf2 g\cf0 h})");
    ASSERT_TRUE(document.has_value());
    ASSERT_EQ(document->paragraphs.size(), 1u);
    const auto& runs = document->paragraphs[0].runs;
    ASSERT_EQ(runs.size(), 8u);
    EXPECT_EQ(runs[0].text, "a");
    EXPECT_EQ(runs[0].format.fontFamily, "Helvetica");
    EXPECT_EQ(runs[0].format.pointSize, 12);
    EXPECT_TRUE(runs[1].format.bold);
    EXPECT_FALSE(runs[2].format.bold);
    EXPECT_TRUE(runs[2].format.italic);
    EXPECT_TRUE(runs[3].format.underline);
    EXPECT_TRUE(runs[4].format.strikeOut);
    EXPECT_EQ(runs[5].text, "f");
    EXPECT_EQ(runs[5].format.fontFamily, "Courier New");
    EXPECT_EQ(runs[5].format.pointSize, 18);
    EXPECT_EQ(runs[5].format.colour, (RtfColour{255, 0, 0}));
    EXPECT_EQ(runs[6].format.colour, (RtfColour{0, 0, 255}));
    EXPECT_EQ(runs[6].format.pointSize, 12); // the group's size ended with it
    EXPECT_FALSE(runs[7].format.colour.has_value());
}

TEST(RtfReader, ReadsParagraphFormats) {
    const auto document =
        readRtf(R"({\rtf1\pard\qc Title\par\pard\tx720\tx1440\li360\fi-360\sa120 a\tab b\par)"
                R"(\pard\qr right\par\qj})");
    ASSERT_TRUE(document.has_value());
    ASSERT_EQ(document->paragraphs.size(), 3u);
    EXPECT_EQ(document->paragraphs[0].format.alignment, RtfAlignment::Centre);
    const RtfParagraphFormat& second = document->paragraphs[1].format;
    EXPECT_EQ(second.alignment, RtfAlignment::Left);
    EXPECT_EQ(second.tabStops, (std::vector<int>{720, 1440}));
    EXPECT_EQ(second.leftIndent, 360);
    EXPECT_EQ(second.firstLineIndent, -360);
    EXPECT_EQ(second.spaceAfter, 120);
    EXPECT_EQ(document->paragraphs[2].format.alignment, RtfAlignment::Right);
}

TEST(RtfReader, ReadsAttachmentsAndDropsTheirPlaceholder) {
    const auto document = readRtf(
        "{\\rtf1\\ansi\\ansicpg1252 before{{\\NeXTGraphic Pasted Graphic.tiff \\width640 "
        "\\height480\n}\xAC}after\\par\n{{\\NeXTGraphic 1__#$!@%!#__logo.png \\width20\n}\xAC}}");
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->plainText(), "beforeafter\n");
    EXPECT_EQ(document->attachments(),
              (std::vector<std::string>{"Pasted Graphic.tiff", "1__#$!@%!#__logo.png"}));
    EXPECT_EQ(attachmentFileName("1__#$!@%!#__logo.png"), "logo.png");
    EXPECT_EQ(attachmentFileName("logo.png"), "logo.png");
    EXPECT_EQ(attachmentFileName("a__#$!@%!#__logo.png"), "a__#$!@%!#__logo.png");
}

TEST(RtfReader, ReadsWhatTextEditWrites) {
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n"
        "\\cocoatextscaling0\\cocoaplatform0{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica-Bold;"
        "\\f1\\fswiss\\fcharset0 Helvetica;}\n"
        "{\\colortbl;\\red255\\green255\\blue255;\\red0\\green0\\blue0;}\n"
        "{\\*\\expandedcolortbl;;\\cssrgb\\c0\\c0\\c0;}\n"
        "\\paperw11900\\paperh16840\\margl1440\\margr1440\\vieww11520\\viewh8400\\viewkind0\n"
        "\\pard\\tx566\\tx1133\\pardirnatural\\qc\\partightenfactor0\n\n"
        "\\f0\\b\\fs28 \\cf2 Demo Patch\\\n"
        "\\pard\\tx566\\pardirnatural\\partightenfactor0\n\n"
        "\\f1\\b0\\fs24 \\cf2 Brings Demo to 1.1 \\uc0\\u8212  drop it on the window.}";
    const auto document = readRtf(rtf);
    ASSERT_TRUE(document.has_value());
    ASSERT_EQ(document->paragraphs.size(), 2u);
    EXPECT_EQ(document->plainText(),
              "Demo Patch\nBrings Demo to 1.1 \u2014 drop it on the window.");
    const RtfRun& title = document->paragraphs[0].runs.at(0);
    EXPECT_EQ(document->paragraphs[0].format.alignment, RtfAlignment::Centre);
    EXPECT_TRUE(title.format.bold);
    EXPECT_EQ(title.format.pointSize, 14);
    EXPECT_EQ(title.format.fontFamily, "Helvetica-Bold");
    EXPECT_EQ(title.format.colour, (RtfColour{0, 0, 0}));
    EXPECT_EQ(document->paragraphs[1].format.alignment, RtfAlignment::Left);
}

// The saved run log reads back with its text and colours, whatever characters its paths hold.
TEST(RtfReader, ReadsBackTheSavedRunLog) {
    RunLog log;
    log.append("Examining File : /Contents/{odd}\\name  -> OK\n", LogColour::Black);
    log.append("Data of file : /caf\u00e9/\U0001F600\tx -> failed\n", LogColour::Red);
    log.append("Done\n", LogColour::None);
    const auto document = readRtf(log.toRtf());
    ASSERT_TRUE(document.has_value());
    ASSERT_GE(document->paragraphs.size(), 3u);
    std::string text;
    for (std::size_t i = 0; i < 3; ++i) {
        text += document->paragraphs[i].plainText() + "\n";
        ASSERT_FALSE(document->paragraphs[i].runs.empty());
    }
    EXPECT_EQ(text, log.plainText());
    EXPECT_EQ(document->paragraphs[0].runs[0].format.colour, (RtfColour{0, 0, 0}));
    EXPECT_EQ(document->paragraphs[1].runs[0].format.colour, (RtfColour{255, 0, 0}));
    EXPECT_FALSE(document->paragraphs[2].runs[0].format.colour.has_value());
}

} // namespace
} // namespace korvun::formats

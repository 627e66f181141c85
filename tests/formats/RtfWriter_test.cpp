#include "formats/RtfWriter.h"
#include "run/RunLog.h"

#include <gtest/gtest.h>

using namespace korvun;
using namespace korvun::formats;

namespace {

std::string bodyOf(const std::string& rtf) {
    std::string marker = "\\pard\\f0\\fs24 ";
    auto at = rtf.find(marker);
    return at == std::string::npos ? "" : rtf.substr(at + marker.size());
}

std::string rtfOf(const std::string& text) {
    RtfWriter writer;
    writer.append(text, RtfWriter::Colour::Default);
    std::string body = bodyOf(writer.finish());
    return body.substr(0, body.size() - 2); // without the closing "}\n"
}

} // namespace

TEST(RtfWriter, EscapesSpecialAndNonAsciiCharacters) {
    struct Case {
        const char* text;
        const char* rtf;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a\\b{c}", "a\\\\b\\{c\\}"},
        {"caf\xC3\xA9", "caf\\u233?"},
        {"\xE2\x82\xAC 5", "\\u8364? 5"},
        {"\xEF\xBC\xA1", "\\u-223?"},                // U+FF21 above 32767: negative
        {"\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?"}, // U+1F600 as a surrogate pair
        {"bad\xFFz", "bad\\u-3?z"},                  // invalid UTF-8: U+FFFD
        {"\xC3", "\\u-3?"},                          // truncated sequence
        {"\xC0\xAF", "\\u-3?\\u-3?"},                // overlong form
        {"a\tb", "a\\tab b"},
        {"one\ntwo\n", "one\\par\ntwo\\par\n"},
        {"Icon\r", "Icon"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtfOf(c.text), c.rtf) << c.text;
}

TEST(RunLog, PlainTextAndColouredRtf) {
    RunLog log;
    log.append("Examining files\n", LogColour::None);
    log.append("/Contents/MacOS/Demo OK\n", LogColour::Black);
    log.append("/Contents/{odd}\\name failed\n", LogColour::Red);
    log.append("Done\n", LogColour::None);
    EXPECT_EQ(log.plainText(), "Examining files\n/Contents/MacOS/Demo OK\n"
                               "/Contents/{odd}\\name failed\nDone\n");
    std::string rtf = log.toRtf();
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
    EXPECT_NE(rtf.find("{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;}"),
              std::string::npos);
    EXPECT_EQ(bodyOf(rtf), "Examining files\\par\n"
                           "\\cf1 /Contents/MacOS/Demo OK\\par\n"
                           "\\cf2 /Contents/\\{odd\\}\\\\name failed\\par\n"
                           "\\cf0 Done\\par\n}\n");
    int depth = 0;
    for (std::size_t i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\') {
            ++i;
            continue;
        }
        depth += rtf[i] == '{' ? 1 : rtf[i] == '}' ? -1 : 0;
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
    log.clear();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(log.plainText(), "");
}

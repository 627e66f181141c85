// JSON string literals of texts as a run may hold them: paths with any byte, lines with
// control characters, localized UTF-8.
#include "cli/JsonLines.h"

#include <gtest/gtest.h>

namespace korvun::cli {
namespace {

TEST(JsonLines, StringLiterals) {
    const struct {
        std::string text;
        std::string literal;
    } cases[] = {
        {"plain /path/Demo.app", R"("plain /path/Demo.app")"},
        {"quote \" backslash \\", R"("quote \" backslash \\")"},
        {"line\nend\ttab\r", R"("line\nend\ttab\r")"},
        {std::string("nul\0bell\x07"
                     "del\x7f",
                     13),
         R"("nul\u0000bell\u0007del\u007f")"},
        {"Fran\xc3\xa7"
         "ais \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"Fran\xc3\xa7"
         "ais \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // Not UTF-8: a Latin-1 byte, a lone continuation, an overlong slash, a surrogate,
        // a sequence cut short at the end.
        {"caf\xe9", R"("caf\ufffd")"},
        {"\x80x", R"("\ufffdx")"},
        {"\xc0\xaf", R"("\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"end\xe2\x82", R"("end\ufffd\ufffd")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonString(c.text), c.literal) << c.literal;
}

TEST(JsonLines, ObjectsBeginWithEventAndCodeAndTakeOneLine) {
    const std::string line = JsonObject("entry", "done")
                                 .add("patch", 2)
                                 .add("failed", false)
                                 .add("lines", std::vector<std::string>{"a\nb", "c"})
                                 .add("chain", std::vector<int>{1, 2})
                                 .line();
    EXPECT_EQ(line, "{\"event\":\"entry\",\"code\":\"done\",\"patch\":2,\"failed\":false,"
                    "\"lines\":[\"a\\nb\",\"c\"],\"chain\":[1,2]}\n");
}

} // namespace
} // namespace korvun::cli

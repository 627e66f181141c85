#include "formats/StringsFile.h"
#include "platform/FileSystem.h"
#include "platform/Localization.h"
#include "platform/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace korvun::platform;

namespace {

using Table = std::map<std::string, std::string>;

std::string utf16(const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        if (bigEndian)
            out += '\0';
        out += c;
        if (!bigEndian)
            out += '\0';
    }
    return out;
}

TEST(StringsFile, Parses) {
    struct Case {
        const char* what;
        std::string text;
        Table expected;
    } cases[] = {
        {"plain", "\"Cancel\" = \"Annuler\";", {{"Cancel", "Annuler"}}},
        {"comments and blank lines",
         "/* Alert title\n   over two lines */\n\"A\" = \"B\"; // trailing\n\n// "
         "only\n\"C\"=\"D\";",
         {{"A", "B"}, {"C", "D"}}},
        {"escapes",
         R"("Line\nNext\t\"q\"\\" = "\U00e9t\u00E9 \101";)",
         {{"Line\nNext\t\"q\"\\", "\xC3\xA9t\xC3\xA9 A"}}},
        {"surrogate pair", R"("k" = "\UD83D\UDE00";)", {{"k", "\xF0\x9F\x98\x80"}}},
        {"unquoted key and value",
         "rootSymbol = \"\xE2\x9C\x93\";\nkey2 = value_2;",
         {{"rootSymbol", "\xE2\x9C\x93"}, {"key2", "value_2"}}},
        {"key alone", "\"Same\";", {{"Same", "Same"}}},
        {"UTF-8 with BOM", "\xEF\xBB\xBF\"a\" = \"\xC3\xA0\";", {{"a", "\xC3\xA0"}}},
        {"UTF-16 LE", utf16("\"Open\" = \"Ouvrir\";", false), {{"Open", "Ouvrir"}}},
        {"UTF-16 BE", utf16("/* c */ \"Open\" = \"Ouvrir\";", true), {{"Open", "Ouvrir"}}},
        {"later key wins", "\"k\" = \"1\"; \"k\" = \"2\";", {{"k", "2"}}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        auto table = korvun::formats::parseStringsFile(c.text);
        ASSERT_TRUE(table) << c.what;
        EXPECT_EQ(*table, c.expected) << c.what;
    }
}

TEST(StringsFile, RejectsSyntaxErrors) {
    const char* cases[] = {
        "\"a\" = \"b\"",        // no semicolon
        "\"a\" = \"b;",         // unterminated string
        "\"a\" = ;",            // no value
        "/* open comment",      // unterminated comment
        "\"a\" = \"\\U12\";",   // short escape
        "\"a\" = \"\\UDC00\";", // lone low surrogate
        "= \"b\";",             // no key
        "\"a\" \"b\";",         // no equals sign
    };
    for (const char* text : cases)
        EXPECT_FALSE(korvun::formats::parseStringsFile(text)) << text;
    EXPECT_FALSE(
        korvun::formats::parseStringsFile(std::string("\xFF\xFE\x22", 3))); // odd UTF-16 length
}

class LocalizationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        setLocalizationTable({});
    }
    void table(const std::string& folder, const std::string& text) {
        ASSERT_TRUE(createDirectories(temp.path() + "/" + folder));
        ASSERT_TRUE(writeFile(temp.path() + "/" + folder + "/Localizable.strings", text));
    }
    TempFolder temp;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LocalizationTest, FindsTheTableOfTheLocale) {
    table("French.lproj", "\"Cancel\" = \"Annuler\"; \"Quit\" = \"Quitter\";");
    table("fr_CA.lproj", "\"Quit\" = \"Sortir\";");
    table("de.lproj", "\"Cancel\" = \"Abbrechen\";");
    struct Case {
        const char* variable;
        const char* value;
        const char* cancel;
        const char* quit;
    } cases[] = {
        {"LANG", "fr_FR.UTF-8", "Annuler", "Quitter"},
        {"LANG", "fr_CA.UTF-8", "Annuler", "Sortir"},
        {"LC_MESSAGES", "de_DE.UTF-8@euro", "Abbrechen", "Quit"},
        {"LC_ALL", "C", "Cancel", "Quit"},
        {"LANG", "ja_JP.UTF-8", "Cancel", "Quit"},
    };
    for (const auto& c : cases) {
        ::setenv("LANG", "fr_FR.UTF-8", 1); // LC_ALL and LC_MESSAGES come before LANG
        ::setenv(c.variable, c.value, 1);
        loadLocalization(temp.path());
        EXPECT_EQ(localized("Cancel"), c.cancel) << c.value;
        EXPECT_EQ(localized("Quit"), c.quit) << c.value;
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
    }
}

TEST_F(LocalizationTest, WithoutTranslationTheKeyIsTheText) {
    table("fr.lproj", "\"Empty\" = \"\";\n\"broken");
    ::setenv("LANG", "fr", 1);
    loadLocalization(temp.path()); // a damaged table is no table
    EXPECT_EQ(localized("Empty"), "Empty");
    loadLocalization(temp.path() + "/missing");
    EXPECT_EQ(localized("Anything"), "Anything");
    setLocalizationTable({{"Open", "Ouvrir"}});
    EXPECT_EQ(localized("Open"), "Ouvrir");
}

} // namespace

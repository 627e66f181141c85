#include "package/Plist.h"
#include "package/PlistGuard.h"
#include "platform/TempFolder.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

using namespace korvun;
using namespace korvun::package;

namespace {

std::string xmlPlist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           body + "</dict>\n</plist>\n";
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string toBinary(const std::string& xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), std::uint32_t(xml.size()), &root);
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    std::string bytes(bin, length);
    plist_to_bin_free(bin);
    plist_free(root);
    return bytes;
}

const std::string kSample =
    xmlPlist("<key>text</key><string>Demo &amp; Co</string>\n"
             "<key>count</key><integer>3</integer>\n"
             "<key>negative</key><integer>-12</integer>\n"
             "<key>ratio</key><real>2.75</real>\n"
             "<key>flag</key><true/>\n"
             "<key>when</key><date>2003-05-06T07:08:09Z</date>\n"
             "<key>blob</key><data>AAEC/w==</data>\n"
             "<key>list</key><array><string>a</string><integer>1</integer></array>\n"
             "<key>File1</key><dict><key>type</key><string>Create</string></dict>\n");

void expectSample(const PlistDictionary& root) {
    EXPECT_EQ(textForKey(&root, "text"), "Demo & Co");
    ASSERT_NE(lookup(&root, "count"), nullptr);
    EXPECT_EQ(*lookup(&root, "count")->integer(), 3);
    EXPECT_EQ(*lookup(&root, "negative")->integer(), -12);
    EXPECT_DOUBLE_EQ(*lookup(&root, "ratio")->real(), 2.75);
    EXPECT_EQ(*lookup(&root, "flag")->boolean(), true);
    EXPECT_EQ(dateForKey(&root, "when")->seconds, 1052204889); // 2003-05-06T07:08:09Z
    EXPECT_EQ(lookup(&root, "blob")->data()->bytes, std::string("\x00\x01\x02\xff", 4));
    const PlistArray* list = lookup(&root, "list")->array();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(*(*list)[0].string(), "a");
    EXPECT_EQ(textForKey(subDictionary(&root, "File1"), "type"), "Create");
}

} // namespace

TEST(Plist, ReadsXmlAndBinaryIntoTheSameTree) {
    auto fromXml = parsePlist(kSample);
    ASSERT_TRUE(fromXml);
    expectSample(*fromXml);
    auto fromBinary = parsePlist(toBinary(kSample));
    ASSERT_TRUE(fromBinary);
    expectSample(*fromBinary);
}

TEST(Plist, UnreadableOrNonDictionaryGivesNothing) {
    platform::TempFolder temp;
    EXPECT_FALSE(readPlistFile(temp.path() + "/missing.plist"));
    EXPECT_FALSE(readPlistFile(temp.path()));
    EXPECT_FALSE(parsePlist(""));
    EXPECT_FALSE(parsePlist("not a property list"));
    EXPECT_FALSE(parsePlist("<plist><array><string>x</string></array></plist>"));
    EXPECT_FALSE(lookup(nullptr, "NumberOfPatch"));
    EXPECT_EQ(intForKey(nullptr, "NumberOfPatch"), 0);
    EXPECT_FALSE(switchForKey(nullptr, "displayMenu"));
    EXPECT_FALSE(textForKey(nullptr, "windowTitle"));
}

TEST(Plist, EveryReadGoesToDisk) {
    platform::TempFolder temp;
    std::string path = temp.path() + "/main.plist";
    writeBytes(path, xmlPlist("<key>NumberOfPatch</key><integer>1</integer>"));
    auto first = readPlistFile(path);
    EXPECT_EQ(intForKey(first ? &*first : nullptr, "NumberOfPatch"), 1);
    writeBytes(path, xmlPlist("<key>NumberOfPatch</key><integer>2</integer>"));
    auto second = readPlistFile(path);
    EXPECT_EQ(intForKey(second ? &*second : nullptr, "NumberOfPatch"), 2);
}

TEST(Plist, WritesXmlThatReadsBack) {
    platform::TempFolder temp;
    std::string path = temp.path() + "/out.plist";
    auto original = parsePlist(kSample);
    ASSERT_TRUE(original);
    ASSERT_TRUE(writePlistFile(path, *original));
    auto back = readPlistFile(path);
    ASSERT_TRUE(back);
    expectSample(*back);
    std::ifstream in(path);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "<?xml");
    EXPECT_FALSE(writePlistFile(temp.path() + "/no/such/folder/out.plist", *original));
}

TEST(Plist, IntValueIsLenient) {
    struct Case {
        PlistValue value;
        int expected;
    };
    const Case cases[] = {
        {PlistValue(std::string("3")), 3},
        {PlistValue(std::int64_t(3)), 3},
        {PlistValue(std::string(" 3")), 3},
        {PlistValue(std::string("\t 12abc")), 12},
        {PlistValue(std::string("-7")), -7},
        {PlistValue(std::string("+4")), 4},
        {PlistValue(std::string("abc")), 0},
        {PlistValue(std::string("")), 0},
        {PlistValue(std::string("- 4")), 0},
        {PlistValue(std::string("99999999999")), INT_MAX},
        {PlistValue(std::string("-99999999999")), INT_MIN},
        {PlistValue(std::int64_t(1) << 40), INT_MAX},
        {PlistValue(3.9), 3},
        {PlistValue(-3.9), -3},
        {PlistValue(true), 0},
        {PlistValue(), 0},
        {PlistValue(std::make_shared<PlistDictionary>()), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(intValue(&c.value), c.expected) << ::testing::PrintToString(c.expected);
    EXPECT_EQ(intValue(nullptr), 0);
}

TEST(Plist, SwitchesAreExactStrings) {
    auto root = parsePlist(xmlPlist("<key>upper</key><string>YES</string>"
                                    "<key>lower</key><string>yes</string>"
                                    "<key>one</key><string>1</string>"
                                    "<key>boolean</key><true/>"
                                    "<key>number</key><integer>1</integer>"));
    ASSERT_TRUE(root);
    EXPECT_TRUE(switchForKey(&*root, "upper"));
    EXPECT_FALSE(switchForKey(&*root, "lower"));
    EXPECT_FALSE(switchForKey(&*root, "upper", "1"));
    EXPECT_TRUE(switchForKey(&*root, "one", "1"));
    EXPECT_FALSE(switchForKey(&*root, "boolean"));
    EXPECT_FALSE(switchForKey(&*root, "number", "1"));
    EXPECT_FALSE(switchForKey(&*root, "absent"));
    EXPECT_FALSE(textForKey(&*root, "number"));
}

TEST(Plist, NumberedKeysAreDecimalWithoutPadding) {
    EXPECT_EQ(numberedKey("File", 1), "File1");
    EXPECT_EQ(numberedKey("File", 10), "File10");
    EXPECT_EQ(numberedKey("Special", 2), "Special2");
}

TEST(Plist, PresentNumbersAreThoseOfKeysWithinTheCount) {
    PlistDictionary entries;
    for (const char* key : {"File10", "File2", "File1", "File01", "File", "Filex", "File3",
                            "File12345678901", "Special1"})
        entries[key] = PlistValue(std::string("x"));
    EXPECT_EQ(presentNumbers(&entries, "File", 10), (std::vector<int>{1, 2, 3, 10}));
    EXPECT_EQ(presentNumbers(&entries, "File", 2), (std::vector<int>{1, 2}));
    EXPECT_EQ(presentNumbers(&entries, "File", 2147483647), (std::vector<int>{1, 2, 3, 10}));
    EXPECT_TRUE(presentNumbers(&entries, "File", 0).empty());
    EXPECT_TRUE(presentNumbers(nullptr, "File", 5).empty());
}

// ---- Hostile descriptions: refused, never a crash ----

namespace {

/// A binary list by hand: objects are (marker, payload) and references are one byte.
std::string binaryList(const std::vector<std::string>& objects, unsigned root = 0) {
    std::string bytes = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(bytes.size());
        bytes += object;
    }
    std::uint64_t table = bytes.size();
    for (auto offset : offsets) {
        bytes += char(offset >> 24);
        bytes += char(offset >> 16);
        bytes += char(offset >> 8);
        bytes += char(offset);
    }
    std::string trailer(32, '\0');
    trailer[6] = 4; // offset size
    trailer[7] = 4; // reference size
    auto put64 = [&](std::size_t at, std::uint64_t value) {
        for (int i = 0; i < 8; ++i)
            trailer[at + i] = char(value >> (56 - 8 * i));
    };
    put64(8, objects.size());
    put64(16, root);
    put64(24, table);
    return bytes + trailer;
}

std::string reference(std::uint32_t index) {
    return {char(index >> 24), char(index >> 16), char(index >> 8), char(index)};
}

/// An array object of the given references.
std::string arrayObject(const std::vector<std::uint32_t>& refs) {
    std::string object(1, char(0xA0 | refs.size()));
    for (auto ref : refs)
        object += reference(ref);
    return object;
}

} // namespace

TEST(PlistHostile, DeepXmlNestingIsRefused) {
    std::string open, close;
    for (int i = 0; i < 200000; ++i) {
        open += "<array>";
        close += "</array>";
    }
    EXPECT_FALSE(parsePlist(xmlPlist("<key>a</key>" + open + close)));
    EXPECT_FALSE(parsePlist(xmlPlist("<key>a</key>" + open)));
    std::string modest_open, modest_close;
    for (int i = 0; i < 20; ++i) {
        modest_open += "<array>";
        modest_close += "</array>";
    }
    EXPECT_TRUE(parsePlist(xmlPlist("<key>a</key>" + modest_open + modest_close)));
}

TEST(PlistHostile, BinaryNestingCyclesAndExpansionAreRefused) {
    // A dictionary {a: array} wrapped round a chain of arrays, each holding the next.
    auto chain = [](std::size_t depth) {
        std::vector<std::string> objects;
        objects.push_back(std::string(1, char(0xD1)) + reference(1) + reference(2));
        objects.push_back("\x51"
                          "a");
        for (std::size_t i = 0; i < depth; ++i)
            objects.push_back(arrayObject({std::uint32_t(objects.size() + 1)}));
        objects.push_back(arrayObject({}));
        return binaryList(objects);
    };
    EXPECT_TRUE(parsePlist(chain(10)));
    EXPECT_FALSE(parsePlist(chain(100000)));

    // An array that holds itself.
    EXPECT_FALSE(parsePlist(binaryList({std::string(1, char(0xD1)) + reference(1) + reference(2),
                                        "\x51"
                                        "a",
                                        arrayObject({2})})));

    // Forty levels of an array holding the next one twice: 2^40 values once expanded.
    std::vector<std::string> doubling;
    doubling.push_back(std::string(1, char(0xD1)) + reference(1) + reference(2));
    doubling.push_back("\x51"
                       "a");
    for (std::uint32_t i = 2; i < 42; ++i)
        doubling.push_back(arrayObject({i + 1, i + 1}));
    doubling.push_back("\x08");
    EXPECT_FALSE(parsePlist(binaryList(doubling)));

    // A dictionary announcing a billion entries.
    std::string huge = std::string(1, char(0xDF)) + "\x12" + std::string("\x40\x00\x00\x00", 4);
    EXPECT_FALSE(parsePlist(binaryList({huge})));
    // A reference past the objects, and a root past the table.
    EXPECT_FALSE(parsePlist(binaryList({arrayObject({7})})));
    EXPECT_FALSE(parsePlist(binaryList({arrayObject({})}, 5)));
}

TEST(PlistHostile, DamagedBytesNeverCrash) {
    const std::string seeds[] = {kSample, toBinary(kSample)};
    std::mt19937 random(1234);
    for (const std::string& seed : seeds) {
        for (int round = 0; round < 5000; ++round) {
            std::string bytes = seed;
            int changes = 1 + int(random() % 4);
            for (int i = 0; i < changes; ++i)
                bytes[random() % bytes.size()] = char(random());
            if (random() % 4 == 0)
                bytes.resize(random() % bytes.size());
            (void)parsePlist(bytes);
        }
    }
    SUCCEED();
}

TEST(PlistHostile, DatesOutOfRangeKeepAValidFraction) {
    // A binary dictionary { "d" = <date> } whose date is a double no time can hold.
    auto dateObject = [](double value) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        std::string object(1, char(0x33));
        for (int i = 0; i < 8; ++i)
            object += char(bits >> (56 - 8 * i));
        return object;
    };
    for (double value : {std::nan(""), 1e300, -1e300, HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(value);
        auto dictionary =
            parsePlist(binaryList({std::string(1, char(0xD1)) + reference(1) + reference(2),
                                   "\x51"
                                   "d",
                                   dateObject(value)}));
        ASSERT_TRUE(dictionary);
        auto date = dateForKey(&*dictionary, "d");
        ASSERT_TRUE(date);
        EXPECT_GE(date->nanoseconds, 0);
        EXPECT_LT(date->nanoseconds, 1000000000);
    }
}

TEST(PlistHostile, OversizedFilesAreNotRead) {
    PlistLimits limits;
    limits.maxBytes = 64;
    EXPECT_FALSE(plistWithinLimits(kSample, limits));
    EXPECT_TRUE(plistWithinLimits(kSample));
}

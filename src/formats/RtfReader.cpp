#include "formats/RtfReader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>

namespace korvun::formats {

namespace {

constexpr std::size_t kMaximumGroupDepth = 512;
constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char32_t kLineSeparator = 0x2028;
constexpr char32_t kObjectReplacement = 0xFFFC;
constexpr char32_t kNotSign = 0x00AC; // TextEdit's placeholder after an attachment

// Windows-1252, bytes 0x80 to 0x9F; the rest of the upper half is Latin-1.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Mac OS Roman, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kMacRomanHigh = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

enum class CodePage { Windows1252, MacRoman, Latin1 };

char32_t decodeByte(unsigned char byte, CodePage page) {
    if (byte < 0x80)
        return byte;
    switch (page) {
    case CodePage::MacRoman:
        return kMacRomanHigh[byte - 0x80];
    case CodePage::Windows1252:
        return byte < 0xA0 ? kWindows1252High[byte - 0x80] : byte;
    case CodePage::Latin1:
        break;
    }
    return byte;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacementCharacter;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

enum class Destination {
    Text,        // the document's text
    Skip,        // a destination whose content is not shown
    FontTable,   // \fonttbl
    ColourTable, // \colortbl
    Attachment,  // \NeXTGraphic name
};

struct Font {
    std::string name;
    CodePage codePage = CodePage::Windows1252;
    bool hasCodePage = false;
};

// The state that a group inherits from its parent and drops at its end.
struct GroupState {
    Destination destination = Destination::Text;
    RtfCharacterFormat character;
    RtfParagraphFormat paragraph;
    int fontNumber = -1;
    int unicodeSkip = 1;          // \ucN: fallback characters after each \uN
    bool dropPlaceholder = false; // the next character stands in for an attachment
    bool attachmentNameDone = false;
};

class Parser {
  public:
    explicit Parser(std::string_view rtf) : in_(rtf) {}

    std::optional<RtfDocument> parse();

  private:
    GroupState& state() { return stack_.back(); }
    bool atEnd() const { return pos_ >= in_.size(); }

    void openGroup();
    bool closeGroup(); // false at the end of the root group
    void controlWord(const std::string& word, bool hasParameter, int parameter);
    void controlSymbol(char symbol);
    void character(char32_t c);
    void textCharacter(char32_t c);
    void byteCharacter(unsigned char byte);
    void endParagraph();
    void finishFontEntry();
    void finishColourEntry();
    CodePage currentCodePage() const;
    RtfCharacterFormat defaultCharacterFormat() const;
    std::string fontFamily(int number) const;
    std::optional<RtfColour> colour(int index) const;
    bool characterProperty(const std::string& word, bool hasParameter, int parameter);
    bool paragraphProperty(const std::string& word, int parameter);

    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<GroupState> stack_;
    RtfDocument document_;
    RtfParagraph paragraph_;
    CodePage documentCodePage_ = CodePage::Windows1252;
    int defaultFont_ = -1;
    std::map<int, Font> fonts_;
    int fontEntryNumber_ = -1;
    Font fontEntry_;
    std::vector<std::optional<RtfColour>> colours_;
    RtfColour colourEntry_;
    bool colourEntrySet_ = false;
    std::string attachmentName_;
    char16_t pendingHighSurrogate_ = 0;
    int skipCount_ = 0; // fallback characters still to skip after \uN
};

const std::set<std::string, std::less<>> kSkippedDestinations = {
    "author",       "buptim",    "comment",
    "creatim",      "doccomm",   "footer",
    "footerf",      "footerl",   "footerr",
    "footnote",     "ftncn",     "ftnsep",
    "ftnsepc",      "header",    "headerf",
    "headerl",      "headerr",   "info",
    "keywords",     "listtable", "listoverridetable",
    "object",       "objdata",   "operator",
    "pict",         "printim",   "private",
    "revtbl",       "revtim",    "rsidtbl",
    "stylesheet",   "subject",   "title",
    "xe",           "tc",        "txe",
    "fldinst",      "datafield", "filetbl",
    "generator",    "themedata", "colorschememapping",
    "latentstyles", "datastore", "mmathPr",
    "xmlnstbl",
};

std::optional<RtfDocument> Parser::parse() {
    std::size_t start = 0;
    if (in_.substr(0, 3) == "\xEF\xBB\xBF")
        start = 3;
    while (start < in_.size() && std::isspace(static_cast<unsigned char>(in_[start])))
        ++start;
    if (in_.substr(start, 5) != "{\\rtf")
        return std::nullopt;
    pos_ = start + 1;
    stack_.push_back(GroupState{});
    stack_.back().character = defaultCharacterFormat();

    while (!atEnd()) {
        const char c = in_[pos_++];
        if (c == '{') {
            if (stack_.size() >= kMaximumGroupDepth)
                break;
            openGroup();
        } else if (c == '}') {
            if (!closeGroup())
                break;
        } else if (c == '\\') {
            if (atEnd())
                break;
            const char next = in_[pos_];
            if (std::isalpha(static_cast<unsigned char>(next))) {
                std::string word;
                while (!atEnd() && std::isalpha(static_cast<unsigned char>(in_[pos_])) &&
                       word.size() < 32)
                    word += in_[pos_++];
                bool negative = false;
                if (!atEnd() && in_[pos_] == '-' && pos_ + 1 < in_.size() &&
                    std::isdigit(static_cast<unsigned char>(in_[pos_ + 1]))) {
                    negative = true;
                    ++pos_;
                }
                bool hasParameter = false;
                long long value = 0;
                while (!atEnd() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
                    hasParameter = true;
                    if (value < 100000000)
                        value = value * 10 + (in_[pos_] - '0');
                    ++pos_;
                }
                if (!atEnd() && in_[pos_] == ' ')
                    ++pos_;
                const int parameter = static_cast<int>(negative ? -value : value);
                controlWord(word, hasParameter, parameter);
            } else {
                ++pos_;
                controlSymbol(next);
            }
        } else if (c == '\r' || c == '\n') {
            // Line ends in the file are not text.
        } else {
            byteCharacter(static_cast<unsigned char>(c));
        }
    }
    if (!paragraph_.runs.empty())
        document_.paragraphs.push_back(std::move(paragraph_));
    return std::move(document_);
}

void Parser::openGroup() {
    GroupState inner = state();
    inner.dropPlaceholder = false;
    inner.attachmentNameDone = false;
    stack_.push_back(inner);
}

bool Parser::closeGroup() {
    const GroupState closing = state();
    if (closing.destination == Destination::FontTable && fontEntryNumber_ >= 0)
        finishFontEntry();
    if (stack_.size() == 1)
        return false;
    stack_.pop_back();
    if (closing.destination == Destination::Attachment &&
        state().destination != Destination::Attachment) {
        std::string name = attachmentName_;
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
            name.pop_back();
        attachmentName_.clear();
        if (!name.empty() && state().destination == Destination::Text) {
            if (paragraph_.runs.empty())
                paragraph_.format = state().paragraph;
            paragraph_.runs.push_back(RtfRun{{}, state().character, name});
            state().dropPlaceholder = true;
        }
    }
    return true;
}

CodePage Parser::currentCodePage() const {
    const auto font = fonts_.find(stack_.back().fontNumber);
    if (font != fonts_.end() && font->second.hasCodePage)
        return font->second.codePage;
    return documentCodePage_;
}

RtfCharacterFormat Parser::defaultCharacterFormat() const {
    RtfCharacterFormat format;
    format.fontFamily = fontFamily(defaultFont_);
    return format;
}

std::string Parser::fontFamily(int number) const {
    const auto font = fonts_.find(number);
    return font == fonts_.end() ? std::string() : font->second.name;
}

std::optional<RtfColour> Parser::colour(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= colours_.size())
        return std::nullopt;
    return colours_[static_cast<std::size_t>(index)];
}

void Parser::finishFontEntry() {
    std::string name = fontEntry_.name;
    while (!name.empty() &&
           (name.back() == ';' || std::isspace(static_cast<unsigned char>(name.back()))))
        name.pop_back();
    fontEntry_.name = name;
    fonts_[fontEntryNumber_] = fontEntry_;
    fontEntryNumber_ = -1;
    fontEntry_ = Font{};
    if (defaultFont_ >= 0 && stack_.front().character.fontFamily.empty())
        stack_.front().character.fontFamily = fontFamily(defaultFont_);
}

void Parser::finishColourEntry() {
    colours_.push_back(colourEntrySet_ ? std::optional<RtfColour>(colourEntry_) : std::nullopt);
    colourEntry_ = RtfColour{};
    colourEntrySet_ = false;
}

void Parser::controlWord(const std::string& word, bool hasParameter, int parameter) {
    GroupState& s = state();

    // Destinations first: they change what the rest of the group means.
    if (word == "fonttbl") {
        s.destination = Destination::FontTable;
        return;
    }
    if (word == "colortbl") {
        s.destination = Destination::ColourTable;
        return;
    }
    if (word == "NeXTGraphic") {
        if (s.destination == Destination::Text) {
            s.destination = Destination::Attachment;
            attachmentName_.clear();
        }
        return;
    }
    if (kSkippedDestinations.count(word) != 0) {
        s.destination = Destination::Skip;
        return;
    }
    if (word == "bin") {
        pos_ = std::min(in_.size(), pos_ + static_cast<std::size_t>(std::max(parameter, 0)));
        return;
    }

    switch (s.destination) {
    case Destination::Skip:
        return;
    case Destination::FontTable:
        if (word == "f") {
            if (fontEntryNumber_ >= 0)
                finishFontEntry();
            fontEntryNumber_ = parameter;
        } else if (word == "fcharset") {
            fontEntry_.hasCodePage = true;
            fontEntry_.codePage = parameter == 77 ? CodePage::MacRoman : CodePage::Windows1252;
        }
        return;
    case Destination::ColourTable:
        if (word == "red" || word == "green" || word == "blue") {
            const auto component = static_cast<std::uint8_t>(std::clamp(parameter, 0, 255));
            (word == "red"     ? colourEntry_.red
             : word == "green" ? colourEntry_.green
                               : colourEntry_.blue) = component;
            colourEntrySet_ = true;
        }
        return;
    case Destination::Attachment:
        s.attachmentNameDone = true;
        return;
    case Destination::Text:
        break;
    }

    if (word == "ansi") {
        documentCodePage_ = CodePage::Windows1252;
    } else if (word == "mac") {
        documentCodePage_ = CodePage::MacRoman;
    } else if (word == "pc" || word == "pca") {
        documentCodePage_ = CodePage::Latin1;
    } else if (word == "ansicpg") {
        documentCodePage_ = parameter == 10000  ? CodePage::MacRoman
                            : parameter == 1252 ? CodePage::Windows1252
                                                : CodePage::Latin1;
    } else if (word == "deff") {
        defaultFont_ = parameter;
    } else if (word == "uc") {
        s.unicodeSkip = std::clamp(parameter, 0, 8);
    } else if (word == "u") {
        int value = parameter;
        if (value < 0)
            value += 65536;
        character(static_cast<char32_t>(std::clamp(value, 0, 0xFFFF)));
        skipCount_ = s.unicodeSkip;
    } else if (word == "par" || word == "sect" || word == "page") {
        endParagraph();
    } else if (word == "line") {
        character(kLineSeparator);
    } else if (word == "tab") {
        character(U'\t');
    } else if (word == "emdash") {
        character(0x2014);
    } else if (word == "endash") {
        character(0x2013);
    } else if (word == "bullet") {
        character(0x2022);
    } else if (word == "lquote") {
        character(0x2018);
    } else if (word == "rquote") {
        character(0x2019);
    } else if (word == "ldblquote") {
        character(0x201C);
    } else if (word == "rdblquote") {
        character(0x201D);
    } else if (!characterProperty(word, hasParameter, parameter)) {
        paragraphProperty(word, parameter);
    }
}

bool Parser::characterProperty(const std::string& word, bool hasParameter, int parameter) {
    RtfCharacterFormat& f = state().character;
    const bool on = !hasParameter || parameter != 0;
    if (word == "plain") {
        f = defaultCharacterFormat();
        state().fontNumber = defaultFont_;
    } else if (word == "b") {
        f.bold = on;
    } else if (word == "i") {
        f.italic = on;
    } else if (word == "ul" || word == "uld" || word == "uldb" || word == "uldash" ||
               word == "ulth" || word == "ulw" || word == "ulwave") {
        f.underline = on;
    } else if (word == "ulnone") {
        f.underline = false;
    } else if (word == "strike" || word == "striked") {
        f.strikeOut = on;
    } else if (word == "f") {
        state().fontNumber = parameter;
        f.fontFamily = fontFamily(parameter);
    } else if (word == "fs") {
        f.pointSize = hasParameter ? std::clamp(parameter, 2, 800) / 2.0 : 12.0;
    } else if (word == "cf") {
        f.colour = colour(parameter);
    } else if (word == "cb" || word == "highlight" || word == "chcbpat") {
        f.background = parameter == 0 ? std::nullopt : colour(parameter);
    } else if (word == "super") {
        f.vertical = RtfVerticalPosition::Superscript;
    } else if (word == "sub") {
        f.vertical = RtfVerticalPosition::Subscript;
    } else if (word == "nosupersub") {
        f.vertical = RtfVerticalPosition::Baseline;
    } else {
        return false;
    }
    return true;
}

bool Parser::paragraphProperty(const std::string& word, int parameter) {
    RtfParagraphFormat& p = state().paragraph;
    constexpr int kLimit = 20 * 72 * 100; // a hundred inches
    const int length = std::clamp(parameter, -kLimit, kLimit);
    if (word == "pard") {
        p = RtfParagraphFormat{};
    } else if (word == "ql") {
        p.alignment = RtfAlignment::Left;
    } else if (word == "qc") {
        p.alignment = RtfAlignment::Centre;
    } else if (word == "qr") {
        p.alignment = RtfAlignment::Right;
    } else if (word == "qj") {
        p.alignment = RtfAlignment::Justified;
    } else if (word == "li") {
        p.leftIndent = length;
    } else if (word == "ri") {
        p.rightIndent = length;
    } else if (word == "fi") {
        p.firstLineIndent = length;
    } else if (word == "sb") {
        p.spaceBefore = length;
    } else if (word == "sa") {
        p.spaceAfter = length;
    } else if (word == "tx" || word == "tb") {
        if (p.tabStops.size() < 256)
            p.tabStops.push_back(std::max(length, 0));
    } else {
        return false;
    }
    return true;
}

void Parser::controlSymbol(char symbol) {
    switch (symbol) {
    case '\\':
    case '{':
    case '}':
        byteCharacter(static_cast<unsigned char>(symbol));
        break;
    case '~':
        character(0x00A0);
        break;
    case '_':
        character(0x2011);
        break;
    case '-':
        break; // an optional hyphen
    case '*':
        state().destination = Destination::Skip;
        break;
    case '\'': {
        const auto hex = [](char h) -> int {
            if (h >= '0' && h <= '9')
                return h - '0';
            if (h >= 'a' && h <= 'f')
                return h - 'a' + 10;
            if (h >= 'A' && h <= 'F')
                return h - 'A' + 10;
            return -1;
        };
        if (pos_ + 2 > in_.size())
            break;
        const int high = hex(in_[pos_]);
        const int low = hex(in_[pos_ + 1]);
        if (high < 0 || low < 0)
            break;
        pos_ += 2;
        byteCharacter(static_cast<unsigned char>(high * 16 + low));
        break;
    }
    case '\n':
    case '\r':
        if (state().destination == Destination::Text)
            endParagraph();
        break;
    default:
        break;
    }
}

void Parser::byteCharacter(unsigned char byte) {
    if (skipCount_ > 0) {
        --skipCount_;
        return;
    }
    GroupState& s = state();
    if (s.destination == Destination::FontTable) {
        if (byte == ';')
            finishFontEntry();
        else if (fontEntryNumber_ >= 0)
            appendUtf8(
                fontEntry_.name,
                decodeByte(byte, fontEntry_.hasCodePage ? fontEntry_.codePage : documentCodePage_));
        return;
    }
    if (s.destination == Destination::ColourTable) {
        if (byte == ';')
            finishColourEntry();
        return;
    }
    character(decodeByte(byte, currentCodePage()));
}

void Parser::character(char32_t c) {
    GroupState& s = state();
    if (s.destination == Destination::Attachment) {
        if (!s.attachmentNameDone && attachmentName_.size() < 1024 &&
            !(attachmentName_.empty() && c == U' '))
            appendUtf8(attachmentName_, c);
        return;
    }
    if (s.destination != Destination::Text)
        return;
    if (c >= 0xD800 && c <= 0xDBFF) {
        pendingHighSurrogate_ = static_cast<char16_t>(c);
        return;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) {
        if (pendingHighSurrogate_ == 0)
            return;
        c = 0x10000 + ((static_cast<char32_t>(pendingHighSurrogate_) - 0xD800) << 10) +
            (c - 0xDC00);
    }
    pendingHighSurrogate_ = 0;
    if (s.dropPlaceholder) {
        s.dropPlaceholder = false;
        if (c == kNotSign || c == kObjectReplacement)
            return;
    }
    textCharacter(c);
}

void Parser::textCharacter(char32_t c) {
    if (paragraph_.runs.empty())
        paragraph_.format = state().paragraph;
    const RtfCharacterFormat& format = state().character;
    if (paragraph_.runs.empty() || !paragraph_.runs.back().attachment.empty() ||
        !(paragraph_.runs.back().format == format))
        paragraph_.runs.push_back(RtfRun{{}, format, {}});
    appendUtf8(paragraph_.runs.back().text, c);
}

void Parser::endParagraph() {
    // The properties in force at the paragraph mark are the paragraph's.
    paragraph_.format = state().paragraph;
    document_.paragraphs.push_back(std::move(paragraph_));
    paragraph_ = RtfParagraph{};
}

} // namespace

std::string RtfParagraph::plainText() const {
    std::string text;
    for (const RtfRun& run : runs)
        text += run.text;
    return text;
}

std::string RtfDocument::plainText() const {
    std::string text;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += paragraphs[i].plainText();
    }
    return text;
}

std::vector<std::string> RtfDocument::attachments() const {
    std::vector<std::string> names;
    for (const RtfParagraph& paragraph : paragraphs)
        for (const RtfRun& run : paragraph.runs)
            if (!run.attachment.empty())
                names.push_back(run.attachment);
    return names;
}

std::optional<RtfDocument> readRtf(std::string_view rtf) {
    return Parser(rtf).parse();
}

std::string attachmentFileName(const std::string& nameInRtf) {
    static const std::string marker = "__#$!@%!#__";
    const std::size_t at = nameInRtf.find(marker);
    if (at == std::string::npos || at == 0)
        return nameInRtf;
    for (std::size_t i = 0; i < at; ++i)
        if (!std::isdigit(static_cast<unsigned char>(nameInRtf[i])))
            return nameInRtf;
    return nameInRtf.substr(at + marker.size());
}

} // namespace korvun::formats

#include "formats/StringsFile.h"

#include <cstdint>

namespace korvun::formats {
namespace {

// ---- Decoding ------------------------------------------------------------------------------

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::optional<std::string> utf16ToUtf8(const std::string& bytes, size_t start, bool bigEndian) {
    if ((bytes.size() - start) % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(bytes.size() / 2);
    auto unit = [&](size_t at) -> std::uint32_t {
        const auto a = std::uint8_t(bytes[at]), b = std::uint8_t(bytes[at + 1]);
        return bigEndian ? (std::uint32_t(a) << 8 | b) : (std::uint32_t(b) << 8 | a);
    };
    for (size_t at = start; at < bytes.size(); at += 2) {
        std::uint32_t cp = unit(at);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (at + 3 >= bytes.size())
                return std::nullopt;
            const std::uint32_t low = unit(at + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::optional<std::string> decodeText(const std::string& bytes) {
    if (bytes.size() >= 2 && std::uint8_t(bytes[0]) == 0xFF && std::uint8_t(bytes[1]) == 0xFE)
        return utf16ToUtf8(bytes, 2, false);
    if (bytes.size() >= 2 && std::uint8_t(bytes[0]) == 0xFE && std::uint8_t(bytes[1]) == 0xFF)
        return utf16ToUtf8(bytes, 2, true);
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return bytes.substr(3);
    return bytes;
}

// ---- Parsing -------------------------------------------------------------------------------

class StringsParser {
  public:
    explicit StringsParser(const std::string& text) : text_(text) {}

    std::optional<std::map<std::string, std::string>> parse() {
        std::map<std::string, std::string> table;
        for (;;) {
            if (!skipSpaceAndComments())
                return std::nullopt;
            if (at_ >= text_.size())
                return table;
            auto key = readString();
            if (!key || !skipSpaceAndComments())
                return std::nullopt;
            std::string value;
            if (peek() == '=') {
                ++at_;
                if (!skipSpaceAndComments())
                    return std::nullopt;
                auto read = readString();
                if (!read || !skipSpaceAndComments())
                    return std::nullopt;
                value = std::move(*read);
            } else {
                value = *key; // "key"; stands for "key" = "key";
            }
            if (peek() != ';')
                return std::nullopt;
            ++at_;
            table[std::move(*key)] = std::move(value);
        }
    }

  private:
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    /// False on an unterminated block comment.
    bool skipSpaceAndComments() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (text_.compare(at_, 2, "/*") == 0) {
                const auto end = text_.find("*/", at_ + 2);
                if (end == std::string::npos)
                    return false;
                at_ = end + 2;
            } else if (text_.compare(at_, 2, "//") == 0) {
                const auto end = text_.find('\n', at_);
                at_ = end == std::string::npos ? text_.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    static bool isUnquotedChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    std::optional<std::string> readString() {
        if (peek() == '"')
            return readQuoted();
        const size_t start = at_;
        while (at_ < text_.size() && isUnquotedChar(text_[at_]) &&
               text_.compare(at_, 2, "//") != 0 && text_.compare(at_, 2, "/*") != 0)
            ++at_;
        if (at_ == start)
            return std::nullopt;
        return text_.substr(start, at_ - start);
    }

    std::optional<std::uint32_t> readHex(size_t digits) {
        if (at_ + digits > text_.size())
            return std::nullopt;
        std::uint32_t value = 0;
        for (size_t i = 0; i < digits; ++i) {
            const char c = text_[at_ + i];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= std::uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= std::uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= std::uint32_t(c - 'A' + 10);
            else
                return std::nullopt;
        }
        at_ += digits;
        return value;
    }

    std::optional<std::string> readQuoted() {
        ++at_; // opening quote
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                return std::nullopt;
            const char e = text_[at_++];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            case 'U':
            case 'u': {
                auto cp = readHex(4);
                if (!cp)
                    return std::nullopt;
                const bool high = *cp >= 0xD800 && *cp <= 0xDBFF;
                if (high &&
                    (text_.compare(at_, 2, "\\U") == 0 || text_.compare(at_, 2, "\\u") == 0)) {
                    at_ += 2;
                    auto low = readHex(4);
                    if (!low || *low < 0xDC00 || *low > 0xDFFF)
                        return std::nullopt;
                    *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                } else if (*cp >= 0xD800 && *cp <= 0xDFFF) {
                    return std::nullopt;
                }
                appendUtf8(out, *cp);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    // Up to three octal digits, as in the classic property-list format.
                    std::uint32_t value = std::uint32_t(e - '0');
                    for (int i = 0;
                         i < 2 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7'; ++i)
                        value = value * 8 + std::uint32_t(text_[at_++] - '0');
                    out += char(value & 0xFF);
                } else {
                    out += e; // \" \\ \' and any other character stand for themselves
                }
            }
        }
        return std::nullopt; // unterminated
    }

    const std::string& text_;
    size_t at_ = 0;
};

} // namespace

std::optional<std::map<std::string, std::string>> parseStringsFile(const std::string& bytes) {
    auto text = decodeText(bytes);
    if (!text)
        return std::nullopt;
    return StringsParser(*text).parse();
}

} // namespace korvun::formats

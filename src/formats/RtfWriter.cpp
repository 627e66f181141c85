#include "formats/RtfWriter.h"

#include <cstdint>
#include <string>

namespace korvun::formats {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

/// Decodes one UTF-8 sequence at text[*i] and advances past it; invalid input gives U+FFFD
/// and advances by one byte.
char32_t decodeUtf8(std::string_view text, std::size_t* i) {
    unsigned char lead = static_cast<unsigned char>(text[*i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || *i + length > text.size()) {
        ++*i;
        return kReplacement;
    }
    char32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        unsigned char next = static_cast<unsigned char>(text[*i + k]);
        if ((next & 0xC0) != 0x80) {
            ++*i;
            return kReplacement;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kSmallest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        ++*i;
        return kReplacement;
    }
    *i += length;
    return codePoint;
}

/// \uN takes a signed 16-bit number; the fallback "?" is skipped by readers that know \u.
std::string unicodeEscape(char16_t unit) {
    return "\\u" + std::to_string(static_cast<std::int16_t>(unit)) + "?";
}

} // namespace

void RtfWriter::setColour(Colour colour) {
    if (colour == colour_)
        return;
    colour_ = colour;
    body_ += colour == Colour::Black ? "\\cf1 " : colour == Colour::Red ? "\\cf2 " : "\\cf0 ";
}

void RtfWriter::appendCodePoint(char32_t codePoint) {
    switch (codePoint) {
    case '\\':
        body_ += "\\\\";
        return;
    case '{':
        body_ += "\\{";
        return;
    case '}':
        body_ += "\\}";
        return;
    case '\t':
        body_ += "\\tab ";
        return;
    case '\n':
        body_ += "\\par\n";
        return;
    default:
        break;
    }
    if (codePoint < 0x20 || codePoint == 0x7F)
        return; // other control characters have no visible form
    if (codePoint < 0x80) {
        body_ += char(codePoint);
    } else if (codePoint <= 0xFFFF) {
        body_ += unicodeEscape(char16_t(codePoint));
    } else {
        char32_t offset = codePoint - 0x10000;
        body_ += unicodeEscape(char16_t(0xD800 + (offset >> 10)));
        body_ += unicodeEscape(char16_t(0xDC00 + (offset & 0x3FF)));
    }
}

void RtfWriter::append(std::string_view text, Colour colour) {
    setColour(colour);
    for (std::size_t i = 0; i < text.size();)
        appendCodePoint(decodeUtf8(text, &i));
}

std::string RtfWriter::finish() const {
    return "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0\n"
           "{\\fonttbl{\\f0\\fswiss\\fcharset0 Helvetica;}}\n"
           "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;}\n"
           "\\pard\\f0\\fs24 " +
           body_ + "}\n";
}

} // namespace korvun::formats

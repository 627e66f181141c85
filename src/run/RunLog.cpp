#include "run/RunLog.h"

#include <cstdint>

namespace korvun {
namespace {

/// The next code point of UTF-8 text; a byte that starts no valid sequence stands for itself
/// as Latin-1, so no input is lost.
char32_t nextCodePoint(const std::string& text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
        ++i;
        return lead;
    }
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return lead;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    return code;
}

void appendUnicodeEscape(std::string& out, std::uint16_t unit) {
    out += "\\u" + std::to_string(static_cast<std::int16_t>(unit)) + "?";
}

void appendRtfText(std::string& out, const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const char32_t code = nextCodePoint(text, i);
        if (code == '\\' || code == '{' || code == '}') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code == '\n') {
            out += "\\\n";
        } else if (code == '\t') {
            out += "\\tab ";
        } else if (code >= 0x20 && code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x20) {
            continue; // other control characters have no place in the document
        } else if (code < 0x10000) {
            appendUnicodeEscape(out, static_cast<std::uint16_t>(code));
        } else {
            const char32_t v = code - 0x10000;
            appendUnicodeEscape(out, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
            appendUnicodeEscape(out, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
}

/// Colour table index: 0 the document's default, 1 black, 2 red.
int colourIndex(LogColour colour) {
    switch (colour) {
    case LogColour::Black:
        return 1;
    case LogColour::Red:
        return 2;
    case LogColour::None:
        break;
    }
    return 0;
}

} // namespace

std::string RunLog::plainText() const {
    std::string text;
    for (const auto& line : lines_)
        text += line.text;
    return text;
}

std::string RunLog::toRtf() const {
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0"
                      "{\\fonttbl{\\f0\\fswiss\\fcharset0 Helvetica;}}"
                      "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;}\n"
                      "\\pard\\f0\\fs24 ";
    for (const auto& line : lines_) {
        rtf += "\\cf" + std::to_string(colourIndex(line.colour)) + " ";
        appendRtfText(rtf, line.text);
    }
    rtf += "}";
    return rtf;
}

} // namespace korvun

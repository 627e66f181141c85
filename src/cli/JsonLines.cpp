#include "cli/JsonLines.h"

namespace korvun::cli {
namespace {

/// The length of the valid UTF-8 sequence at text[i], or 0 when none starts there.
std::size_t utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

} // namespace

std::string jsonString(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8Length(text, i);
            out += length ? text.substr(i, length) : "\\ufffd";
            i += length ? length : 1;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out + "\"";
}

JsonObject::JsonObject(const std::string& event, const std::string& code) {
    text_ = "{\"event\":" + jsonString(event) + ",\"code\":" + jsonString(code);
}

void JsonObject::name(const std::string& name) {
    text_ += "," + jsonString(name) + ":";
}

JsonObject& JsonObject::add(const std::string& name, const std::string& value) {
    this->name(name);
    text_ += jsonString(value);
    return *this;
}

JsonObject& JsonObject::add(const std::string& name, const char* value) {
    return add(name, std::string(value));
}

JsonObject& JsonObject::add(const std::string& name, std::int64_t value) {
    this->name(name);
    text_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::add(const std::string& name, int value) {
    return add(name, static_cast<std::int64_t>(value));
}

JsonObject& JsonObject::add(const std::string& name, bool value) {
    this->name(name);
    text_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::add(const std::string& name, const std::vector<std::string>& values) {
    this->name(name);
    text_ += "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        text_ += (i ? "," : "") + jsonString(values[i]);
    text_ += "]";
    return *this;
}

JsonObject& JsonObject::add(const std::string& name, const std::vector<int>& values) {
    this->name(name);
    text_ += "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        text_ += (i ? "," : "") + std::to_string(values[i]);
    text_ += "]";
    return *this;
}

std::string JsonObject::line() const {
    return text_ + "}\n";
}

} // namespace korvun::cli

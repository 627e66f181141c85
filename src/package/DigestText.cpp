#include "package/DigestText.h"

namespace korvun {

std::string digestText(const std::string& sha1Hex) {
    std::string text = "<";
    for (std::size_t i = 0; i < sha1Hex.size(); i += 8) {
        if (i > 0)
            text += ' ';
        text += sha1Hex.substr(i, 8);
    }
    return text + ">";
}

std::optional<std::string> sha1HexFromDigestText(const std::optional<std::string>& recorded) {
    if (!recorded)
        return std::nullopt;
    std::string compact;
    for (char c : *recorded) {
        if (c != ' ')
            compact += c;
    }
    if (compact.size() < 2)
        return std::nullopt;
    return compact.substr(1, compact.size() - 2);
}

} // namespace korvun

#include "signing/Trust.h"

#include "package/Plist.h"
#include "platform/FileSystem.h"

#include <algorithm>

namespace korvun::signing {
namespace {

/// A trust list or key file larger than this is not read: it holds no more than keys.
constexpr std::uint64_t kMaxKeyFileBytes = 1u << 20;

std::optional<std::string> smallFile(const std::string& path) {
    const auto found = platform::attributes(path, platform::AttributeLookup::StatusOnly);
    if (!found || found->isDirectory || found->size > kMaxKeyFileBytes)
        return std::nullopt;
    return platform::readFile(path);
}

/// The lines that are neither blank nor "#" comments, trimmed.
std::vector<std::string> keyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        const auto first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos)
            lines.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
        start = end + 1;
    }
    return lines;
}

} // namespace

std::vector<std::string> defaultTrustFiles() {
    return {platform::expandTilde("~/.config/korvun/trusted-keys"), "/etc/korvun/trusted-keys"};
}

std::vector<PublicKey> readTrustFile(const std::string& path, int* unreadable) {
    std::vector<PublicKey> keys;
    const auto text = smallFile(path);
    if (!text)
        return keys;
    for (const std::string& line : keyLines(*text)) {
        if (const auto key = parseOneLine(line))
            keys.push_back(*key);
        else if (unreadable)
            ++*unreadable;
    }
    return keys;
}

std::optional<PublicKey> keyFromArgument(const std::string& argument, std::string* error) {
    if (argument.starts_with(kPublicKeyPrefix)) {
        if (auto key = parseOneLine(argument))
            return key;
        *error = "'" + argument + "' is not a key in the form korvun-ed25519:BASE64";
        return std::nullopt;
    }
    const auto text = smallFile(argument);
    if (!text) {
        *error = argument + ": not a key in the form korvun-ed25519:BASE64, nor a key file";
        return std::nullopt;
    }
    const auto lines = keyLines(*text);
    if (!lines.empty())
        if (auto key = parseOneLine(lines.front()))
            return key;
    *error = argument + ": holds no key in the form korvun-ed25519:BASE64";
    return std::nullopt;
}

TargetPins pinnedKeys(const std::string& target) {
    TargetPins pins;
    const auto info = package::readPlistFile(target + "/Contents/Info.plist");
    const auto* value = package::lookup(info ? &*info : nullptr, "KorvunPublicKey");
    if (!value)
        return pins;
    pins.pins = true;
    auto add = [&pins](const package::PlistValue& item) {
        if (const auto* text = item.string())
            if (const auto key = parseOneLine(*text))
                pins.keys.push_back(*key);
    };
    if (const auto* array = value->array())
        std::for_each(array->begin(), array->end(), add);
    else
        add(*value);
    return pins;
}

bool contains(const std::vector<PublicKey>& keys, const PublicKey& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

} // namespace korvun::signing

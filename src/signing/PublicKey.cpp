#include "signing/PublicKey.h"

#include <openssl/evp.h>

#include <cstring>

namespace korvun::signing {
namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

std::string base64(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    text.resize(std::size_t(length));
    return text;
}

std::optional<std::string> fromBase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0 || text.size() > (1u << 26))
        return std::nullopt;
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (length < 0)
        return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=')
        ++padding;
    bytes.resize(std::size_t(length) - padding);
    // Only the canonical text of the bytes is accepted: no blanks, no stray padding bits.
    if (base64(bytes) != text)
        return std::nullopt;
    return bytes;
}

std::string oneLine(const PublicKey& key) {
    return kPublicKeyPrefix +
           base64(std::string(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
}

std::optional<PublicKey> parseOneLine(const std::string& text) {
    const std::string line = trimmed(text);
    const std::string prefix = kPublicKeyPrefix;
    if (!line.starts_with(prefix))
        return std::nullopt;
    const auto raw = fromBase64(line.substr(prefix.size()));
    PublicKey key;
    if (!raw || raw->size() != key.bytes.size())
        return std::nullopt;
    std::memcpy(key.bytes.data(), raw->data(), key.bytes.size());
    return key;
}

std::string fingerprint(const PublicKey& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(key.bytes.data(), key.bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return "?";
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (i > 0 && i % 2 == 0)
            text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

std::string describe(const PublicKey& key) {
    return oneLine(key) + " (" + fingerprint(key) + ")";
}

} // namespace korvun::signing

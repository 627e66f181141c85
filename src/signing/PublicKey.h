#pragma once
// An Ed25519 public key and its one-line text form "korvun-ed25519:BASE64" (the 32 raw bytes
// in standard base64), the form authors publish, targets pin and trust lists hold.
#include <array>
#include <compare>
#include <optional>
#include <string>

namespace korvun::signing {

struct PublicKey {
    std::array<unsigned char, 32> bytes{};
    friend auto operator<=>(const PublicKey&, const PublicKey&) = default;
};

inline constexpr const char* kPublicKeyPrefix = "korvun-ed25519:";

/// "korvun-ed25519:" and the key's 44 base64 characters.
std::string oneLine(const PublicKey& key);
/// The key of a one-line form (surrounding blanks allowed); nullopt for anything else.
std::optional<PublicKey> parseOneLine(const std::string& text);
/// A short name to compare by eye: the first 8 bytes of the key's SHA-256 in hex, in groups
/// of four digits ("1a2b:3c4d:5e6f:7a8b").
std::string fingerprint(const PublicKey& key);
/// The one-line form followed by the fingerprint in parentheses.
std::string describe(const PublicKey& key);

/// Standard base64 with padding, and its strict inverse (nullopt for any other text).
std::string base64(const std::string& bytes);
std::optional<std::string> fromBase64(const std::string& text);

} // namespace korvun::signing

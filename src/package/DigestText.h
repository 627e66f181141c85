#pragma once
// How a package records a SHA-1 digest: "<", five groups of eight hexadecimal digits
// separated by blanks, ">".
#include <optional>
#include <string>

namespace korvun {

/// The digest text of 40 hexadecimal digits.
std::string digestText(const std::string& sha1Hex);
/// A recorded digest text without its blanks and its first and last character; nullopt for a
/// missing value or one too short to have that form.
std::optional<std::string> sha1HexFromDigestText(const std::optional<std::string>& recorded);

} // namespace korvun

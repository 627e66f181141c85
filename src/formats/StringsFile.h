#pragma once
// The .strings format of localization tables.
#include <map>
#include <optional>
#include <string>

namespace korvun::formats {

/// Parses "key" = "value"; with /* */ and // comments and backslash escapes, in UTF-8 or
/// UTF-16 with a byte-order mark. nullopt on a syntax error.
std::optional<std::map<std::string, std::string>> parseStringsFile(const std::string& bytes);

} // namespace korvun::formats

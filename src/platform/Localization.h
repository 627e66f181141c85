#pragma once
// Localized texts: RESOURCES/<language>.lproj/Localizable.strings, the language taken from
// LC_ALL, LC_MESSAGES or LANG, tried as English name (French.lproj), code (fr.lproj) and code
// with region (fr_CA.lproj). Without a translation the English key is the text.
#include <map>
#include <optional>
#include <string>

namespace korvun::platform {

/// Parses the .strings format: "key" = "value"; with /* */ and // comments and backslash
/// escapes, in UTF-8 or UTF-16 with a byte-order mark. nullopt on a syntax error.
std::optional<std::map<std::string, std::string>> parseStringsFile(const std::string& bytes);

/// Loads the table for the user's locale from the resources folder (a missing table is fine).
void loadLocalization(const std::string& resourcesFolder);
/// Installs a table directly (tests).
void setLocalizationTable(std::map<std::string, std::string> table);
/// The translation of the English key, or the key itself.
std::string localized(const std::string& key);

}  // namespace korvun::platform

#pragma once
// Localized texts: RESOURCES/<language>.lproj/Localizable.strings, the language taken from
// LC_ALL, LC_MESSAGES or LANG, tried as English name (French.lproj), code (fr.lproj) and code
// with region (fr_CA.lproj). Without a translation the English key is the text.
#include <map>
#include <optional>
#include <string>

namespace korvun::platform {

/// Loads the table for the user's locale from the resources folder (a missing table is fine).
void loadLocalization(const std::string& resourcesFolder);
/// Installs a table directly (tests).
void setLocalizationTable(std::map<std::string, std::string> table);
/// The translation of the English key, or the key itself.
std::string localized(const std::string& key);

} // namespace korvun::platform

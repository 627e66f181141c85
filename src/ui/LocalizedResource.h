#pragma once
// Finds a resource the way the bundle lookup does: in the language folder of the user's
// locale first, then in the English one, then in the resources folder itself.
#include <optional>
#include <string>
#include <vector>

namespace korvun::ui {

/// The language folders to try, best first, for a locale such as "fr_CA.UTF-8":
/// French.lproj, fr.lproj, fr_CA.lproj, then English.lproj and en.lproj.
std::vector<std::string> languageFolders(const std::string& locale);
/// The locale of LC_ALL, LC_MESSAGES or LANG, the first that is set.
std::string userLocale();

/// The path of the resource, or nullopt when no candidate exists.
std::optional<std::string> localizedResource(const std::string& resources, const std::string& name,
                                             const std::string& locale = userLocale());

} // namespace korvun::ui

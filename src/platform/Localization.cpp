#include "platform/Localization.h"

#include "formats/StringsFile.h"
#include "platform/DevLog.h"
#include "platform/FileIO.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace korvun::platform {
namespace {

// ---- Tables --------------------------------------------------------------------------------

struct LocalizationState {
    std::mutex mutex;
    std::map<std::string, std::string> table;
};

LocalizationState& state() {
    static LocalizationState instance;
    return instance;
}

constexpr std::array<std::pair<const char*, const char*>, 34> kLanguageNames{{
    {"en", "English"},   {"fr", "French"},     {"de", "German"},     {"it", "Italian"},
    {"es", "Spanish"},   {"ja", "Japanese"},   {"nl", "Dutch"},      {"pt", "Portuguese"},
    {"sv", "Swedish"},   {"da", "Danish"},     {"fi", "Finnish"},    {"no", "Norwegian"},
    {"nb", "Norwegian"}, {"ko", "Korean"},     {"zh", "Chinese"},    {"ru", "Russian"},
    {"pl", "Polish"},    {"cs", "Czech"},      {"hu", "Hungarian"},  {"tr", "Turkish"},
    {"el", "Greek"},     {"he", "Hebrew"},     {"ar", "Arabic"},     {"ca", "Catalan"},
    {"uk", "Ukrainian"}, {"ro", "Romanian"},   {"hr", "Croatian"},   {"sk", "Slovak"},
    {"th", "Thai"},      {"id", "Indonesian"}, {"vi", "Vietnamese"}, {"is", "Icelandic"},
    {"ms", "Malay"},     {"hi", "Hindi"},
}};

/// The folders to read, least specific first, so that more specific tables win.
std::vector<std::string> languageFolders() {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX")
        locale = "en";
    const std::string code = locale.substr(0, locale.find('_'));
    std::vector<std::string> folders;
    folders.push_back(code);
    for (const auto& [c, english] : kLanguageNames)
        if (code == c) {
            folders.emplace_back(english);
            break;
        }
    if (locale != code)
        folders.push_back(locale);
    return folders;
}

} // namespace

void loadLocalization(const std::string& resourcesFolder) {
    std::map<std::string, std::string> merged;
    for (const auto& folder : languageFolders()) {
        const std::string path = resourcesFolder + "/" + folder + ".lproj/Localizable.strings";
        auto bytes = detail::readPlainFile(path);
        if (!bytes)
            continue;
        auto table = formats::parseStringsFile(*bytes);
        if (!table) {
            devLog("Cannot read the localization table " + path);
            continue;
        }
        for (auto& [key, value] : *table)
            merged[key] = std::move(value);
    }
    setLocalizationTable(std::move(merged));
}

void setLocalizationTable(std::map<std::string, std::string> table) {
    std::lock_guard lock(state().mutex);
    state().table = std::move(table);
}

std::string localized(const std::string& key) {
    std::lock_guard lock(state().mutex);
    const auto found = state().table.find(key);
    if (found == state().table.end() || found->second.empty())
        return key;
    return found->second;
}

} // namespace korvun::platform

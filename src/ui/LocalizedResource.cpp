#include "ui/LocalizedResource.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace korvun::ui {

namespace {

const std::map<std::string, std::string> kLanguageNames = {
    {"da", "Danish"},  {"de", "German"},     {"en", "English"},   {"es", "Spanish"},
    {"fi", "Finnish"}, {"fr", "French"},     {"it", "Italian"},   {"ja", "Japanese"},
    {"ko", "Korean"},  {"nl", "Dutch"},      {"no", "Norwegian"}, {"nb", "Norwegian"},
    {"pl", "Polish"},  {"pt", "Portuguese"}, {"ru", "Russian"},   {"sv", "Swedish"},
    {"zh", "Chinese"}, {"cs", "Czech"},      {"hu", "Hungarian"}, {"tr", "Turkish"},
    {"el", "Greek"},   {"he", "Hebrew"},     {"ar", "Arabic"},
};

void addOnce(std::vector<std::string>& folders, const std::string& folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
        folders.push_back(folder);
}

} // namespace

std::string userLocale() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

std::vector<std::string> languageFolders(const std::string& locale) {
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    std::vector<std::string> folders;
    if (!name.empty() && name != "C" && name != "POSIX") {
        const std::string code = name.substr(0, name.find('_'));
        const auto english = kLanguageNames.find(code);
        if (english != kLanguageNames.end())
            addOnce(folders, english->second + ".lproj");
        addOnce(folders, code + ".lproj");
        if (name != code)
            addOnce(folders, name + ".lproj");
    }
    addOnce(folders, "English.lproj");
    addOnce(folders, "en.lproj");
    return folders;
}

std::optional<std::string> localizedResource(const std::string& resources, const std::string& name,
                                             const std::string& locale) {
    for (const std::string& folder : languageFolders(locale)) {
        const std::string path = resources + "/" + folder + "/" + name;
        if (platform::exists(path))
            return path;
    }
    const std::string direct = resources + "/" + name;
    if (platform::exists(direct))
        return direct;
    return std::nullopt;
}

} // namespace korvun::ui

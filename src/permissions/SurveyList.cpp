#include "permissions/SurveyList.h"

#include "platform/FileSystem.h"
#include "platform/PathResolution.h"

#include <algorithm>
#include <optional>

namespace korvun {
namespace {

/// A listed path may climb out of the target with "..", through a link on the way, or be a
/// link that leads out; such a path is no business of the survey, which would otherwise offer
/// to change things outside the item.
bool leadsOutOf(const std::string& path, const std::optional<std::string>& resolvedTarget) {
    if (!resolvedTarget)
        return true;
    std::optional<std::string> canonical = platform::canonicalPath(path);
    std::optional<std::string> destination = platform::resolvedPath(path);
    return !canonical || !destination || !platform::isWithin(*canonical, *resolvedTarget) ||
           !platform::isWithin(*destination, *resolvedTarget);
}

void addEntry(const std::string& target, const std::string& originalPath,
              const std::optional<std::string>& resolvedTarget, std::vector<std::string>& list) {
    std::string relative;
    std::size_t start = 0;
    while (start <= originalPath.size()) {
        std::size_t end = originalPath.find('/', start);
        if (end == std::string::npos)
            end = originalPath.size();
        const std::string component = originalPath.substr(start, end - start);
        start = end + 1;
        if (component == "..")
            return;
        if (component.empty())
            continue;
        relative = relative.empty() ? component : relative + "/" + component;
        const std::string candidate = platform::appendingPathComponent(target, relative);
        bool isDirectory = false;
        if (!platform::exists(candidate, &isDirectory) || isDirectory)
            continue;
        if (leadsOutOf(candidate, resolvedTarget))
            continue;
        const std::string parent = platform::deletingLastPathComponent(candidate);
        if (parent.compare(0, target.size(), target) == 0)
            list.push_back(parent);
        list.push_back(candidate);
    }
}

} // namespace

std::vector<std::string> buildSurveyList(const std::string& target, FileKind kind,
                                         const std::function<int(const std::string&)>& identify,
                                         const package::Package& package) {
    // Nothing there, nothing to repair: the run reports that no patch applies to it.
    if (kind == FileKindMissing)
        return {};
    if (kind <= FileKindForkedFile)
        return {target};
    const int patchNumber = identify ? identify(target) : 0;
    if (patchNumber == 0)
        return {};
    std::optional<package::PlistDictionary> description = package.readPatch(patchNumber);
    if (!description)
        return {};

    const std::optional<std::string> resolvedTarget = platform::resolvedPath(target);
    std::vector<std::string> list;
    for (int number : package::presentNumbers(&*description, "File",
                                              package::intForKey(&*description, "NumberOfFile"))) {
        const package::PlistDictionary* entry =
            package::subDictionary(&*description, package::numberedKey("File", number));
        std::optional<std::string> originalPath = package::textForKey(entry, "originalPath");
        if (originalPath)
            addEntry(target, *originalPath, resolvedTarget, list);
    }
    return list;
}

} // namespace korvun

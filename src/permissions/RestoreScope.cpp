#include "permissions/RestoreScope.h"

#include "package/Plist.h"
#include "platform/FileSystem.h"
#include "platform/Forks.h"
#include "platform/PathResolution.h"

#include <algorithm>

namespace korvun {
namespace {

/// The target and the names the chain may rename it to, beside it, in the target's folder as
/// resolved now: requests name a file with its folders resolved, and so does the scope.
std::vector<std::string> namesOfTheItem(const std::string& target,
                                        const std::vector<package::PlistDictionary>& patches) {
    const std::string folder = platform::resolvedPath(platform::deletingLastPathComponent(target))
                                   .value_or(platform::deletingLastPathComponent(target));
    std::vector<std::string> roots{
        platform::appendingPathComponent(folder, platform::lastPathComponent(target))};
    for (const package::PlistDictionary& patch : patches) {
        if (std::optional<std::string> name = package::textForKey(&patch, "nameOfApp")) {
            const std::string root = platform::appendingPathComponent(folder, *name);
            if (std::find(roots.begin(), roots.end(), root) == roots.end())
                roots.push_back(root);
        }
    }
    return roots;
}

} // namespace

std::vector<std::string> filesRestoredWithOwner(const std::string& target,
                                                const package::Package& package) {
    std::vector<package::PlistDictionary> patches;
    for (int n = 1; n <= package.numberOfPatch(); ++n) {
        if (std::optional<package::PlistDictionary> patch = package.readPatch(n))
            patches.push_back(std::move(*patch));
    }
    const std::vector<std::string> roots = namesOfTheItem(target, patches);
    std::vector<std::string> files;
    const auto add = [&files](const std::string& path) {
        for (const std::string& item : {path, platform::sidecarPath(path)})
            files.push_back(item);
    };
    for (const package::PlistDictionary& patch : patches) {
        for (int i :
             package::presentNumbers(&patch, "File", package::intForKey(&patch, "NumberOfFile"))) {
            const package::PlistDictionary* entry =
                package::subDictionary(&patch, package::numberedKey("File", i));
            if (!package::textForKey(entry, "fileOwner"))
                continue;
            const std::optional<std::string> original = package::textForKey(entry, "originalPath");
            const std::optional<std::string> newPath = package::textForKey(entry, "newPath");
            for (const std::string& root : roots) {
                // A single-file target is itself the entry ".", restored under its final name.
                if (original == ".")
                    add(root);
                else if (newPath)
                    add(root + *newPath);
            }
        }
    }
    return files;
}

} // namespace korvun

#include "package/Package.h"

#include "platform/DevLog.h"
#include "platform/FileSystem.h"
#include "platform/System.h"

#include <algorithm>
#include <filesystem>

namespace korvun::package {
namespace {

/// An absolute, lexically normal path without a trailing separator, so that the package's
/// plain concatenations ("/Patch1/patch.plist") give single separators.
std::string cleanFolder(const std::string& folder) {
    std::filesystem::path path(platform::expandTilde(folder));
    std::error_code error;
    if (path.is_relative()) {
        auto absolute = std::filesystem::absolute(path, error);
        if (!error)
            path = absolute;
    }
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool isFolder(const std::string& path) {
    bool directory = false;
    return platform::exists(path, &directory) && directory;
}

} // namespace

Package::Package(std::string resources)
    : resources_(std::move(resources)), cache_(std::make_shared<DescriptionCache>()) {}

std::string Package::mainPlistPath() const {
    return platform::appendingPathComponent(resources_, "main.plist");
}

std::string Package::patchPlistRelativePath(int patchNumber) {
    return "/Patch" + std::to_string(patchNumber) + "/patch.plist";
}

std::string Package::absolutePath(const std::string& relativePath) const {
    return platform::expandTilde(resources_ + relativePath);
}

std::string Package::patchFolderOf(const std::string& relativeDescriptionPath) const {
    return platform::deletingLastPathComponent(absolutePath(relativeDescriptionPath));
}

std::string Package::patchFolder(int patchNumber) const {
    return patchFolderOf(patchPlistRelativePath(patchNumber));
}

std::string Package::scriptsFolder() const {
    return platform::appendingPathComponent(resources_, "Scripts");
}

std::string Package::prebindingToolPath() const {
    return platform::appendingPathComponent(resources_, "tools/redo_prebinding/redo_prebinding");
}

std::optional<PlistDictionary> Package::readMain() const {
    return readCached(mainPlistPath());
}

std::optional<PlistDictionary> Package::readPatch(int patchNumber) const {
    return readDescription(patchPlistRelativePath(patchNumber));
}

std::optional<PlistDictionary> Package::readDescription(const std::string& relativePath) const {
    return readCached(absolutePath(relativePath));
}

std::shared_ptr<const PlistDictionary>
Package::sharedDescription(const std::string& relativePath) const {
    return cache_->read(absolutePath(relativePath));
}

std::optional<PlistDictionary> Package::readCached(const std::string& path) const {
    if (auto dictionary = cache_->read(path))
        return *dictionary;
    return std::nullopt;
}

int Package::entryCount(const PlistDictionary* description, const std::string& key) {
    return std::max(0, intForKey(description, key));
}

std::optional<std::string> Package::patchedName(const PlistDictionary* description,
                                                const std::string& target) {
    if (!lookup(description, "nameOfApp"))
        return platform::lastPathComponent(target);
    return textForKey(description, "nameOfApp");
}

int Package::numberOfPatch() const {
    auto main = readMain();
    const int count = intForKey(main ? &*main : nullptr, "NumberOfPatch");
    // Identification reads every description up to the count: a huge one would never end.
    if (count > kMaxPatches) {
        platform::devLog("NumberOfPatch is out of range: " + std::to_string(count));
        return 0;
    }
    return std::max(0, count);
}

std::string locateResources(const std::string& explicitFolder) {
    if (!explicitFolder.empty())
        return cleanFolder(explicitFolder);
    std::string executableFolder = platform::deletingLastPathComponent(platform::executablePath());
    std::string beside = cleanFolder(executableFolder + "/Resources");
    if (isFolder(beside))
        return beside;
    return cleanFolder(executableFolder + "/../share/korvun/Resources");
}

} // namespace korvun::package

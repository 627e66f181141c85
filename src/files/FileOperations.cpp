#include "files/FileOperations.h"

#include "package/Plist.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <vector>

namespace korvun {
namespace {

const char kCompanionSuffix[] = "__Korvun";

/// The path without trailing separators (the root stays "/").
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool nonEmptyText(const package::PlistDictionary* info, const char* key) {
    auto text = package::textForKey(info, key);
    return text && !text->empty();
}

std::string joinComponents(const std::vector<std::string>& components, std::size_t from) {
    std::string joined;
    for (std::size_t i = from; i < components.size(); ++i) {
        if (!joined.empty())
            joined += '/';
        joined += components[i];
    }
    return joined;
}

} // namespace

FileOperations::FileOperations(RunHost* host, std::string resources, platform::TempFolder* temp)
    : compress_(host), prebindingManager_(std::move(resources)), temp_(temp) {}

FileKind FileOperations::typeOfFile(const std::string& path) const {
    bool isDirectory = false;
    if (!platform::exists(path, &isDirectory))
        return FileKind::Missing;
    if (isDirectory) {
        // A bundle is a folder holding Contents; its information dictionary is Contents/Info.plist.
        std::string contents = platform::appendingPathComponent(path, "Contents");
        bool contentsIsFolder = false;
        if (!platform::exists(contents, &contentsIsFolder) || !contentsIsFolder)
            return FileKind::Folder;
        auto info =
            package::readPlistFile(platform::appendingPathComponent(contents, "Info.plist"));
        const package::PlistDictionary* dictionary = info ? &*info : nullptr;
        bool java = nonEmptyText(dictionary, "NSPrincipalClass") &&
                    nonEmptyText(dictionary, "NSMainNibFile") &&
                    package::switchForKey(dictionary, "NSJavaNeeded", "YES");
        return java ? FileKind::JavaApplication : FileKind::Bundle;
    }
    auto fork = platform::readFile(platform::resourceForkPath(path));
    return fork && fork->empty() ? FileKind::FlatFile : FileKind::ForkedFile;
}

bool FileOperations::createDirectory(const std::string& folder) const {
    return platform::createDirectories(folder);
}

FolderForFile FileOperations::folderForFile(const std::string& path) const {
    if (platform::exists(path))
        return FolderForFile::AlreadyThere;
    return createDirectory(platform::deletingLastPathComponent(path)) ? FolderForFile::Made
                                                                      : FolderForFile::Failed;
}

bool FileOperations::writePayload(const std::string& source, const std::string& destination,
                                  bool compress) const {
    if (folderForFile(destination) == FolderForFile::Failed)
        return false;
    if (!compress)
        return platform::copyItem(source, destination);
    auto data = platform::readFile(source);
    if (!data || data->empty())
        return platform::copyItem(source, destination);
    auto container = compress_.compress(data);
    if (!container || !platform::writeFile(destination, *container, true))
        return false;
    auto fork = platform::readFile(platform::resourceForkPath(source));
    if (!fork || fork->empty())
        return true;
    auto forkContainer = compress_.compress(fork);
    return forkContainer &&
           platform::writeFile(destination + kCompanionSuffix, *forkContainer, true);
}

bool FileOperations::installPayload(const std::string& source, const std::string& destination,
                                    bool decompress, bool* installed) const {
    bool done = false;
    if (!installed)
        installed = &done;
    *installed = false;
    if (folderForFile(destination) == FolderForFile::Failed)
        return false;
    // Without a source there is nothing to install: the destination stays as it is.
    if (!platform::exists(source))
        return true;
    auto data = decompress ? platform::readFile(source) : std::nullopt;
    if (!decompress || (data && data->empty())) {
        platform::removeItem(destination);
        *installed = platform::copyItem(source, destination);
        return true;
    }
    if (!data)
        return true; // a folder, or unreadable: nothing is written
    auto payload = compress_.decompress(data);
    if (!payload || !platform::writeFile(destination, *payload, true))
        return true;
    // The fork of the new file is the companion's, or none: an old fork must not stay behind.
    Bytes fork;
    std::string companion = source + kCompanionSuffix;
    if (platform::exists(companion)) {
        auto unpacked = compress_.decompress(platform::readFile(companion));
        if (!unpacked)
            return true;
        fork = std::move(*unpacked);
    }
    *installed = platform::writeFile(platform::resourceForkPath(destination), fork, true);
    return true;
}

bool FileOperations::copyForPatching(const std::string& source,
                                     const std::string& destination) const {
    if (folderForFile(destination) == FolderForFile::Failed)
        return false;
    auto attributes = platform::attributes(source, platform::AttributeLookup::WithoutNames);
    // A destination already there is not overwritten, nor are its permissions opened.
    if (!attributes || !platform::copyItem(source, destination))
        return false;
    platform::FileAttributes changed;
    changed.permissions = 0777;
    changed.modificationDate = attributes->modificationDate;
    changed.creationDate = attributes->creationDate;
    changed.typeCode = attributes->typeCode;
    changed.creatorCode = attributes->creatorCode;
    if (!platform::changeAttributes(destination, changed))
        return false;
    // Owner and group only as far as the user may give them; a refusal changes nothing else.
    platform::FileAttributes owner;
    owner.ownerId = attributes->ownerId;
    owner.groupId = attributes->groupId;
    platform::changeAttributes(destination, owner);
    return true;
}

bool FileOperations::removeFile(const std::string& path) const {
    return platform::removeItem(path);
}

bool FileOperations::fileExistsAtPath(const std::string& path) const {
    return platform::exists(path);
}

bool FileOperations::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
    return platform::exists(path, isDirectory);
}

bool FileOperations::unlockFile(const std::string& path) const {
    return platform::setImmutable(path, false);
}

std::string FileOperations::createLocalPath(const std::string& path,
                                            const std::string& base) const {
    std::vector<std::string> pathComponents = platform::pathComponents(withoutTrailingSlash(path));
    std::vector<std::string> baseComponents = platform::pathComponents(withoutTrailingSlash(base));
    // The notation counts from the base's folder: a base without a folder, or paths that are
    // not both absolute, have no "@" form, and the absolute path is its own notation.
    bool bothAbsolute = !pathComponents.empty() && !baseComponents.empty() &&
                        pathComponents[0] == "/" && baseComponents[0] == "/";
    if (!bothAbsolute || baseComponents.size() < 2)
        return path;
    std::size_t common = 0;
    while (common < pathComponents.size() && common < baseComponents.size() &&
           pathComponents[common] == baseComponents[common])
        ++common;
    // At least one "@" (the base's folder), so that the base itself and what lies inside it
    // read back through the base's folder too.
    std::size_t first = std::min(common, baseComponents.size() - 1);
    std::vector<std::string> components(baseComponents.size() - first, "@");
    components.insert(components.end(), pathComponents.begin() + std::ptrdiff_t(first),
                      pathComponents.end());
    return joinComponents(components, 0);
}

std::string FileOperations::md5ForFile(const std::string& path, bool prebinding,
                                       bool withRsrc) const {
    if (!prebinding || withRsrc)
        return digests_->md5(path).value_or("");
    // Unprebinding rewrites the file, so it works on a copy in the run's temporary folder.
    if (!temp_ || temp_->path().empty())
        return "";
    std::string copy = temp_->uniquePath("md5");
    if (!platform::copyForTools(path, copy)) {
        platform::removeItem(copy);
        return "";
    }
    prebindingManager_.unprebindFile(copy);
    std::string digest = md5HexOfFile(copy).value_or("");
    platform::removeItem(copy);
    return digest;
}

} // namespace korvun

#include "run/Containment.h"

#include "platform/FileSystem.h"
#include "platform/PathResolution.h"

#include <vector>

namespace korvun {
namespace {

std::vector<std::string> components(const std::string& relativePath) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : relativePath + "/") {
        if (c != '/') {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(part);
            part.clear();
        }
    }
    return parts;
}

/// The folders on the way from base to the item base + relativePath, the item excluded unless
/// it is a ".." (which names a folder the way leads to, not an item of its own).
std::vector<std::string> foldersOnTheWay(const std::string& base, const std::string& relativePath) {
    std::vector<std::string> folders;
    const auto parts = components(relativePath);
    const size_t walked = !parts.empty() && parts.back() == ".." ? parts.size() : parts.size() - 1;
    std::string prefix = base;
    for (size_t i = 0; i < walked && i < parts.size(); ++i) {
        prefix += "/" + parts[i];
        folders.push_back(prefix);
    }
    return folders;
}

bool isAtOrBelow(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

} // namespace

bool reachedThroughInstalledLink(const std::string& destination,
                                 const std::set<std::string>& installed) {
    if (installed.empty())
        return false;
    for (const auto& folder : foldersOnTheWay("", destination)) {
        const auto isLink = platform::isSymbolicLink(folder);
        if (!isLink)
            return false;
        if (!*isLink)
            continue;
        const auto link = platform::canonicalPath(folder);
        for (const auto& item : installed)
            if (!link || isAtOrBelow(*link, item))
                return true;
    }
    return false;
}

void renameInstalled(std::set<std::string>& installed, const std::string& from,
                     const std::string& to) {
    std::set<std::string> renamed;
    for (const auto& item : installed)
        renamed.insert(isAtOrBelow(item, from) ? to + item.substr(from.size()) : item);
    installed = std::move(renamed);
}

} // namespace korvun

#include "package/PackagePaths.h"

#include "platform/FileSystem.h"

#include <filesystem>
#include <vector>

namespace korvun {
namespace {

std::vector<std::string> splitSlashes(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

/// The depth a walk down the components reaches at its end; nullopt when it ever goes above
/// the start.
std::optional<int> finalDepth(const std::vector<std::string>& parts) {
    int depth = 0;
    for (const auto& part : parts) {
        if (part.empty() || part == ".")
            continue;
        depth += part == ".." ? -1 : 1;
        if (depth < 0)
            return std::nullopt;
    }
    return depth;
}

bool startsWithAtSlash(const std::string& path) {
    return path.size() >= 2 && path.compare(0, 2, "@/") == 0;
}

/// The target with L trailing components removed, and the remaining components of newPath.
std::string relativeSpecialDestination(const std::string& target,
                                       const std::vector<std::string>& parts,
                                       std::size_t leadingAts) {
    std::string base = target;
    for (std::size_t i = 0; i < leadingAts; ++i)
        base = platform::deletingLastPathComponent(base);
    for (std::size_t i = leadingAts; i < parts.size(); ++i) {
        if (!parts[i].empty())
            base = platform::appendingPathComponent(base, parts[i]);
    }
    return base;
}

std::size_t countLeadingAts(const std::vector<std::string>& parts) {
    std::size_t count = 0;
    while (count < parts.size() && parts[count] == "@")
        ++count;
    return count;
}

} // namespace

bool climbsOut(const std::string& relativePath) {
    return !finalDepth(splitSlashes(relativePath));
}

bool isNameInFolder(const std::string& name) {
    const auto depth = finalDepth(splitSlashes(name));
    return depth && *depth >= 1;
}

bool isPathBelowTarget(const std::string& path, bool mayBeTarget) {
    if (path == ".")
        return mayBeTarget;
    if (path.empty() || path.front() != '/')
        return false;
    return mayBeTarget ? !climbsOut(path) : isNameInFolder(path);
}

std::string lexicallyNormal(const std::string& path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

std::optional<std::string> specialDestination(const std::string& target,
                                              const std::string& newPath) {
    const auto parts = splitSlashes(newPath);
    if (!finalDepth(parts))
        return std::nullopt; // the source would lie outside the Special folder
    if (!startsWithAtSlash(newPath)) {
        // Anything else names an absolute place; a relative one ("@", "Library/x") would
        // depend on the working directory.
        const std::string absolute = platform::expandTilde(newPath);
        if (absolute.empty() || absolute.front() != '/')
            return std::nullopt;
        return absolute;
    }
    const std::size_t ats = countLeadingAts(parts);
    const std::vector<std::string> rest(parts.begin() + static_cast<long>(ats), parts.end());
    const auto depth = finalDepth(rest);
    if (!depth || *depth < 1)
        return std::nullopt; // nothing below the folder the "@" lead to, or above it
    return relativeSpecialDestination(target, parts, ats);
}

std::string specialDestinationText(const std::string& target, const std::string& newPath) {
    if (!startsWithAtSlash(newPath))
        return newPath;
    const auto parts = splitSlashes(newPath);
    return relativeSpecialDestination(target, parts, countLeadingAts(parts));
}

} // namespace korvun

#pragma once
// Where a path really leads, for deciding whether it stays inside a folder.
#include <optional>
#include <string>

namespace korvun::platform {

/// The path with every symbolic link resolved (realpath); nullopt when it cannot be.
std::optional<std::string> resolvedPath(const std::string& path);
/// As resolvedPath, for a folder a run asks about again and again (its target): the answer is
/// kept and given again while the path and the answer still lead to the folder they led to
/// (two stats, where resolving reads every component of the path once more).
std::optional<std::string> resolvedPathReused(const std::string& path);
/// The canonical form of an absolute path: its folder resolved with every link followed, its
/// last component kept as it stands (a link there is not followed). nullopt when the path is
/// relative, names "/", ends in "." or "..", or its folder cannot be resolved.
std::optional<std::string> canonicalPath(const std::string& path);
/// path equals root or lies below it, as texts (compare canonical forms).
bool isWithin(const std::string& path, const std::string& root);

} // namespace korvun::platform

#pragma once
// Keeping a special file's writes where they belong: it may go anywhere on the disk, but not
// through a link the same run installed. (Items below the target are kept beneath it by the
// target's confinement, platform/PathResolution.h.)
#include <set>
#include <string>

namespace korvun {

/// Whether a folder on the way to destination is a symbolic link at or below one of the items
/// the run installed (canonical paths: platform::canonicalPath).
bool reachedThroughInstalledLink(const std::string& destination,
                                 const std::set<std::string>& installed);

/// The installed items' paths after the item at from was renamed to to.
void renameInstalled(std::set<std::string>& installed, const std::string& from,
                     const std::string& to);

} // namespace korvun

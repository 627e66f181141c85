#pragma once
// Keeping a run's writes where they belong. A package names items below the target, but a
// symbolic link inside the target (one that was there, or one the package installed) could
// lead such a path anywhere; and a special file, which may go anywhere, must not get there
// through a link the same run installed.
#include <set>
#include <string>

namespace korvun {

/// Whether every folder on the way from the target to the item at target + relativePath stays
/// inside the target once links are followed (the item itself is not followed: operations act
/// on a link there, not on what it points at; a final ".." is a folder on the way). Folders
/// still to be made end the walk.
bool staysInTarget(const std::string& target, const std::string& relativePath);

/// Whether a folder on the way to destination is a symbolic link at or below one of the items
/// the run installed (canonical paths: platform::canonicalPath).
bool reachedThroughInstalledLink(const std::string& destination,
                                 const std::set<std::string>& installed);

/// The installed items' paths after the item at from was renamed to to.
void renameInstalled(std::set<std::string>& installed, const std::string& from,
                     const std::string& to);

} // namespace korvun

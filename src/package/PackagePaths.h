#pragma once
// Paths that a patch package names, checked before anything is read or written through them.
// A package is untrusted: a relative path must stay below the folder it is relative to.
#include <optional>
#include <string>

namespace korvun {

/// Whether a relative path climbs above its starting folder through ".." components
/// ("a/../b" stays, "../b" and "a/../../b" climb out).
bool climbsOut(const std::string& relativePath);
/// A name for an item in a folder: not empty, not climbing out, and designating something
/// below the folder rather than the folder itself.
bool isNameInFolder(const std::string& name);

/// A path that is appended to the target by plain concatenation: it must begin with "/" and
/// stay below the target ("X" would name the sibling "TARGETX"). "." (the target itself) is
/// allowed only where the target itself may be meant.
bool isPathBelowTarget(const std::string& path, bool mayBeTarget);

/// The path with "." and ".." components and doubled or trailing separators taken out, as
/// text: "/a/./b/" and "/a/b" name the same item.
std::string lexicallyNormal(const std::string& path);

/// Where a special file goes. "@/..." paths: each leading "@" component is one folder up from
/// the target (the first one the target's folder), the rest is joined below it. Any other path
/// is absolute, a leading "~" expanded. nullopt when the path is refused: the part after the
/// "@" components is missing or climbs out, another path is not absolute once expanded, or
/// the path climbs out of the Special folder that holds its source.
std::optional<std::string> specialDestination(const std::string& target,
                                              const std::string& newPath);

/// The text of a path before "~" expansion, for messages: the destination as computed.
std::string specialDestinationText(const std::string& target, const std::string& newPath);

} // namespace korvun

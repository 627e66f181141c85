#pragma once
// Room on the disk before a patch changes anything: the patched files, the new files and the
// special files are written while every former version stays in the run journal, so each
// file system they go to must hold all of them at once, and the journal's records.
#include "run/SessionState.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvun {

/// A file system without the room a patch needs.
struct SpaceShortfall {
    std::string folder;             ///< an existing folder on that file system
    std::uint64_t missing = 0;      ///< bytes more than it has free
    std::uint64_t missingItems = 0; ///< items (inodes) more than can be made there
};

/// What the patch would write, by file system, against the room each has; the first that is
/// short, or nullopt when everything fits (or the room cannot be told).
std::optional<SpaceShortfall> checkDiskSpace(PatchSession::State& state, const std::string& target,
                                             const package::PlistDictionary* description,
                                             const std::string& patchPlist, int numberOfFile,
                                             int numberOfSpecialFile);

/// "1.5 MB", "320 KB", "12 bytes": decimal units, as file managers show sizes.
std::string sizeText(std::uint64_t bytes);

} // namespace korvun

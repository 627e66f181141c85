#pragma once
// The two versions a patch is built from, as the package builder sees them: the items of a
// tree by relative path, and the comparison that says whether two copies are the same file
// for a patch run (data fork, resource fork, type and creator codes, mode).
#include "formats/Bytes.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korvun::package {

enum class ItemKind { File, Folder, Symlink };

struct TreeItem {
    ItemKind kind = ItemKind::File;
    std::uint64_t dataSize = 0;
    mode_t mode = 0; ///< the permission bits (07777)
    std::optional<platform::Timestamp> modificationDate;
};

/// Items by path relative to the root, in the package's notation ("/Contents/Info.plist"),
/// sidecars left out: they are read through the items they belong to.
using Tree = std::map<std::string, TreeItem>;

/// The items below a folder; nullopt (and *error) when a folder of it cannot be read.
std::optional<Tree> scanTree(const std::string& root, std::string* error);
/// The item at a path; nullopt when it is missing.
std::optional<TreeItem> scanItem(const std::string& path);

/// Everything of a file that a patch run must reproduce.
struct FileContent {
    Bytes data;
    Bytes fork;
    std::uint32_t typeCode = 0;
    std::uint32_t creatorCode = 0;
    mode_t mode = 0;
};
/// nullopt (and *error) when the file or its sidecar cannot be read.
std::optional<FileContent> readFileContent(const std::string& path, std::string* error);

/// What differs between the expected item and the actual one, one text per difference; empty
/// when they are the same for a patch run. Folders are compared item by item.
std::vector<std::string> itemDifferences(const std::string& expected, const std::string& actual,
                                         const std::string& label);

/// The sum of the data and resource forks of the files at and below a path.
std::uint64_t contentSize(const std::string& path);

} // namespace korvun::package

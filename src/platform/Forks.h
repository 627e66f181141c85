#pragma once
// Resource forks, Finder information and creation dates of items, kept in an AppleDouble
// sidecar "._NAME" beside the item (formats/AppleDouble.h), the form macOS writes on volumes
// without forks. A sidecar that runs past its end, or is not a plain file, makes the fork
// unreadable.
#include "formats/AppleDouble.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvun::platform {

using formats::FinderInfo;
using formats::kHasCustomIconFlag;

/// DIR/._NAME for DIR/NAME.
std::string sidecarPath(const std::string& path);
/// Whether a file name is that of a sidecar ("._" followed by something).
bool isSidecarName(const std::string& name);

/// The resource fork: empty when the item exists without a sidecar or fork entry; nullopt when
/// the item is missing or its sidecar cannot be read.
std::optional<Bytes> readResourceFork(const std::string& path);
bool writeResourceFork(const std::string& path, const Bytes& fork);

/// Finder information: all zero when there is none; nullopt when the item is missing.
std::optional<FinderInfo> readFinderInfo(const std::string& path);
bool writeFinderInfo(const std::string& path, const FinderInfo& info);

/// What an item's sidecar says of it, read once: Finder information as readFinderInfo gives
/// it and the creation date as readCreationDate does, for an item known to exist.
struct SidecarAttributes {
    std::optional<FinderInfo> finderInfo;
    std::optional<std::int64_t> creationDate;
};
SidecarAttributes readSidecarAttributes(const std::string& path);

/// Creation date as seconds since the Unix epoch; nullopt when none is recorded.
std::optional<std::int64_t> readCreationDate(const std::string& path);
bool writeCreationDate(const std::string& path, std::int64_t unixSeconds);

} // namespace korvun::platform

#pragma once
// Resource forks, Finder information and creation dates, kept in an AppleDouble version 2
// sidecar "._NAME" beside the item (RFC 1740), the form macOS writes on volumes without forks.
// Entries written: 9 Finder info (32 bytes), 8 file dates info, 2 resource fork. Entries read
// in any order; a longer Finder info entry (macOS's extended-attribute block) and unknown
// entries are kept on rewrite. The attribute block's file offsets are held relative to its
// entry once parsed and made absolute again when serialized, so the entry may move.
// A sidecar that runs past its end, or is not a plain file, makes the fork unreadable.
#include "platform/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvun::platform {

/// The 32 bytes of Finder information of a file, in the fields the program uses.
struct FinderInfo {
    std::uint32_t typeCode = 0;
    std::uint32_t creatorCode = 0;
    std::uint16_t finderFlags = 0;
    friend bool operator==(const FinderInfo&, const FinderInfo&) = default;
};
inline constexpr std::uint16_t kHasCustomIconFlag = 0x0400;

/// A parsed sidecar.
struct AppleDouble {
    struct Entry {
        std::uint32_t id = 0;
        Bytes data;
    };
    std::vector<Entry> entries; ///< in file order; ids 2 (fork), 8 (dates), 9 (Finder info)

    const Entry* find(std::uint32_t id) const;
    Entry* find(std::uint32_t id);
    void set(std::uint32_t id, Bytes data); ///< replaces or appends
    void remove(std::uint32_t id);
};
inline constexpr std::uint32_t kAppleDoubleResourceFork = 2;
inline constexpr std::uint32_t kAppleDoubleFileDates = 8;
inline constexpr std::uint32_t kAppleDoubleFinderInfo = 9;

/// nullopt for bytes that are not an AppleDouble v2 file or whose entries run past its end.
std::optional<AppleDouble> parseAppleDouble(const Bytes& bytes);
Bytes serializeAppleDouble(const AppleDouble& sidecar);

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

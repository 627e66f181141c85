#pragma once
// The AppleDouble version 2 format (RFC 1740), as macOS writes it beside a file on volumes
// without forks: entries 9 Finder info (32 bytes), 8 file dates info, 2 resource fork. Entries
// are read in any order; a longer Finder info entry (macOS's extended-attribute block) and
// unknown entries are kept on rewrite. The attribute block's file offsets are held relative to
// its entry once parsed and made absolute again when serialized, so the entry may move.
#include "formats/Bytes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace korvun::formats {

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
inline constexpr std::size_t kAppleDoubleFinderInfoSize = 32;

/// nullopt for bytes that are not an AppleDouble v2 file or whose entries run past its end.
std::optional<AppleDouble> parseAppleDouble(const Bytes& bytes);
Bytes serializeAppleDouble(const AppleDouble& sidecar);
/// Whether the format's 16-bit entry count and 32-bit offsets can hold the sidecar.
bool fitsAppleDouble(const AppleDouble& sidecar);

/// The fields of a Finder info entry (all zero when it is too short to hold them).
FinderInfo decodeFinderInfo(const Bytes& entry);
/// Writes the fields into an entry, padding it to 32 bytes first; the rest is kept.
void encodeFinderInfo(Bytes& entry, const FinderInfo& info);

/// The creation date of a file dates entry, as seconds since the Unix epoch; nullopt when
/// the entry is too short or says "unknown".
std::optional<std::int64_t> decodeCreationDate(const Bytes& entry);
/// Writes the creation date into a file dates entry; an entry too short to be one is made
/// anew with the modification and access dates given. false, the entry untouched, when the
/// date is outside the format's 32-bit range.
bool encodeCreationDate(Bytes& entry, std::int64_t created, std::int64_t modified,
                        std::int64_t accessed);

} // namespace korvun::formats

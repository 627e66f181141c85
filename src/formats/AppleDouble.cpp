#include "formats/AppleDouble.h"

#include <climits>

namespace korvun::formats {
namespace {

constexpr std::uint32_t kMagic = 0x00051607;
constexpr std::uint32_t kVersion2 = 0x00020000;
constexpr size_t kHeaderSize = 26; // magic, version, 16 filler bytes, entry count
constexpr size_t kDescriptorSize = 12;
constexpr size_t kFinderInfoSize = 32;
constexpr size_t kFileDatesSize = 16;

// macOS keeps extended attributes inside a longer Finder info entry: two bytes of padding after
// the 32 bytes of Finder info, then an "ATTR" header whose offsets count from the start of the
// sidecar file. They are held relative to the entry here so that the entry can move.
constexpr size_t kAttrHeaderOffset = 34;
constexpr std::uint32_t kAttrMagic = 0x41545452; // "ATTR"
constexpr size_t kAttrHeaderSize = 36;
constexpr size_t kAttrEntryFixedSize = 11;

// File dates count seconds from 2000-01-01 00:00:00 UTC; this value means "unknown".
constexpr std::int64_t kUnixSecondsAt2000 = 946684800;
constexpr std::int32_t kUnknownDate = INT32_MIN;

std::uint32_t get32(const Bytes& b, size_t at) {
    return (std::uint32_t(std::uint8_t(b[at])) << 24) |
           (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}
std::uint16_t get16(const Bytes& b, size_t at) {
    return static_cast<std::uint16_t>((std::uint8_t(b[at]) << 8) | std::uint8_t(b[at + 1]));
}
void put32(Bytes& b, size_t at, std::uint32_t v) {
    b[at] = char(v >> 24);
    b[at + 1] = char(v >> 16);
    b[at + 2] = char(v >> 8);
    b[at + 3] = char(v);
}
void put16(Bytes& b, size_t at, std::uint16_t v) {
    b[at] = char(v >> 8);
    b[at + 1] = char(v);
}
void append32(Bytes& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, v);
}

/// Shifts every file offset of the attribute block in a Finder info entry by delta (negative to
/// make them relative to the entry, positive to make them absolute). Leaves a block that does
/// not check out untouched.
void shiftAttributeOffsets(Bytes& entry, std::int64_t delta) {
    const size_t h = kAttrHeaderOffset;
    if (entry.size() < h + kAttrHeaderSize || get32(entry, h) != kAttrMagic)
        return;
    const std::uint16_t count = get16(entry, h + 34);
    // Validate the whole walk before changing anything.
    std::vector<size_t> offsetFields;
    size_t at = h + kAttrHeaderSize;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (at + kAttrEntryFixedSize > entry.size())
            return;
        const size_t nameLength = std::uint8_t(entry[at + 10]);
        const size_t next = (at + kAttrEntryFixedSize + nameLength + 3) & ~size_t(3);
        if (at + kAttrEntryFixedSize + nameLength > entry.size())
            return;
        offsetFields.push_back(at);
        at = next;
    }
    offsetFields.push_back(h + 8);  // total_size
    offsetFields.push_back(h + 12); // data_start
    for (size_t field : offsetFields) {
        const std::int64_t shifted = std::int64_t(get32(entry, field)) + delta;
        if (shifted < 0 || shifted > std::int64_t(UINT32_MAX))
            return;
    }
    for (size_t field : offsetFields)
        put32(entry, field, std::uint32_t(std::int64_t(get32(entry, field)) + delta));
}

std::optional<std::int32_t> toFileDate(std::int64_t unixSeconds) {
    const std::int64_t seconds = unixSeconds - kUnixSecondsAt2000;
    if (seconds <= std::int64_t(INT32_MIN) || seconds > std::int64_t(INT32_MAX))
        return std::nullopt;
    return static_cast<std::int32_t>(seconds);
}

} // namespace

const AppleDouble::Entry* AppleDouble::find(std::uint32_t id) const {
    for (const auto& entry : entries)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

AppleDouble::Entry* AppleDouble::find(std::uint32_t id) {
    for (auto& entry : entries)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

void AppleDouble::set(std::uint32_t id, Bytes data) {
    if (Entry* entry = find(id)) {
        entry->data = std::move(data);
        return;
    }
    // The resource fork stays last, as macOS writes it, so that it can grow in place.
    auto at = entries.end();
    if (id != kAppleDoubleResourceFork && !entries.empty() &&
        entries.back().id == kAppleDoubleResourceFork)
        at = entries.end() - 1;
    entries.insert(at, Entry{id, std::move(data)});
}

void AppleDouble::remove(std::uint32_t id) {
    std::erase_if(entries, [id](const Entry& entry) { return entry.id == id; });
}

std::optional<AppleDouble> parseAppleDouble(const Bytes& bytes) {
    if (bytes.size() < kHeaderSize || get32(bytes, 0) != kMagic || get32(bytes, 4) != kVersion2)
        return std::nullopt;
    const size_t count = get16(bytes, 24);
    if (kHeaderSize + kDescriptorSize * count > bytes.size())
        return std::nullopt;
    AppleDouble sidecar;
    sidecar.entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = kHeaderSize + kDescriptorSize * i;
        const std::uint32_t id = get32(bytes, at);
        const std::uint64_t offset = get32(bytes, at + 4);
        const std::uint64_t length = get32(bytes, at + 8);
        if (offset + length > bytes.size())
            return std::nullopt;
        AppleDouble::Entry entry{id, bytes.substr(size_t(offset), size_t(length))};
        if (id == kAppleDoubleFinderInfo)
            shiftAttributeOffsets(entry.data, -std::int64_t(offset));
        sidecar.entries.push_back(std::move(entry));
    }
    return sidecar;
}

Bytes serializeAppleDouble(const AppleDouble& sidecar) {
    Bytes out;
    append32(out, kMagic);
    append32(out, kVersion2);
    out.append(16, '\0');
    out.resize(out.size() + 2);
    put16(out, 24, static_cast<std::uint16_t>(sidecar.entries.size()));
    size_t offset = kHeaderSize + kDescriptorSize * sidecar.entries.size();
    for (const auto& entry : sidecar.entries) {
        append32(out, entry.id);
        append32(out, static_cast<std::uint32_t>(offset));
        append32(out, static_cast<std::uint32_t>(entry.data.size()));
        offset += entry.data.size();
    }
    for (const auto& entry : sidecar.entries) {
        if (entry.id == kAppleDoubleFinderInfo) {
            Bytes data = entry.data;
            shiftAttributeOffsets(data, std::int64_t(out.size()));
            out += data;
        } else {
            out += entry.data;
        }
    }
    return out;
}

bool fitsAppleDouble(const AppleDouble& sidecar) {
    size_t total = kHeaderSize + kDescriptorSize * sidecar.entries.size();
    for (const auto& entry : sidecar.entries)
        total += entry.data.size();
    return total <= UINT32_MAX && sidecar.entries.size() <= UINT16_MAX;
}

FinderInfo decodeFinderInfo(const Bytes& entry) {
    FinderInfo info;
    if (entry.size() >= 10) {
        info.typeCode = get32(entry, 0);
        info.creatorCode = get32(entry, 4);
        info.finderFlags = get16(entry, 8);
    }
    return info;
}

void encodeFinderInfo(Bytes& entry, const FinderInfo& info) {
    if (entry.size() < kFinderInfoSize)
        entry.resize(kFinderInfoSize, '\0');
    put32(entry, 0, info.typeCode);
    put32(entry, 4, info.creatorCode);
    put16(entry, 8, info.finderFlags);
}

std::optional<std::int64_t> decodeCreationDate(const Bytes& entry) {
    if (entry.size() < 4)
        return std::nullopt;
    const auto created = static_cast<std::int32_t>(get32(entry, 0));
    if (created == kUnknownDate)
        return std::nullopt;
    return std::int64_t(created) + kUnixSecondsAt2000;
}

bool encodeCreationDate(Bytes& entry, std::int64_t created, std::int64_t modified,
                        std::int64_t accessed) {
    const auto date = toFileDate(created);
    if (!date)
        return false;
    if (entry.size() < kFileDatesSize) {
        // A new dates entry: modification and access as given, backup unknown.
        entry.assign(kFileDatesSize, '\0');
        put32(entry, 4, std::uint32_t(toFileDate(modified).value_or(kUnknownDate)));
        put32(entry, 8, std::uint32_t(kUnknownDate));
        put32(entry, 12, std::uint32_t(toFileDate(accessed).value_or(kUnknownDate)));
    }
    put32(entry, 0, std::uint32_t(*date));
    return true;
}

} // namespace korvun::formats

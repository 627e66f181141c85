// Reads and writes the classic resource-fork format. Every offset and count read from a fork is
// checked against the fork before it is followed, so a damaged fork is refused, never overrun.
#include "formats/ResourceMap.h"

#include <algorithm>
#include <cstddef>
#include <map>

namespace korvun::formats {

namespace {

constexpr std::size_t kHeaderLength = 16;      // data offset, map offset, data length, map length
constexpr std::size_t kHeaderAreaLength = 256; // the header plus the reserved system and app area
constexpr std::size_t kMapHeaderLength = 28;   // header copy, next map, file ref, attrs, 2 offsets
constexpr std::size_t kTypeEntryLength = 8;    // code, count-1, reference list offset
constexpr std::size_t kReferenceLength = 12;   // id, name offset, attrs + data offset, handle
constexpr std::uint16_t kNoName = 0xFFFF;
constexpr std::uint64_t kMaxDataOffset = 0xFFFFFF; // three bytes
constexpr std::uint64_t kMaxMapOffset = 0xFFFF;    // two bytes

/// Big-endian reads that refuse to go past the end of the bytes they were given.
class Reader {
  public:
    explicit Reader(const Bytes& bytes) : bytes_(bytes) {}

    bool has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    std::uint32_t u8(std::uint64_t offset) const { return std::uint8_t(bytes_[offset]); }
    std::uint32_t u16(std::uint64_t offset) const { return (u8(offset) << 8) | u8(offset + 1); }
    std::uint32_t u24(std::uint64_t offset) const { return (u8(offset) << 16) | u16(offset + 1); }
    std::uint32_t u32(std::uint64_t offset) const { return (u16(offset) << 16) | u16(offset + 2); }
    Bytes slice(std::uint64_t offset, std::uint64_t length) const {
        return bytes_.substr(offset, length);
    }

  private:
    const Bytes& bytes_;
};

struct Region {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t end() const { return offset + length; }
};

bool overlaps(const Region& a, const Region& b) {
    return a.offset < b.end() && b.offset < a.end();
}

bool anyOverlap(std::vector<Region> regions) {
    std::sort(regions.begin(), regions.end(),
              [](const Region& a, const Region& b) { return a.offset < b.offset; });
    for (std::size_t i = 1; i < regions.size(); ++i)
        if (regions[i].offset < regions[i - 1].end())
            return true;
    return false;
}

/// One reference as read from the map, before its data is copied.
struct Reference {
    std::uint32_t type = 0;
    std::int16_t id = 0;
    std::optional<std::string> name;
    std::uint8_t attributes = 0;
    Region data; // the resource's bytes, after their length word, as offsets in the fork
};

/// A reference's name from the name list; *ok becomes false when the name lies outside the map.
std::optional<std::string> readName(const Reader& fork, const Region& map,
                                    std::uint64_t nameListStart, std::uint32_t nameOffset,
                                    bool* ok) {
    if (nameOffset == kNoName)
        return std::nullopt;
    const std::uint64_t at = nameListStart + nameOffset;
    if (at >= map.end()) {
        *ok = false;
        return std::nullopt;
    }
    const std::uint64_t length = fork.u8(at);
    if (at + 1 + length > map.end()) {
        *ok = false;
        return std::nullopt;
    }
    return fork.slice(at + 1, length);
}

/// Reads the type list and its reference lists; nullopt when any part lies outside the map or
/// the data area, or when two resources claim the same bytes.
std::optional<std::vector<Reference>> readReferences(const Reader& fork, const Region& data,
                                                     const Region& map) {
    const std::uint64_t typeListStart = map.offset + fork.u16(map.offset + 24);
    const std::uint64_t nameListStart = map.offset + fork.u16(map.offset + 26);
    if (typeListStart < map.offset + kMapHeaderLength || typeListStart + 2 > map.end() ||
        nameListStart > map.end())
        return std::nullopt;
    // The count word holds the number of types minus one: 0xFFFF is a map without types.
    const std::uint64_t typeCount = (fork.u16(typeListStart) + 1) & 0xFFFF;
    const std::uint64_t typeListEnd = typeListStart + 2 + typeCount * kTypeEntryLength;
    if (typeListEnd > map.end())
        return std::nullopt;

    // Reference lists lie after the type list and apart from each other, which bounds the
    // number of references by the size of the map.
    std::vector<Region> lists;
    lists.reserve(typeCount);
    for (std::uint64_t t = 0; t < typeCount; ++t) {
        const std::uint64_t entry = typeListStart + 2 + t * kTypeEntryLength;
        const std::uint64_t count = std::uint64_t(fork.u16(entry + 4)) + 1;
        const Region list{typeListStart + fork.u16(entry + 6), count * kReferenceLength};
        if (list.offset < typeListEnd || list.end() > map.end())
            return std::nullopt;
        lists.push_back(list);
    }
    if (anyOverlap(lists))
        return std::nullopt;

    std::vector<Reference> references;
    for (std::uint64_t t = 0; t < typeCount; ++t) {
        const std::uint32_t type = fork.u32(typeListStart + 2 + t * kTypeEntryLength);
        for (std::uint64_t r = 0; r < lists[t].length / kReferenceLength; ++r) {
            const std::uint64_t at = lists[t].offset + r * kReferenceLength;
            Reference reference;
            reference.type = type;
            reference.id = std::int16_t(fork.u16(at));
            bool nameOk = true;
            reference.name = readName(fork, map, nameListStart, fork.u16(at + 2), &nameOk);
            if (!nameOk)
                return std::nullopt;
            reference.attributes = std::uint8_t(fork.u8(at + 4));
            const std::uint64_t entryStart = data.offset + fork.u24(at + 5);
            if (entryStart + 4 > data.end())
                return std::nullopt;
            reference.data = {entryStart + 4, fork.u32(entryStart)};
            if (reference.data.end() > data.end())
                return std::nullopt;
            references.push_back(std::move(reference));
        }
    }

    // Each resource owns its bytes: entries that share or overlap are not a fork any writer
    // makes, and following them would let a small fork describe an enormous one.
    std::vector<Region> entries;
    entries.reserve(references.size());
    for (const Reference& reference : references)
        entries.push_back({reference.data.offset - 4, reference.data.length + 4});
    if (anyOverlap(std::move(entries)))
        return std::nullopt;
    return references;
}

void putU8(Bytes& out, std::uint64_t value) {
    out.push_back(char(value & 0xFF));
}
void putU16(Bytes& out, std::uint64_t value) {
    putU8(out, value >> 8);
    putU8(out, value);
}
void putU24(Bytes& out, std::uint64_t value) {
    putU8(out, value >> 16);
    putU16(out, value);
}
void putU32(Bytes& out, std::uint64_t value) {
    putU16(out, value >> 16);
    putU16(out, value);
}

/// The resources grouped by type, types in order of first appearance, each group in the order
/// given.
std::vector<std::vector<const Resource*>> groupByType(const std::vector<Resource>& resources) {
    std::vector<std::vector<const Resource*>> groups;
    std::map<std::uint32_t, std::size_t> groupOfType;
    for (const Resource& resource : resources) {
        auto [it, added] = groupOfType.try_emplace(resource.type, groups.size());
        if (added)
            groups.emplace_back();
        groups[it->second].push_back(&resource);
    }
    return groups;
}

std::string pascalName(const std::string& name) {
    return name.substr(0, 255);
}

} // namespace

std::optional<std::vector<Resource>> parseResourceFork(const Bytes& fork) {
    if (fork.empty())
        return std::vector<Resource>{};
    const Reader reader(fork);
    if (!reader.has(0, kHeaderLength))
        return std::nullopt;
    const Region data{reader.u32(0), reader.u32(8)};
    const Region map{reader.u32(4), reader.u32(12)};
    if (!reader.has(data.offset, data.length) || !reader.has(map.offset, map.length) ||
        data.offset < kHeaderLength || map.offset < kHeaderLength ||
        map.length < kMapHeaderLength + 2 || overlaps(data, map))
        return std::nullopt;

    const std::optional<std::vector<Reference>> references = readReferences(reader, data, map);
    if (!references)
        return std::nullopt;
    std::vector<Resource> resources;
    resources.reserve(references->size());
    for (const Reference& reference : *references)
        resources.push_back({reference.type, reference.id, reference.name, reference.attributes,
                             reader.slice(reference.data.offset, reference.data.length)});
    return resources;
}

std::optional<Bytes> tryBuildResourceFork(const std::vector<Resource>& resources) {
    const std::vector<std::vector<const Resource*>> groups = groupByType(resources);
    if (groups.size() > 0x10000)
        return std::nullopt;

    Bytes data;
    Bytes referenceLists;
    Bytes names;
    std::vector<std::uint64_t> listOffsets; // from the start of the reference lists
    for (const auto& group : groups) {
        if (group.size() > 0x10000)
            return std::nullopt;
        listOffsets.push_back(referenceLists.size());
        for (const Resource* resource : group) {
            if (data.size() > kMaxDataOffset || resource->data.size() > 0xFFFFFFFFu)
                return std::nullopt;
            putU16(referenceLists, std::uint16_t(resource->id));
            if (resource->name) {
                if (names.size() >= kNoName)
                    return std::nullopt;
                putU16(referenceLists, names.size());
                const std::string name = pascalName(*resource->name);
                putU8(names, name.size());
                names += name;
            } else {
                putU16(referenceLists, kNoName);
            }
            putU8(referenceLists, resource->attributes);
            putU24(referenceLists, data.size());
            putU32(referenceLists, 0); // handle, filled in by a loader
            putU32(data, resource->data.size());
            data += resource->data;
        }
    }

    const std::uint64_t typeListLength = 2 + groups.size() * kTypeEntryLength;
    const std::uint64_t nameListOffset = kMapHeaderLength + typeListLength + referenceLists.size();
    if (nameListOffset > kMaxMapOffset || typeListLength + referenceLists.size() > kMaxMapOffset)
        return std::nullopt;
    const std::uint64_t dataOffset = kHeaderAreaLength;
    const std::uint64_t mapOffset = dataOffset + data.size();
    const std::uint64_t mapLength = nameListOffset + names.size();
    if (mapOffset + mapLength > 0xFFFFFFFFu)
        return std::nullopt;

    Bytes header;
    putU32(header, dataOffset);
    putU32(header, mapOffset);
    putU32(header, data.size());
    putU32(header, mapLength);

    Bytes fork = header;
    fork.resize(kHeaderAreaLength, '\0');
    fork += data;
    fork += header;  // the map begins with a copy of the header
    putU32(fork, 0); // next map handle
    putU16(fork, 0); // file reference number
    putU16(fork, 0); // fork attributes
    putU16(fork, kMapHeaderLength);
    putU16(fork, nameListOffset);
    putU16(fork, groups.size() - 1); // 0xFFFF when there are no types
    for (std::size_t g = 0; g < groups.size(); ++g) {
        putU32(fork, groups[g].front()->type);
        putU16(fork, groups[g].size() - 1);
        putU16(fork, typeListLength + listOffsets[g]);
    }
    fork += referenceLists;
    fork += names;
    return fork;
}

Bytes buildResourceFork(const std::vector<Resource>& resources) {
    return tryBuildResourceFork(resources).value_or(Bytes{});
}

std::optional<Bytes> firstResourceOfType(const Bytes& fork, std::uint32_t type) {
    const std::optional<std::vector<Resource>> resources = parseResourceFork(fork);
    if (!resources)
        return std::nullopt;
    for (const Resource& resource : *resources)
        if (resource.type == type)
            return resource.data;
    return std::nullopt;
}

std::optional<Bytes> findResource(const Bytes& fork, std::uint32_t type, std::int16_t id) {
    const std::optional<std::vector<Resource>> resources = parseResourceFork(fork);
    if (!resources)
        return std::nullopt;
    for (const Resource& resource : *resources)
        if (resource.type == type && resource.id == id)
            return resource.data;
    return std::nullopt;
}

Bytes withResource(const Bytes& fork, const Resource& resource) {
    std::vector<Resource> resources = parseResourceFork(fork).value_or(std::vector<Resource>{});
    auto same = [&](const Resource& r) { return r.type == resource.type && r.id == resource.id; };
    auto it = std::find_if(resources.begin(), resources.end(), same);
    if (it != resources.end())
        *it = resource;
    else
        resources.push_back(resource);
    return tryBuildResourceFork(resources).value_or(fork);
}

} // namespace korvun::formats

#pragma once
// The classic resource-fork format: a header, the resource data, and the map with its type
// list, reference lists and names. A damaged map yields nothing, never a read outside the fork.
#include "formats/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvun::formats {

constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) |
           (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

struct Resource {
    std::uint32_t type = 0;
    std::int16_t id = 0;
    std::optional<std::string> name; ///< Pascal-string name, when it has one
    std::uint8_t attributes = 0;
    Bytes data;
    friend bool operator==(const Resource&, const Resource&) = default;
};

/// Every resource, types in type-list order and each type's references in index order;
/// nullopt when the fork is not a resource fork or its map is damaged. An empty fork is empty.
std::optional<std::vector<Resource>> parseResourceFork(const Bytes& fork);
/// A resource fork holding the resources, grouped by type in order of first appearance; names
/// longer than 255 bytes are cut. Empty when tryBuildResourceFork refuses.
Bytes buildResourceFork(const std::vector<Resource>& resources);
/// As buildResourceFork; nullopt when the resources do not fit the format's offsets (16 MiB of
/// data, 64 KiB of type and reference lists, 64 KiB of names).
std::optional<Bytes> tryBuildResourceFork(const std::vector<Resource>& resources);

/// The first resource of a type by index.
std::optional<Bytes> firstResourceOfType(const Bytes& fork, std::uint32_t type);
/// The resource of a type and ID.
std::optional<Bytes> findResource(const Bytes& fork, std::uint32_t type, std::int16_t id);
/// The fork with that resource replaced or added (an unreadable fork is replaced whole); the
/// fork unchanged when the result would not fit the format.
Bytes withResource(const Bytes& fork, const Resource& resource);

} // namespace korvun::formats

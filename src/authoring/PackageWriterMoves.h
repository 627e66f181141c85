#pragma once
// Files of the old version that the new one no longer has, offered as the old bytes of a new
// file: a file that was moved or renamed, or whose content went to another file, is patched
// from its old self (a fork entry whose originalPath is the old file and newPath the new
// place, which the run writes there and then removes the old file) instead of travelling
// whole.
#include "formats/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvun::package {

struct MoveSource {
    std::string path; ///< relative to the old version's root
    std::uint64_t size = 0;
    bool taken = false;
};

class MoveSources {
  public:
    /// oldRoot + path reads each source.
    explicit MoveSources(std::string oldRoot) : oldRoot_(std::move(oldRoot)) {}

    void add(std::string path, std::uint64_t size) { sources_.push_back({std::move(path), size}); }
    bool empty() const { return sources_.empty(); }

    /// The untaken source most like the new bytes, judged by how little they add compressed
    /// after it, with its bytes; nullopt when none is near enough in size or none helps.
    /// Only a few sources are compared (those of the nearest sizes, the same extension first),
    /// so that a tree of many new and removed files stays quick to build.
    struct Found {
        std::string path;
        Bytes bytes;
    };
    std::optional<Found> mostLike(const std::string& newPath, const Bytes& newBytes) const;

    void take(const std::string& path);
    bool taken(const std::string& path) const;
    /// Whether a taken source's path begins with the prefix.
    bool anyTakenBelow(const std::string& prefix) const;

  private:
    std::string oldRoot_;
    std::vector<MoveSource> sources_;
};

} // namespace korvun::package

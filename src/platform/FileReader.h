#pragma once
// A regular file read a range at a time, for bytes too many to hold whole (a large payload):
// opened once, reached as every other read is, and read through that one descriptor.
#include "platform/UniqueFd.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvun::platform {

class FileReader {
  public:
    /// The regular file at the path, reached beneath the confinement that covers it; nullopt
    /// when it cannot be opened or is not a regular file. A resource fork is not read so.
    static std::optional<FileReader> open(const std::string& path);

    /// Its size when it was opened.
    std::uint64_t size() const { return size_; }
    /// Fills into with the bytes from at on; false when they cannot all be read. Safe on any
    /// thread.
    bool readAt(std::uint64_t at, std::span<char> into) const;

  private:
    FileReader(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

    UniqueFd fd_;
    std::uint64_t size_;
};

} // namespace korvun::platform

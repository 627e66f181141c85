#pragma once
// Reading a file whole and replacing it safely: the new bytes are written beside it and renamed
// over it, so a failure at any point leaves the file as it was.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korvun::prebinding {

struct FileContents {
    std::string path; // with symbolic links resolved
    std::vector<uint8_t> bytes;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

enum class ReadStatus { Read, Skipped, Failed };

/// Reads the regular file at path. wanted sees the first bytes (up to 8) and decides whether
/// the rest is read; Skipped when it answers no. Failed sets error.
ReadStatus readFile(const std::string& path,
                    const std::function<bool(std::span<const uint8_t>)>& wanted,
                    FileContents& contents, std::string& error);

/// Replaces the file read into original with bytes, keeping its permission bits (and its owner
/// when the process may set it). Returns false with error when the file is left as it was.
bool replaceFile(const FileContents& original, std::span<const uint8_t> bytes, std::string& error);

} // namespace korvun::prebinding

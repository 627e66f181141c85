#pragma once
// What a patch author's tools need to write a package: unified diffs, digests in the package's
// texts, payload containers, AppleDouble sidecars and XML property lists. Kept apart from the
// core on purpose: the sample packages are written by code that shares nothing with the code
// that reads them.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvun::authoring {

/// A unified diff from oldText to newText with `context` lines around each change; empty
/// when the texts are equal. The header names `label` on both sides, without dates.
std::string unifiedDiff(const std::string& oldText, const std::string& newText,
                        const std::string& label, int context = 3);

std::string md5Hex(const std::string& bytes);
std::string sha1Hex(const std::string& bytes);
/// The package's digest text of the SHA-1: "<" five groups of eight hex digits ">".
std::string digestText(const std::string& bytes);

/// The payload container: the length as 4 bytes little-endian, then zlib's compress().
std::string payloadContainer(const std::string& bytes);

/// An AppleDouble version 2 sidecar holding Finder info (type, creator) and a resource fork,
/// in the layout macOS writes.
std::string appleDouble(const std::string& resourceFork, const std::string& typeCode,
                        const std::string& creatorCode);

/// A property-list value: a string, an integer, a date or a dictionary.
class Plist {
  public:
    using Entries = std::vector<std::pair<std::string, Plist>>;
    static Plist string(std::string text);
    static Plist integer(std::int64_t value);
    /// An ISO 8601 UTC date text, as in 2026-01-01T00:00:00Z.
    static Plist date(std::string iso8601);
    static Plist dictionary(Entries entries = {});

    /// Adds a key to a dictionary, keeping the order of insertion.
    Plist& set(const std::string& key, Plist value);
    /// The whole document, XML property-list format.
    std::string xml() const;

  private:
    enum class Kind { String, Integer, Date, Dictionary };
    void write(std::string& out, int depth) const;
    Kind kind_ = Kind::String;
    std::string text_;
    std::int64_t integer_ = 0;
    std::shared_ptr<Entries> entries_;
};

/// Writes a file, making its folders; mode as for chmod. Exits with a message on failure:
/// the generators have no way to go on.
void writeFileOrDie(const std::string& path, const std::string& bytes, unsigned mode = 0644);
/// Removes a tree if it exists, then makes the folder.
void freshFolderOrDie(const std::string& path);

} // namespace korvun::authoring

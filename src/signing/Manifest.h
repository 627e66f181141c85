#pragma once
// The manifest of a signed package: one line per item of the package folder, so that a
// signature over its bytes vouches for every byte, name, kind and permission of the package.
//
//   manifest = *line                      ; sorted by the raw path, bytewise, no path twice
//   line     = kind SP mode SP size SP sha256 SP path LF
//   kind     = "file" / "folder" / "link"  ; a link is recorded as a link, never followed
//   mode     = 4 octal digits              ; the permission bits (07777)
//   size     = "0" / %x31-39 *DIGIT        ; a file's bytes; a link's target length; 0
//   sha256   = 64 lower-case hex digits    ; of the file's bytes, the link's target text, or
//                                          ; of nothing for a folder
//   path     = 1*(plain / escaped)         ; relative to the package folder, "/" between
//   plain    = %x21-5B / %x5D-7E           ;   components
//   escaped  = "\x" 2 lower-case hex digits ; every other byte: controls, space, "\", 7F-FF
//
// Every item below the package folder is listed, sidecars ("._NAME") and hidden files
// included, but the package's own Signature.plist. A manifest is accepted only in exactly this
// form (it must read back to the same bytes).
#include "platform/RawTree.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvun::signing {

inline constexpr const char* kSignatureFileName = "Signature.plist";

struct ManifestLine {
    platform::RawKind kind = platform::RawKind::File;
    unsigned permissions = 0;
    std::uint64_t size = 0;
    std::string sha256; ///< 64 lower-case hex digits
    std::string path;   ///< raw bytes
    friend bool operator==(const ManifestLine&, const ManifestLine&) = default;
};

/// The path in the manifest's escaped form, and back (nullopt for text that is not one).
std::string escapePath(const std::string& path);
std::optional<std::string> unescapePath(const std::string& text);

/// The manifest's bytes: the lines sorted by path.
std::string formatManifest(std::vector<ManifestLine> lines);
/// The lines of a manifest; nullopt (and *error naming the line) for anything that is not
/// exactly a manifest's form.
std::optional<std::vector<ManifestLine>> parseManifest(const std::string& text, std::string* error);

/// The lines of the package folder as it is now. With a copy writer, each item is also written
/// to the copy from the very bytes that were digested. nullopt (and *error) when an item
/// cannot be read, is of another kind, or is a link that is absolute or has a ".." component.
std::optional<std::vector<ManifestLine>> scanPackage(const std::string& resources,
                                                     std::string* error,
                                                     platform::RawTreeWriter* copy = nullptr);

/// How a package differs from its manifest, at the first differing path.
struct ManifestDifference {
    enum class What { Added, Removed, Changed, KindChanged };
    What what = What::Changed;
    std::string path;
};
/// The first difference in path order; nullopt when the package matches its manifest.
std::optional<ManifestDifference> firstDifference(const std::vector<ManifestLine>& expected,
                                                  const std::vector<ManifestLine>& actual);

/// "file", "folder" or "link".
const char* kindName(platform::RawKind kind);

} // namespace korvun::signing

#pragma once
// The diffs of a package: made by GNU diff as text against the old bytes as the diff applier
// normalises them, and tried at once the way a patch run applies them, so that a diff that
// would not reproduce the new bytes is never written.
#include "formats/Bytes.h"
#include "platform/TempFolder.h"

#include <optional>
#include <string>

namespace korvun::package {

struct ForkDiff {
    Bytes diff;              ///< the unified diff (empty when GNU diff saw no difference)
    bool reproduces = false; ///< applying it as a run does gives exactly the new bytes
};

/// The diff from oldBytes to newBytes of one fork. unprebind: the run unprebinds the file
/// before patching it (the diff is then made against the unprebound old bytes). resources is
/// the package whose prebinding tool is used. nullopt (and *error) when GNU diff fails.
/// Without prove, reproduces stays false until proveForkDiff is called.
std::optional<ForkDiff> makeForkDiff(const Bytes& oldBytes, const Bytes& newBytes,
                                     const std::string& label, bool unprebind,
                                     const std::string& resources, platform::TempFolder& temp,
                                     std::string* error, bool prove = true);

/// Sets diff.reproduces by applying the diff to the old bytes as a run does; false when the
/// trial's files cannot be written.
bool proveForkDiff(ForkDiff& diff, const Bytes& oldBytes, const Bytes& newBytes, bool unprebind,
                   const std::string& resources, platform::TempFolder& temp);

/// The file's bytes as the prebinding tool leaves them (the bytes themselves when it changes
/// nothing or cannot run).
Bytes unprebound(const Bytes& bytes, const std::string& resources, platform::TempFolder& temp);

} // namespace korvun::package

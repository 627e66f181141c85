#pragma once
// Binary deltas applied to files: the old bytes read once, the new bytes written once to a
// file of their own as they are made, kept only when the delta's digests hold.
#include "formats/BinaryDelta.h"
#include "platform/Digest.h"
#include "platform/DigestCache.h"
#include "platform/FileReader.h"

#include <optional>
#include <string>
#include <string_view>

namespace korvun {

/// The digests of the new bytes to take as they are written (beside the writing, on a
/// thread of their own), and what they were.
struct NewBytesDigests {
    bool sha1 = false;
    bool md5 = false;
    platform::FileDigests taken;
};

/// Makes the new bytes of the delta from old into a new file at out; out is removed unless
/// the outcome is Applied. The bytes written are also digested as digests asks, when given.
formats::DeltaOutcome writeDeltaResult(std::string_view old, const formats::DeltaSource& delta,
                                       const std::string& out, NewBytesDigests* digests = nullptr);

/// The delta in an open file, read as it is applied; nullopt when the file does not begin
/// as a binary delta does. The reader must outlive it.
std::optional<formats::DeltaSource> deltaInFile(const platform::FileReader& file);

/// Patches the file at path with the delta: the new bytes go to scratch (a fresh path on the
/// same file system), which then takes the file's place; the file's sidecar stays where it is.
/// The file is as it was unless the outcome is Applied.
formats::DeltaOutcome applyDeltaToFile(const std::string& path, const formats::DeltaSource& delta,
                                       const std::string& scratch);

} // namespace korvun

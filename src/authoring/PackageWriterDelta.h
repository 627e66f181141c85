#pragma once
// The binary deltas of a package: made against the old bytes as the run sees them (unprebound
// where it unprebinds, never normalised), and tried at once the way a patch run applies them.
#include "formats/Bytes.h"
#include "formats/DeltaCompression.h"
#include "platform/TempFolder.h"

#include <optional>
#include <string>

namespace korvun::package {

struct ForkDelta {
    Bytes delta;
    bool reproduces = false; ///< applying it as a run does gives exactly the new bytes
};

/// The delta from oldBytes to newBytes of one fork; nullopt (and *error) when it cannot be
/// made (out of memory) or tried (the temporary folder cannot be written). compressor packs
/// its streams.
std::optional<ForkDelta>
makeForkDelta(const Bytes& oldBytes, const Bytes& newBytes, bool unprebind,
              const std::string& resources, platform::TempFolder& temp, std::string* error,
              formats::DeltaCompressor compressor = formats::DeltaCompressor::Lzma2);

} // namespace korvun::package

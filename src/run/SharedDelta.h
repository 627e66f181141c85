#pragma once
// A patch's shared delta: one binary delta that makes the new bytes of several files at once,
// each DataForkCmp entry naming its part (sharedDeltaPart) and carrying no diff of its own.
// It is applied at the first such entry's turn: the old files read as the entries' own deltas
// would read them, the new bytes of each part written to a file of its own, which its entry
// then takes as its patched working copy. A part whose file is not the one the delta was made
// from fails alone, with the parts that copy bytes of it.
#include "run/ForkPatchers.h"
#include "run/SessionState.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvun {

/// The shared delta's file in a patch folder.
inline constexpr const char* kSharedDeltaName = "SharedDelta";
/// The key of an entry whose payload is part N (from 1) of its patch's shared delta.
inline constexpr const char* kSharedDeltaPartKey = "sharedDeltaPart";

/// One entry that names a part.
struct SharedDeltaPart {
    int entry = 0;                      ///< the entry's number (FileN)
    std::int64_t part = 0;              ///< the part it names, from 1
    std::string file;                   ///< the file it patches
    std::string patch;                  ///< the entry's own diff path, which holds nothing
    bool digestResult = false;          ///< the entry records its result's digest
    std::optional<std::string> oldSHA1; ///< the entry's SHA1: what its file's data must have
};

/// Applies the shared delta at deltaPath to the parts' files; each entry's preparation by its
/// number. Empty (and the reason in the developer log) when the delta does not apply at all:
/// a part named twice or by no entry, a damaged delta, no part's file the one the delta was
/// made from. When only some are, the others' entries have none, nor have the entries whose
/// new bytes copy bytes of those files. Nothing but the run's temporary folder is written.
std::map<int, DataPatchPreparation> prepareSharedDelta(PatchSession::State& state,
                                                       const std::string& deltaPath,
                                                       bool decompress, bool checkSHA1,
                                                       const std::vector<SharedDeltaPart>& parts);

} // namespace korvun

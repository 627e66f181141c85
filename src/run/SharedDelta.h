#pragma once
// A patch's shared delta: one binary delta that makes the new bytes of several files at once,
// each DataForkCmp entry naming its part (sharedDeltaPart) and carrying no diff of its own.
// It is applied at the first such entry's turn, all or nothing: the old files read as the
// entries' own deltas would read them, the new bytes of each part written to a file of its
// own, which its entry then takes as its patched working copy.
#include "run/ForkPatchers.h"
#include "run/SessionState.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvun {

/// The shared delta's file in a patch folder.
inline constexpr const char* kSharedDeltaName = "SharedDelta";
/// The key of an entry whose payload is part N (from 1) of its patch's shared delta.
inline constexpr const char* kSharedDeltaPartKey = "sharedDeltaPart";

/// One entry that names a part.
struct SharedDeltaPart {
    int entry = 0;             ///< the entry's number (FileN)
    std::int64_t part = 0;     ///< the part it names, from 1
    std::string file;          ///< the file it patches
    std::string patch;         ///< the entry's own diff path, which holds nothing
    bool digestResult = false; ///< the entry records its result's digest
};

/// Applies the shared delta at deltaPath to the parts' files; each entry's preparation by its
/// number. Empty (and the reason in the developer log) when the delta does not apply as a
/// whole: a part named twice or by no entry, a part's file missing or not the one the delta
/// was made from, a damaged delta. Nothing but the run's temporary folder is written.
std::map<int, DataPatchPreparation> prepareSharedDelta(PatchSession::State& state,
                                                       const std::string& deltaPath,
                                                       bool decompress, bool checkSHA1,
                                                       const std::vector<SharedDeltaPart>& parts);

} // namespace korvun

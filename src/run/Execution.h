#pragma once
// The execution of one patch: every file entry in order (deletions, creations, fork diffs),
// the special files, then the patched item's new name or its icon and attributes.
#include "files/FileKind.h"
#include "run/SessionState.h"

#include <optional>
#include <string>

namespace korvun {

/// What an execution hands back to the driver.
struct ExecutionResult {
    std::string target;
    std::optional<package::PlistDictionary> description;
    FileKind kind = FileKind::Missing; ///< the target's kind before any operation
    bool checkSHA1 = false;
    bool error = false;
    int skipped = 0;
    /// The run stopped at this entry, which failed for want of room or of a working disk
    /// (the error in diskFault): nothing after it was changed.
    std::string stoppedAt;
    int diskFault = 0;
};

ExecutionResult patchExecuteForFile(PatchSession::State& state, const std::string& target,
                                    bool decompress, const std::string& patchPlist,
                                    int numberOfFile, int numberOfSpecialFile, bool checkSHA1);

} // namespace korvun

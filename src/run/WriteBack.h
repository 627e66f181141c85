#pragma once
// Writing a patched working copy back in place of the file.
#include "platform/FileSystem.h"

#include <cstdint>
#include <string>

namespace korvun {

class RunJournal;

/// A working copy made ready for its write-back ahead of time (by giveWorkAttributes): it has no
/// sidecar, the file had none, and it carries the file's attributes already.
struct ReadyWork {
    std::uint64_t fileSystem = 0; ///< the working copy's
};

/// Gives the working copy the file's former type, creator and attributes, then the file's
/// extended attributes (last: giving an owner clears file capabilities). Touches nothing but
/// the working copy: safe on any thread.
void giveWorkAttributes(const std::string& file, const std::string& work,
                        const platform::FileAttributes& attributes);

/// Puts the working copy (it is used up) in place of saveTo with the file's former type,
/// creator and attributes: renamed over it in one step where it can be, or copied beside it
/// and renamed over it; then, when saveTo is another place, removes the file. false, with the
/// file and saveTo as they were, when any step before the rename fails. With a journal, what
/// is replaced or removed is kept in it first. *workUsedUp, when asked for, tells whether the
/// working copy itself was renamed into place (then there is none left to remove).
bool writeBack(const std::string& file, const std::string& work,
               const platform::FileAttributes& attributes, const std::string& saveTo,
               RunJournal* journal = nullptr, const ReadyWork* ready = nullptr,
               bool* workUsedUp = nullptr);

} // namespace korvun

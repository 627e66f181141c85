#pragma once
// Writing a patched working copy back in place of the file.
#include "platform/FileSystem.h"

#include <string>

namespace korvun {

class RunJournal;

/// Puts the working copy (it is used up) beside saveTo, gives it the file's former type, creator
/// and attributes, and renames it over saveTo; then, when saveTo is another place, removes the
/// file. false, with the file and saveTo as they were, when any step before the rename fails.
/// With a journal, what is replaced or removed is kept in it first.
bool writeBack(const std::string& file, const std::string& work,
               const platform::FileAttributes& attributes, const std::string& saveTo,
               RunJournal* journal = nullptr);

} // namespace korvun

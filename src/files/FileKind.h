#pragma once

namespace korvun {

/// What typeOfFile gives for a path. Callers tell apart a missing item, a file without a
/// resource fork, a file with one, and the folders (Bundle and above).
enum class FileKind {
    Missing,
    FlatFile,   ///< a file whose resource fork is empty
    ForkedFile, ///< a file whose resource fork holds bytes or cannot be read
    Bundle,     ///< a folder holding Contents
    JavaApplication,
    Folder,
};

} // namespace korvun

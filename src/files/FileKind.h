#pragma once

namespace korvun {

/// What typeOfFile gives for a path. Callers tell apart 0, 1, 2 and 3-and-above; 5 is never used.
enum FileKind : int {
    FileKindMissing = 0,
    FileKindFlatFile = 1,
    FileKindForkedFile = 2,
    FileKindBundle = 3,
    FileKindJavaApplication = 4,
    FileKindFolder = 6,
};

}  // namespace korvun

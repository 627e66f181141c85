#pragma once
// A text diff applied inside the process, for the diffs whose outcome under GNU patch
// (argv exactly FILE DIFF) is certain beforehand: one file's unified or context hunks, each
// matching the file exactly at the line GNU patch tries first. Anything else (fuzz, offsets,
// other formats, CR bytes in the diff, a missing final newline the diff does not spell out)
// is left to GNU patch itself.
#include "formats/Bytes.h"

#include <optional>
#include <string_view>

namespace korvun {

/// The bytes GNU patch would leave in the file, with exit status 0, after applying the diff;
/// nullopt when that cannot be proved here and GNU patch must run.
std::optional<Bytes> applyDiffInProcess(std::string_view file, std::string_view diff);

} // namespace korvun

#pragma once
// The fork patchers: a diff from the package applied to the data fork, the resource fork or
// both of one file, on a working copy in the run's temporary folder. Only a patched copy is
// written back, beside the destination and then renamed over it, with the file's former
// type, creator and attributes. Each writes one line to the run log.
#include "run/SessionState.h"

#include <optional>
#include <string>

namespace korvun {

/// true when the file was patched and written to saveTo; false leaves it untouched.
bool patchDataForFile(PatchSession::State& state, const std::string& file, const std::string& patch,
                      const std::optional<std::string>& dataSHA1, bool decompress, bool checkSHA1,
                      const std::string& saveTo);
/// patch is the resource-fork diff.
bool patchRsrcForFile(PatchSession::State& state, const std::string& file, const std::string& patch,
                      const std::optional<std::string>& rsrcSHA1, bool decompress, bool checkSHA1,
                      const std::string& saveTo);
/// patch is the data-fork diff; the resource-fork diff is its "__Korvun" companion.
bool patchRsrcAndDataForFile(PatchSession::State& state, const std::string& file,
                             const std::string& patch, const std::optional<std::string>& sha1,
                             const std::optional<std::string>& rsrcSHA1, bool decompress,
                             bool checkSHA1, const std::string& saveTo);

} // namespace korvun

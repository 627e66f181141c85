#pragma once
// Which patch of the package applies to a target: the MD5 fingerprint of each patch's
// designated file against the one the patch records; the highest-numbered match wins.
#include "run/SessionState.h"

#include <string>

namespace korvun {

/// The number of the patch that applies to the target, 0 for none. Leaves the run's
/// prebinding flag at the setting of the patch that applies.
int applicablePatchNumber(PatchSession::State& state, const std::string& target);
/// The fingerprint of one fork of a file; empty when none could be had.
std::string md5ForFile(PatchSession::State& state, const std::string& path, bool prebinding,
                       bool withRsrc);

} // namespace korvun

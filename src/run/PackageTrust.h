#pragma once
// The package checked before a run surveys, runs a script or changes anything: who signed it,
// whether it is intact, and whether the target or the policy accepts it. A signed package
// that passes is copied into the run's private folder as it is checked, and the run reads
// that copy alone, so that a package swapped while the run goes on cannot slip in.
#include "run/SessionState.h"

#include <string>

namespace korvun {

/// True when the run may go on (the run log's first line then says who signed the package);
/// false when it must end at once, with the reason in the red status line.
bool admitPackage(PatchSession::State& state, const std::string& target);

} // namespace korvun

#pragma once
// The driver of a patch run: the permission survey, identification, the before scripts, then
// the chain of patches (examination, the skip alert, execution, the report, the next patch),
// and the after scripts with the final report.
#include "run/SessionState.h"

#include <string>

namespace korvun {

struct ExecutionResult;

/// Drives a run on the target to its end.
void patchLaunch(PatchSession::State& state, const std::string& target);
/// The chain from patch number N on the target to the end of the run.
void patchLoop(PatchSession::State& state, const std::string& target, int patchNumber);
/// The intermediate report: true when the run may go on.
bool stepMayContinue(PatchSession::State& state, bool error, int skipped, const std::string& name);
/// The final report: true when it is a success.
bool reportRunOutcome(PatchSession::State& state, bool error, int skipped, const std::string& name);

} // namespace korvun

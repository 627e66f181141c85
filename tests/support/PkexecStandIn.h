#pragma once
// pkexec's stand-in for tests of an ordinary user's view: a set-user-id root copy of
// pkexec-standin in a private folder, which starts this build's korvun-helper as root.
#include "platform/PrivilegedHelper.h"

#include <memory>
#include <string>

namespace korvun::testsupport {

/// The set-user-id copy, made once by a process running as root (before it drops to an
/// ordinary user) and removed when that process ends.
std::string setuidPkexecStandIn();

/// The system's launcher with the stand-in in pkexec's place: what an ordinary user's run
/// meets, but for the prompt.
std::shared_ptr<platform::PrivilegedLauncher> standInLauncher();

} // namespace korvun::testsupport

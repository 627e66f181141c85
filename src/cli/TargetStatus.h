#pragma once
// What a machine needs, told without changing anything: a patch of the package applies to the
// target (and the version its chain ends at), the target is already what the package makes
// of it, or neither. The builder records the fingerprint of each patch's result in its
// patch.plist (`resultFingerprint`); that is what tells an item already patched. A patch
// without one is told by what its fork entries record of their results (`resultSHA1`,
// `resultResourceForkSHA1`, or a binary delta's digest of the bytes it makes), when each of
// its fork entries records it.
#include "run/PatchSession.h"

#include <string>
#include <vector>

namespace korvun::cli {

enum class StatusKind { Patchable, UpToDate, Unknown };

struct TargetStatus {
    StatusKind kind = StatusKind::Unknown;
    /// Patchable: the patch that applies. UpToDate: the patch whose result the target is.
    int patch = 0;
    /// Patchable: the patches the chain is expected to go through, the applying one first.
    std::vector<int> chain;
    /// The version the chain ends at, or that the target is at; empty when not recorded.
    std::string version;
};

/// The target's status against the package of the session.
TargetStatus targetStatus(PatchSession& session, const std::string& target);

/// "patchable", "up-to-date" or "unknown".
const char* statusName(StatusKind kind);

} // namespace korvun::cli

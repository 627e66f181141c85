#pragma once
// What Landlock leaves open, closed by a seccomp filter. Landlock decides who may read and write
// a file, not who may change its mode, owner, times or extended attributes, nor who may connect
// to a socket by its path (the user's D-Bus, whose services run outside any sandbox). The filter
// refuses the system calls that change those attributes through a path, every new socket, and
// io_uring, through which the same could be asked without a system call of its own. Calls that
// take a descriptor stay: a descriptor comes only from an open that Landlock allows.
#include <string>

namespace korvun::platform {

/// Installs the filter on this process and all it starts (no_new_privs is set, as seccomp
/// needs). False (and *error) when the kernel refuses it.
bool refuseCallsLandlockLeavesOpen(std::string* error);

} // namespace korvun::platform

#pragma once
// The program holds the privileged helper's pipe and the run's journal open: no other process
// of the same user may read its memory or open its descriptors through /proc.
namespace korvun::platform {

/// Makes this process non-dumpable (PR_SET_DUMPABLE 0): /proc/PID/fd and ptrace need root.
void refuseInspectionBySameUser();

} // namespace korvun::platform

#pragma once
// Landlock, the kernel's unprivileged sandbox for file access: a process restricts itself, and
// everything it starts afterwards, to the trees it names. Used through its system calls, so it
// needs no library.
#include <string>
#include <vector>

namespace korvun::platform {

/// The kernel's Landlock ABI version; 0 when it has none (not built in, or not enabled).
int landlockAbi();

/// The trees a process keeps once confined; everything else is refused.
struct LandlockRules {
    std::vector<std::string> readWrite; ///< read, write, create, remove, rename beneath these
    std::vector<std::string> readOnly;  ///< read and execute beneath these
    std::vector<std::string> devices;   ///< character devices read and written (/dev/null)
};

enum class LandlockOutcome {
    Confined,    ///< restricted to the rules; no TCP, no signals or abstract sockets outside
    Unavailable, ///< the kernel has no Landlock: nothing was restricted
    Failed,      ///< Landlock is there but refused to restrict: the caller must not go on
};

/// Restricts this process (and all it starts) to the rules. A tree that does not exist is left
/// out. Sets no_new_privs, which Landlock needs and which keeps set-user-id programs powerless.
LandlockOutcome confineTo(const LandlockRules& rules, std::string* error);

} // namespace korvun::platform

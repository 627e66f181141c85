#pragma once
// What the platform layer's launchers share around posix_spawn: its setup released however a
// launch ends, the argument and environment vectors it takes, and the reading of a child's end.
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace korvun::platform::detail {

/// posix_spawn's file actions and attributes, released however the launch ends.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

/// The strings as posix_spawn takes them: pointers into them, then a null.
inline std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

/// Puts a wait status into a result's exitStatus (a normal exit) or signal (a killed child).
template <typename Result> void noteEnding(int status, Result& result) {
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
}

} // namespace korvun::platform::detail

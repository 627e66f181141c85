#pragma once
// Users, groups and the running program.
#include <optional>
#include <string>
#include <sys/types.h>

namespace korvun::platform {

uid_t currentUserId(); ///< getuid()
/// The login name: getpwuid(getuid()).
std::string loginName();
std::optional<std::string> userName(uid_t uid);
std::optional<std::string> groupName(gid_t gid);
std::optional<uid_t> userId(const std::string& name);
std::optional<gid_t> groupId(const std::string& name);
std::optional<gid_t> primaryGroup(uid_t uid);
std::string homeFolder();
/// The processors this process may run on (its affinity mask), at least 1.
unsigned availableProcessors();
/// The absolute path of the running executable (/proc/self/exe).
std::string executablePath();

} // namespace korvun::platform

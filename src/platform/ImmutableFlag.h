#pragma once
// The locked flag (FS_IMMUTABLE_FL) of an item open as a real file or folder: the one place
// that speaks the ioctl. Callers that hold a path open the item without following a link first,
// so that the flag is read and changed on the item they looked at.
#include <optional>

namespace korvun::platform {

/// Whether the item carries the flag; false on a file system that keeps no flags; nullopt
/// (errno set) when it cannot be read.
std::optional<bool> readImmutableFlag(int fd);
/// Sets or clears the flag; clearing it on a file system that keeps no flags succeeds, as
/// nothing there is locked. false, with errno set, when the system refuses. An O_PATH
/// descriptor carries no flags: reopen the item first.
bool setImmutableFlag(int fd, bool immutable);

} // namespace korvun::platform

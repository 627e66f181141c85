#include "platform/ImmutableFlag.h"

#include <cerrno>
#include <linux/fs.h>
#include <sys/ioctl.h>

namespace korvun::platform {
namespace {

/// The answers of a file system that keeps no flags at all.
bool keepsNoFlags(int error) {
    return error == ENOTTY || error == EOPNOTSUPP || error == ENOSYS;
}

} // namespace

std::optional<bool> readImmutableFlag(int fd) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        return keepsNoFlags(errno) ? std::optional<bool>(false) : std::nullopt;
    return (flags & FS_IMMUTABLE_FL) != 0;
}

bool setImmutableFlag(int fd, bool immutable) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        return !immutable && keepsNoFlags(errno);
    const int wanted = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return wanted == flags || ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
}

} // namespace korvun::platform

#include "platform/NewFile.h"

#include "platform/FileIO.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvun::platform {

bool createNewFile(const std::string& path, const Bytes& bytes, mode_t mode, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // The umask may have taken bits away; the mode is what the caller asked for.
    const bool ok = ::fchmod(fd, mode) == 0 && detail::writeAll(fd, bytes.data(), bytes.size()) &&
                    ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        *error = path + ": " + std::strerror(savedErrno);
    }
    return ok;
}

} // namespace korvun::platform

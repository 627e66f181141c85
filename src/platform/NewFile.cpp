#include "platform/NewFile.h"

#include "platform/FileIO.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvun::platform {

bool createNewFile(const std::string& path, const Bytes& bytes, mode_t mode, std::string* error) {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const int fd = file.get();
    // The umask may have taken bits away; the mode is what the caller asked for.
    const bool ok = ::fchmod(fd, mode) == 0 && detail::writeAll(fd, bytes.data(), bytes.size()) &&
                    ::fsync(fd) == 0;
    file.reset();
    if (!ok) {
        const int savedErrno = errno;
        ::unlink(path.c_str());
        *error = path + ": " + std::strerror(savedErrno);
    }
    return ok;
}

} // namespace korvun::platform

/*
 * Opens one regular file and serves reads at a given offset from it. open() settles what the
 * descriptor refers to before any byte is read, and readAt() hands pread its own offset each time,
 * so calls share no file position.
 */
#include "platform/FileReader.h"

#include "platform/FileIO.h"
#include "platform/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvun::platform {

std::optional<FileReader> FileReader::open(const std::string& path) {
    if (forkOwnerPath(path))
        return std::nullopt;
    // Opened without blocking, so that a fifo or a device is refused before it is read.
    UniqueFd fd = detail::openToRead(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    // Asked of the descriptor, not of the path, so the file judged here is the one read later.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    ::fcntl(fd.get(), F_SETFL, 0);
    return FileReader(std::move(fd), std::uint64_t(std::max<off_t>(st.st_size, 0)));
}

bool FileReader::readAt(std::uint64_t at, std::span<char> into) const {
    while (!into.empty()) {
        const ssize_t got = ::pread(fd_.get(), into.data(), into.size(), off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file: 10 bytes asked at 95 of a 100-byte file bring 5, then 0,
        // and the call fails.
        if (got <= 0)
            return false;
        into = into.subspan(std::size_t(got));
        at += std::uint64_t(got);
    }
    return true;
}

} // namespace korvun::platform

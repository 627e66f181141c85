#pragma once
// The one owner of a file descriptor in the platform layer and the helper: closed exactly once,
// when the holder goes or is given another.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace korvun::platform {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    /// Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }

    /// Closes what is held and holds fd instead. errno is kept: a caller that failed reads the
    /// failure's errno after its descriptors are gone.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(fd_, fd);
        if (old >= 0) {
            const int saved = errno;
            ::close(old);
            errno = saved;
        }
    }

    /// Closes now and answers whether the close worked: after writes, a failure the disk
    /// reports late shows here, and a deferred close would hide it.
    bool close() noexcept { return ::close(release()) == 0; }

  private:
    int fd_ = -1;
};

/// The two ends of one pipe, each held on its own.
struct UniquePipe {
    UniqueFd read;
    UniqueFd write;
    /// Makes the pipe, both ends close-on-exec; false (errno set, both empty) when it cannot.
    bool open() noexcept {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        read.reset(ends[0]);
        write.reset(ends[1]);
        return true;
    }
};

} // namespace korvun::platform

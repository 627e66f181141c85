#include "redo_prebinding/FileRewrite.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace korvun::prebinding {

namespace {

constexpr size_t kHeadSize = 8;

/// The tool builds alone, with the standard library only, so it keeps this small holder of its
/// own where the rest of the program uses platform::UniqueFd.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    /// Closes now, reporting the failure that a deferred close would hide.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

/// Reads up to length bytes, fewer only at the end of the file.
bool readFully(int fd, uint8_t* data, size_t length, size_t& done) {
    done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool writeFully(int fd, const uint8_t* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

ReadStatus readFile(const std::string& path,
                    const std::function<bool(std::span<const uint8_t>)>& wanted,
                    FileContents& contents, std::string& error) {
    std::error_code ec;
    contents.path = std::filesystem::canonical(path, ec).string();
    if (ec) {
        error = ec.message();
        return ReadStatus::Failed;
    }
    // O_NONBLOCK keeps a FIFO from holding the open; fstat then turns it away.
    Descriptor fd(::open(contents.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        error = systemError("cannot open");
        return ReadStatus::Failed;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        error = systemError("cannot read its attributes");
        return ReadStatus::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return ReadStatus::Failed;
    }
    contents.mode = info.st_mode & 07777;
    contents.owner = info.st_uid;
    contents.group = info.st_gid;

    const size_t size = static_cast<size_t>(info.st_size);
    contents.bytes.assign(std::min(size, kHeadSize), 0);
    size_t done = 0;
    if (!readFully(fd.get(), contents.bytes.data(), contents.bytes.size(), done)) {
        error = systemError("cannot read");
        return ReadStatus::Failed;
    }
    contents.bytes.resize(done);
    if (!wanted(contents.bytes))
        return ReadStatus::Skipped;

    contents.bytes.resize(size);
    size_t rest = 0;
    if (!readFully(fd.get(), contents.bytes.data() + done, size - done, rest)) {
        error = systemError("cannot read");
        return ReadStatus::Failed;
    }
    uint8_t more = 0;
    size_t beyond = 0;
    if (done + rest != size || !readFully(fd.get(), &more, 1, beyond) || beyond != 0) {
        error = "the file changed while it was read";
        return ReadStatus::Failed;
    }
    return ReadStatus::Read;
}

bool replaceFile(const FileContents& original, std::span<const uint8_t> bytes, std::string& error) {
    const std::filesystem::path target(original.path);
    // A name of its own, so that a long file name cannot make it too long.
    std::string pattern = (target.parent_path() / ".redo_prebinding-XXXXXX").string();
    Descriptor fd(::mkstemp(pattern.data()));
    if (fd.get() < 0) {
        error = systemError("cannot create a file beside it");
        return false;
    }
    const std::string temporary = pattern;
    auto fail = [&](const std::string& what) {
        error = systemError(what);
        ::unlink(temporary.c_str());
        return false;
    };
    if (::geteuid() == 0 && ::fchown(fd.get(), original.owner, original.group) != 0)
        return fail("cannot keep its owner");
    if (::fchmod(fd.get(), original.mode) != 0)
        return fail("cannot keep its permissions");
    if (!writeFully(fd.get(), bytes.data(), bytes.size()))
        return fail("cannot write");
    if (::fsync(fd.get()) != 0)
        return fail("cannot write");
    if (!fd.close())
        return fail("cannot write");
    if (::rename(temporary.c_str(), original.path.c_str()) != 0)
        return fail("cannot replace it");
    return true;
}

} // namespace korvun::prebinding

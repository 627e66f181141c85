#include "platform/FileBytes.h"

#include "platform/FileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace korvun::platform {
namespace {

/// Memory for size bytes, made present in one call: the read then takes no page faults, each
/// of which costs as much as copying the page.
char* mapMemory(std::size_t size) {
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<char*>(memory);
}

} // namespace

std::optional<FileBytes> FileBytes::read(const std::string& path) {
    // Opened without blocking, so that a fifo or a device is refused before it is read.
    const UniqueFd fd = detail::openToRead(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    ::fcntl(fd.get(), F_SETFL, 0);
    const auto size = std::size_t(std::max<off_t>(st.st_size, 0));
    if (size == 0)
        return FileBytes(nullptr, 0);
    char* data = mapMemory(size);
    if (!data)
        return std::nullopt;
    FileBytes bytes(data, size);
    // What the file holds now: a file that shrank gives fewer bytes, one that grew no more.
    while (bytes.size_ < size) {
        const ssize_t got = detail::readSome(fd.get(), data + bytes.size_, size - bytes.size_);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        bytes.size_ += std::size_t(got);
    }
    return bytes;
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), mapped_(std::exchange(other.mapped_, 0)),
      size_(std::exchange(other.size_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

FileBytes::~FileBytes() {
    release();
}

void FileBytes::release() {
    if (data_)
        ::munmap(data_, mapped_);
    data_ = nullptr;
}

} // namespace korvun::platform

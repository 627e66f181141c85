#pragma once
// A regular file's bytes read whole into the process's own memory: a copy, never a mapping
// of the file, so that they stay as they were read whatever happens to the file, and what is
// digested of them is what is used. The memory is made present before the read, in one call
// rather than a page fault for every page.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvun::platform {

class FileBytes {
  public:
    /// The file at the path (reached beneath the confinement that covers it, as readFile()
    /// reaches it); nullopt when it cannot be read or is not a regular file.
    static std::optional<FileBytes> read(const std::string& path);

    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    std::string_view view() const { return {data_, size_}; }

  private:
    FileBytes(char* data, std::size_t mapped) : data_(data), mapped_(mapped) {}
    void release();

    char* data_ = nullptr; ///< memory mapped for them; none for no bytes
    std::size_t mapped_ = 0;
    std::size_t size_ = 0; ///< the bytes read, at most mapped_
};

} // namespace korvun::platform

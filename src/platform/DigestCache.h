#pragma once
// The digests a run takes of its files, kept by the identity of the file they were taken
// from: its device, inode, size, and modification and status-change times in nanoseconds. A
// file written, renamed, given other attributes or touched in any way has another identity,
// so what was kept for it is never found again. Each digest is taken from the bytes read
// through one descriptor, whose identity, the same before and after the read, keys it (and
// only when the file last changed before the clock tick the read began in: a kernel that
// stamps files by the tick could give a change after the read the same time). The MD5 and
// the SHA-1 of a file are taken in the same read, side by side on two threads. Safe on any
// thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace korvun::platform {

struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0; ///< nanoseconds since the epoch
    std::int64_t changed = 0;
    friend auto operator<=>(const FileKey&, const FileKey&) = default;
};

/// The key of the regular file at the path as it is now (a final link not followed).
std::optional<FileKey> fileKey(const std::string& path);

struct FileDigests {
    std::optional<std::string> md5; ///< lower-case hex
    std::optional<std::string> sha1;
};

class DigestCache {
  public:
    /// The MD5 of the file, its SHA-1 taken in the same read (the run asks for both of the
    /// file that identifies a patch); nullopt when it cannot be read. A resource fork
    /// ("FILE/..namedfork/rsrc") is digested as it is, and not kept.
    std::optional<std::string> md5(const std::string& path);
    /// The SHA-1 of the file, alone; nullopt when it cannot be read.
    std::optional<std::string> sha1(const std::string& path);

    /// The digests of a file the run wrote itself, taken as it wrote it, kept for the file now
    /// at path: the run's own file, private while its identity was `written`, then only given
    /// attributes and renamed to path. Kept only when that file still has the device, inode,
    /// size and modification time it had then.
    void rememberWritten(const FileKey& written, const std::string& path,
                         const FileDigests& digests);

    /// Forgets every digest (a new run begins).
    void clear();

  private:
    std::optional<std::string> digest(const std::string& path, bool md5);

    std::mutex mutex_;
    std::map<FileKey, FileDigests> kept_;
};

} // namespace korvun::platform

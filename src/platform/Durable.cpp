/*
 * Wraps file system calls so that a record of changes can survive a crash: appended bytes and
 * folder entries are pushed to the disk, and names are made, linked, renamed and removed. The
 * functions given a path first resolve it through Reached or ReachedPair and give up when that
 * fails, while AppendOnlyFile opens its path directly. Several of the changing calls pass their
 * result through detail::noted(), which keeps the errors storageFault() reports. The fault points
 * share no state with the rest.
 */
#include "platform/Durable.h"

#include "platform/FileIO.h"
#include "platform/PathResolution.h"
#include "platform/WorkPool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace korvun::platform {

AppendOnlyFile::AppendOnlyFile(const std::string& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {}

// The steps stop at the first failure, so after a false answer the file may hold part of the
// bytes, or all of them without their being known to be on the disk.
bool AppendOnlyFile::append(std::string_view bytes, bool flush) {
    return fd_ &&
           detail::writeAll(fd_.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size()) &&
           (!flush || this->flush());
}

bool AppendOnlyFile::flush() {
    return fd_ && detail::noted(::fdatasync(fd_.get()) == 0);
}

bool syncFolder(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    const UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Some file systems cannot sync a folder and answer EINVAL; that counts as done, while other
    // errors answer false.
    return folder && (::fsync(folder.get()) == 0 || errno == EINVAL);
}

bool makePrivateFolder(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    // An existing item makes mkdir fail and returns here, before the chmod could change a folder
    // this call did not make.
    if (!detail::noted(::mkdir(path.c_str(), 0700) == 0))
        return false;
    // The umask cannot widen 0700, but a default access list on the parent could. A file
    // system without permissions refuses the change or ignores it; the caller checks.
    (void)::chmod(path.c_str(), 0700);
    return true;
}

bool hardLink(const std::string& givenExisting, const std::string& givenNewName) {
    const ReachedPair reached(givenExisting, givenNewName);
    if (!reached)
        return false;
    return detail::noted(::linkat(reached.from().folder(), reached.from().name(),
                                  reached.to().folder(), reached.to().name(), 0) == 0);
}

bool makeSymlink(const std::string& target, const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    return detail::noted(::symlink(target.c_str(), path.c_str()) == 0);
}

std::optional<std::string> readSymlink(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return std::nullopt;
    const std::string& path = reachedPath.path();
    std::string text(256, '\0');
    // readlink cuts a long text short without saying so, so an answer that fills the buffer may be
    // incomplete. A text of 256 bytes fills the first buffer, which doubles to 512; the next
    // answer, 256, is below 512 and ends the loop.
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<size_t>(n) < text.size()) {
            text.resize(static_cast<size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

std::optional<std::uint64_t> freeSpace(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return std::nullopt;
    const std::string& path = reachedPath.path();
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0)
        return std::nullopt;
    // f_bavail counts in units of f_frsize: 1000 blocks of 4096 bytes give 4096000. The cast comes
    // first so that the product is taken in 64 bits.
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::optional<std::uint64_t> freeInodes(const std::string& given) {
    const Reached reached(given);
    struct statvfs fs {};
    if (!reached || ::statvfs(reached.path().c_str(), &fs) != 0 || fs.f_files == 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(fs.f_favail);
}

std::optional<std::uint64_t> fileSystemOf(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return std::nullopt;
    struct stat st {};
    if (::fstatat(reachedPath.folder(), reachedPath.name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_dev);
}

bool renamePlain(const std::string& givenFrom, const std::string& givenTo) {
    const ReachedPair reached(givenFrom, givenTo, ReachFor::NameChange);
    if (!reached)
        return false;
    return detail::noted(::renameat(reached.from().folder(), reached.from().name(),
                                    reached.to().folder(), reached.to().name()) == 0);
}

bool removePrivateTree(const std::string& given) {
    const Reached reachedPath(given, ReachFor::NameChange);
    if (!reachedPath)
        return false;
    // From the reached folder's descriptor where there is one: no path is walked again.
    if (reachedPath.folder() != AT_FDCWD && !std::strchr(reachedPath.name(), '/'))
        return detail::removeTreeAt(reachedPath.folder(), reachedPath.name(), true);
    return detail::removeTree(reachedPath.path(), true);
}

namespace {

/// The names in an open folder, "." and ".." left out.
std::vector<std::string> namesIn(int folder) {
    std::vector<std::string> names;
    // The listing gets a duplicate because closedir() closes the descriptor it was given, and the
    // caller still removes items through its own. When the duplicate or the listing fails, the
    // answer is empty.
    DIR* dir = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!dir)
        return names;
    // The duplicate shares the open folder's position: the listing starts at the beginning.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

/// More threads than processors: they mostly wait for the disk, not for a processor.
constexpr unsigned kRemovers = 16;
constexpr std::size_t kItemsPerRemover = 16;

} // namespace

bool removePrivateTreeSideBySide(const std::string& given) {
    {
        const Reached reachedPath(given, ReachFor::NameChange);
        if (!reachedPath)
            return false;
        // If the folder cannot be opened, for instance for want of read permission, the names stay
        // empty and removePrivateTree() below, which can change permissions, does all the work.
        const UniqueFd folder(::openat(reachedPath.folder(), reachedPath.name(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const std::vector<std::string> names =
            folder ? namesIn(folder.get()) : std::vector<std::string>{};
        // One thread for every 16 items, at most 16: 100 names give 6, 400 give 16, and fewer than
        // 32 give 0 or 1, for which no pool is made.
        const auto threads = static_cast<unsigned>(
            std::min<std::size_t>(kRemovers, names.size() / kItemsPerRemover));
        // A cap of no threads at all (WorkPool::limitThreads) leaves everything to this one.
        if (threads > 1 && WorkPool::threadsFor(1) > 0) {
            // Declared before the pool and so destroyed after it: the tasks hold next, names and
            // folder by reference.
            std::atomic<std::size_t> next{0};
            WorkPool removers(threads);
            for (unsigned i = 0; i < threads; ++i)
                removers.submit([&] {
                    // The atomic increment hands each index to one task, so no two start on the
                    // same item. Results are dropped, since removePrivateTree() meets again
                    // whatever stays behind.
                    for (std::size_t k; (k = next++) < names.size();)
                        detail::removeTreeAt(folder.get(), names[k].c_str(), true);
                });
        }
    }
    // Whatever is left, the folder itself included, goes the usual way.
    return removePrivateTree(given);
}

namespace {

/// A crash test's count of calls: the process dies at the Nth, N read once from the variable.
class FaultCounter {
  public:
    explicit FaultCounter(const char* variable) {
        const char* value = std::getenv(variable);
        limit_ = value ? std::strtol(value, nullptr, 10) : 0L;
    }
    void count() {
        // The increment and the comparison use one atomic result, so with a limit of 3 only the
        // third call kills, whichever threads the calls come from. A limit of 0, from an unset or
        // non-numeric variable, turns this off.
        if (limit_ > 0 && ++calls_ == limit_)
            ::kill(::getpid(), SIGKILL);
    }

  private:
    long limit_ = 0;
    std::atomic<long> calls_{0};
};

} // namespace

void renameFaultPoint() {
    // Made at the first call, so a later change of the variable has no effect.
    static FaultCounter counter("KORVUN_FAULT_AT_RENAME");
    counter.count();
}

void faultPoint() {
    static FaultCounter counter("KORVUN_FAULT_AFTER");
    counter.count();
}

} // namespace korvun::platform

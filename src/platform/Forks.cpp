#include "platform/Forks.h"

#include "platform/FileIO.h"
#include "platform/PathResolution.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvun::platform {
namespace {

using namespace formats;

std::string stripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool itemExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

enum class SidecarState { Missing, Loaded, Damaged, Unreadable };

struct LoadedSidecar {
    SidecarState state = SidecarState::Missing;
    AppleDouble sidecar;
};

LoadedSidecar loadSidecar(const std::string& itemPath) {
    const std::string path = sidecarPath(itemPath);
    if (path.empty())
        return {SidecarState::Missing, {}};
    // A sidecar is a plain file of its own: a link, fifo or folder in its place is not read
    // (and a write replaces it). What is opened is looked at again, and a link is never opened:
    // nothing swapped in after the first look is read.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {errno == ENOENT ? SidecarState::Missing : SidecarState::Unreadable, {}};
    if (!S_ISREG(st.st_mode))
        return {SidecarState::Damaged, {}};
    const UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return {errno == ENOENT  ? SidecarState::Missing
                : errno == ELOOP ? SidecarState::Damaged
                                 : SidecarState::Unreadable,
                {}};
    auto bytes = detail::readOpenedPlainFile(fd.get());
    if (!bytes)
        return {SidecarState::Unreadable, {}};
    auto parsed = parseAppleDouble(*bytes);
    if (!parsed)
        return {SidecarState::Damaged, {}};
    return {SidecarState::Loaded, std::move(*parsed)};
}

/// Whether the sidecar holds anything worth a file: an all-zero 32-byte Finder info and empty
/// forks do not count.
bool holdsSomething(const AppleDouble& sidecar) {
    for (const auto& entry : sidecar.entries) {
        if (entry.id == kAppleDoubleResourceFork && entry.data.empty())
            continue;
        if (entry.id == kAppleDoubleFinderInfo && entry.data.size() <= kAppleDoubleFinderInfoSize &&
            entry.data.find_first_not_of('\0') == std::string::npos)
            continue;
        return true;
    }
    return false;
}

/// Writes the sidecar of an existing item, or removes it when nothing is left to keep. A new
/// sidecar gets the item's read and write bits and, where permitted, its owner.
bool storeSidecar(const std::string& itemPath, const AppleDouble& sidecar) {
    const std::string path = sidecarPath(itemPath);
    struct stat item {};
    if (path.empty() || ::lstat(itemPath.c_str(), &item) != 0)
        return false;
    if (detail::immutableFlag(itemPath).value_or(false)) {
        errno = EPERM;
        return false;
    }
    if (!holdsSomething(sidecar))
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    if (!fitsAppleDouble(sidecar)) {
        errno = EFBIG;
        return false;
    }
    detail::NewFileOwnership fresh;
    fresh.mode = item.st_mode & 0666;
    if (item.st_uid != ::geteuid() || item.st_gid != ::getegid()) {
        fresh.owner = item.st_uid;
        fresh.group = item.st_gid;
    }
    return detail::writePlainFileAtomically(path, serializeAppleDouble(sidecar), fresh);
}

/// Loads the sidecar for a change: a missing or damaged one starts empty; nullopt when the
/// item is missing or the sidecar exists but cannot be read.
std::optional<AppleDouble> sidecarForChange(const std::string& itemPath) {
    if (!itemExists(itemPath))
        return std::nullopt;
    auto loaded = loadSidecar(itemPath);
    if (loaded.state == SidecarState::Unreadable)
        return std::nullopt;
    return std::move(loaded.sidecar);
}

/// The bytes of one entry; empty when the sidecar has none.
Bytes entryData(const AppleDouble& sidecar, std::uint32_t id) {
    const auto* entry = sidecar.find(id);
    return entry ? entry->data : Bytes{};
}

/// Gives the sidecar an all-zero Finder info when it has none: every sidecar written carries one.
void keepFinderInfo(AppleDouble& sidecar) {
    if (!sidecar.find(kAppleDoubleFinderInfo))
        sidecar.set(kAppleDoubleFinderInfo, Bytes(kAppleDoubleFinderInfoSize, '\0'));
}

} // namespace

std::string sidecarPath(const std::string& path) {
    const std::string item = stripTrailingSlashes(path);
    if (item.empty() || item == "/")
        return {};
    const auto slash = item.find_last_of('/');
    if (slash == std::string::npos)
        return "._" + item;
    return item.substr(0, slash + 1) + "._" + item.substr(slash + 1);
}

bool isSidecarName(const std::string& name) {
    return name.size() > 2 && name.starts_with("._");
}

std::optional<Bytes> readResourceFork(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return std::nullopt;
    const std::string& path = reachedPath.path();
    if (!itemExists(path))
        return std::nullopt;
    auto loaded = loadSidecar(path);
    switch (loaded.state) {
    case SidecarState::Missing:
        return Bytes{};
    case SidecarState::Damaged:
    case SidecarState::Unreadable:
        return std::nullopt;
    case SidecarState::Loaded:
        break;
    }
    const auto* fork = loaded.sidecar.find(kAppleDoubleResourceFork);
    return fork ? fork->data : Bytes{};
}

bool writeResourceFork(const std::string& given, const Bytes& fork) {
    const Reached reachedPath(given, ReachFor::SidecarChange);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    // No fork for an item without a sidecar: there is nothing to write or to remove.
    if (fork.empty() && itemExists(path) && loadSidecar(path).state == SidecarState::Missing)
        return true;
    auto sidecar = sidecarForChange(path);
    if (!sidecar)
        return false;
    keepFinderInfo(*sidecar);
    if (fork.empty())
        sidecar->remove(kAppleDoubleResourceFork);
    else
        sidecar->set(kAppleDoubleResourceFork, fork);
    return storeSidecar(path, *sidecar);
}

namespace {

std::optional<FinderInfo> finderInfoOf(const LoadedSidecar& loaded) {
    if (loaded.state == SidecarState::Damaged || loaded.state == SidecarState::Unreadable)
        return std::nullopt;
    const auto* entry = loaded.sidecar.find(kAppleDoubleFinderInfo);
    return entry ? decodeFinderInfo(entry->data) : FinderInfo{};
}

std::optional<std::int64_t> creationDateOf(const LoadedSidecar& loaded) {
    if (loaded.state != SidecarState::Loaded)
        return std::nullopt;
    const auto* entry = loaded.sidecar.find(kAppleDoubleFileDates);
    return entry ? decodeCreationDate(entry->data) : std::nullopt;
}

} // namespace

std::optional<FinderInfo> readFinderInfo(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return std::nullopt;
    const std::string& path = reachedPath.path();
    if (!itemExists(path))
        return std::nullopt;
    return finderInfoOf(loadSidecar(path));
}

SidecarAttributes readSidecarAttributes(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return SidecarAttributes{};
    const std::string& path = reachedPath.path();
    const auto loaded = loadSidecar(path);
    return {finderInfoOf(loaded), creationDateOf(loaded)};
}

bool writeFinderInfo(const std::string& given, const FinderInfo& info) {
    const Reached reachedPath(given, ReachFor::SidecarChange);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    auto sidecar = sidecarForChange(path);
    if (!sidecar)
        return false;
    Bytes data = entryData(*sidecar, kAppleDoubleFinderInfo);
    encodeFinderInfo(data, info);
    sidecar->set(kAppleDoubleFinderInfo, std::move(data));
    return storeSidecar(path, *sidecar);
}

std::optional<std::int64_t> readCreationDate(const std::string& given) {
    const Reached reachedPath(given);
    if (!reachedPath)
        return std::nullopt;
    const std::string& path = reachedPath.path();
    if (!itemExists(path))
        return std::nullopt;
    return creationDateOf(loadSidecar(path));
}

bool writeCreationDate(const std::string& given, std::int64_t unixSeconds) {
    const Reached reachedPath(given, ReachFor::SidecarChange);
    if (!reachedPath)
        return false;
    const std::string& path = reachedPath.path();
    auto sidecar = sidecarForChange(path);
    if (!sidecar)
        return false;
    Bytes data = entryData(*sidecar, kAppleDoubleFileDates);
    struct stat st {};
    ::lstat(path.c_str(), &st);
    if (!encodeCreationDate(data, unixSeconds, st.st_mtime, st.st_atime)) {
        errno = ERANGE;
        return false;
    }
    keepFinderInfo(*sidecar);
    sidecar->set(kAppleDoubleFileDates, std::move(data));
    return storeSidecar(path, *sidecar);
}

} // namespace korvun::platform

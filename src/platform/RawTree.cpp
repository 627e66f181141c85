#include "platform/RawTree.h"

#include "platform/FileIO.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace korvun::platform {
namespace {

/// Deeper trees are refused: each level holds a descriptor open while it is walked.
constexpr int kMaxDepth = 256;
constexpr std::size_t kChunkSize = 256 * 1024;

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

std::string systemError(const std::string& path) {
    return path + ": " + std::strerror(errno);
}

/// The names in an open folder, sorted bytewise; nullopt when it cannot be read.
std::optional<std::vector<std::string>> namesIn(int folder) {
    UniqueFd copy(::dup(folder));
    DIR* dir = copy ? ::fdopendir(copy.get()) : nullptr;
    if (!dir)
        return std::nullopt;
    copy.release(); // the listing owns it now
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed)
        return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

class Walker {
  public:
    Walker(RawTreeVisitor& visitor, std::string* error) : visitor_(visitor), error_(error) {}

    bool walkFolder(int folder, const std::string& relative, int depth) {
        if (depth > kMaxDepth)
            return fail(relative + ": the tree is more than " + std::to_string(kMaxDepth) +
                        " folders deep");
        const auto names = namesIn(folder);
        if (!names)
            return fail(systemError(relative.empty() ? "." : relative));
        for (const std::string& name : *names) {
            if (depth == 0 && name == skipTopLevel)
                continue;
            if (!walkItem(folder, name, joined(relative, name), depth))
                return false;
        }
        return true;
    }

    std::string skipTopLevel;

  private:
    bool fail(std::string error) {
        *error_ = std::move(error);
        return false;
    }

    bool walkItem(int folder, const std::string& name, const std::string& path, int depth) {
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(systemError(path));
        if (S_ISLNK(status.st_mode))
            return walkLink(folder, name, path, status);
        if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            return fail(path + ": neither a file, a folder nor a link");
        UniqueFd item(::openat(folder, name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!item || ::fstat(item.get(), &status) != 0)
            return fail(systemError(path));
        RawItem raw{path, RawKind::File, unsigned(status.st_mode & 07777), 0, {}};
        if (S_ISDIR(status.st_mode)) {
            raw.kind = RawKind::Folder;
            return visitor_.item(raw) && walkFolder(item.get(), path, depth + 1);
        }
        if (!S_ISREG(status.st_mode))
            return fail(path + ": neither a file, a folder nor a link");
        raw.size = std::uint64_t(status.st_size);
        return visitor_.item(raw) && readFile(item.get(), raw);
    }

    bool walkLink(int folder, const std::string& name, const std::string& path,
                  const struct stat& status) {
        std::string target(std::size_t(status.st_size) + 1, '\0');
        const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        // A target longer than the link's size says it changed between the two calls.
        if (length < 0 || std::size_t(length) >= target.size())
            return fail(length < 0 ? systemError(path) : path + ": changed while it was read");
        target.resize(std::size_t(length));
        RawItem raw{path, RawKind::Link, unsigned(status.st_mode & 07777), target.size(), target};
        return visitor_.item(raw);
    }

    bool readFile(int fd, const RawItem& raw) {
        std::vector<char> chunk(std::min<std::uint64_t>(kChunkSize, raw.size + 1));
        std::uint64_t total = 0;
        for (;;) {
            const ssize_t got = detail::readSome(fd, chunk.data(), chunk.size());
            if (got < 0)
                return fail(systemError(raw.path));
            if (got == 0)
                break;
            total += std::uint64_t(got);
            if (total > raw.size)
                break;
            if (!visitor_.bytes(chunk.data(), std::size_t(got)))
                return false;
        }
        if (total != raw.size)
            return fail(raw.path + ": changed while it was read");
        return visitor_.fileEnd(raw);
    }

    RawTreeVisitor& visitor_;
    std::string* error_;
};

} // namespace

bool walkRawTree(const std::string& root, RawTreeVisitor& visitor, std::string* error,
                 const std::string& skipTopLevel) {
    error->clear();
    UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        *error = systemError(root);
        return false;
    }
    Walker walker(visitor, error);
    walker.skipTopLevel = skipTopLevel;
    return walker.walkFolder(folder.get(), "", 0);
}

struct RawTreeWriter::Impl {
    UniqueFd root;
    UniqueFd file; ///< the file being written
    std::vector<std::pair<std::string, unsigned>> folders;

    /// The folder that holds a relative path, opened beneath the root one component at a time.
    UniqueFd parentOf(const std::string& path, std::string* name) const {
        UniqueFd folder(::dup(root.get()));
        std::size_t start = 0;
        for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos;
             start = slash + 1) {
            const std::string component = path.substr(start, slash - start);
            folder = UniqueFd(::openat(folder.get(), component.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!folder)
                return folder;
        }
        *name = path.substr(start);
        return folder;
    }
};

RawTreeWriter::RawTreeWriter() : impl_(std::make_unique<Impl>()) {}
RawTreeWriter::~RawTreeWriter() = default;

bool RawTreeWriter::open(const std::string& root) {
    if (::mkdir(root.c_str(), 0700) != 0)
        return false;
    impl_->root.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return static_cast<bool>(impl_->root);
}

bool RawTreeWriter::item(const RawItem& item) {
    if (!impl_->root)
        return false;
    std::string name;
    const UniqueFd parent = impl_->parentOf(item.path, &name);
    if (!parent || name.empty())
        return false;
    switch (item.kind) {
    case RawKind::Folder:
        impl_->folders.emplace_back(item.path, item.permissions & 0777);
        return ::mkdirat(parent.get(), name.c_str(), 0700) == 0;
    case RawKind::Link:
        return ::symlinkat(item.linkTarget.c_str(), parent.get(), name.c_str()) == 0;
    case RawKind::File:
        impl_->file.reset(::openat(parent.get(), name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        return static_cast<bool>(impl_->file);
    }
    return false;
}

bool RawTreeWriter::bytes(const char* data, std::size_t size) {
    return impl_->file && detail::writeAll(impl_->file.get(), data, size);
}

bool RawTreeWriter::fileEnd(const RawItem& item) {
    // No set-id bits in a copy: it is only read and run from, by the user who made it.
    const bool ok = impl_->file && ::fchmod(impl_->file.get(), item.permissions & 0777) == 0;
    return impl_->file.close() && ok; // the close reports a write the disk failed late
}

bool RawTreeWriter::finish() {
    bool ok = true;
    // The deepest first: a folder made read-only no longer lets its own folders be opened.
    for (auto it = impl_->folders.rbegin(); it != impl_->folders.rend(); ++it) {
        std::string name;
        const UniqueFd parent = impl_->parentOf(it->first, &name);
        const UniqueFd folder =
            parent ? UniqueFd(::openat(parent.get(), name.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
                   : UniqueFd();
        ok = folder && ::fchmod(folder.get(), it->second) == 0 && ok;
    }
    return ok;
}

} // namespace korvun::platform

#include "platform/DigestCache.h"

#include "formats/PieceFanOut.h"
#include "platform/Digest.h"
#include "platform/FileIO.h"
#include "platform/FileSystem.h"

#include <openssl/evp.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvun::platform {
namespace {

FileKey keyOf(const struct stat& st) {
    auto nanoseconds = [](const timespec& t) {
        return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino),
            std::uint64_t(std::max<off_t>(st.st_size, 0)), nanoseconds(st.st_mtim),
            nanoseconds(st.st_ctim)};
}

/// The clock that stamps files where timestamps are coarse: a change from now on is stamped
/// this or later.
std::int64_t coarseNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

std::optional<std::string> hexOf(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1)
        return std::nullopt;
    return hexString(Bytes(reinterpret_cast<const char*>(digest), length));
}

/// Files from this size on are digested on two threads when both digests are wanted.
constexpr off_t kSharedFromSize = off_t{1} << 20;
constexpr std::size_t kChunk = std::size_t{256} << 10;

bool update(const std::vector<Context>& contexts, std::size_t k, std::string_view piece) {
    return EVP_DigestUpdate(contexts[k].get(), piece.data(), piece.size()) == 1;
}

/// Reads the descriptor to its end, each chunk into room() then handed to commit(); false
/// on a read error or a refusal.
template <typename Room, typename Commit> bool readAll(int fd, Room room, Commit commit) {
    for (;;) {
        const std::span<char> into = room();
        const ssize_t got = detail::readSome(fd, into.data(), into.size());
        if (got <= 0)
            return got == 0;
        if (!commit(std::size_t(got)))
            return false;
    }
}

bool readInTurn(int fd, const std::vector<Context>& contexts) {
    const std::unique_ptr<char[]> chunk(new (std::nothrow) char[kChunk]);
    return chunk && readAll(
                        fd, [&] { return std::span<char>(chunk.get(), kChunk); },
                        [&](std::size_t got) {
                            bool ok = true;
                            for (std::size_t k = 0; k < contexts.size(); ++k)
                                ok = update(contexts, k, {chunk.get(), got}) && ok;
                            return ok;
                        });
}

bool readSideBySide(int fd, const std::vector<Context>& contexts) {
    std::vector<formats::PieceFanOut::Stage> stages;
    for (std::size_t k = 0; k < contexts.size(); ++k)
        stages.push_back(
            [&contexts, k](std::string_view piece) { return update(contexts, k, piece); });
    formats::PieceFanOut fan(std::move(stages));
    if (!fan.start())
        return false;
    const bool read = readAll(
        fd, [&] { return fan.room(); }, [&](std::size_t got) { return fan.commit(got); });
    return fan.finish(read) && read;
}

/// The digests of everything read from the descriptor, to its end; nullopt on a read error.
/// Both digests are taken from the same private copy of each piece: side by side on two
/// threads for a large file, in turn for a small one, for which a thread costs more than it
/// saves.
std::optional<FileDigests> digestDescriptor(int fd, bool md5, bool large) {
    std::vector<Context> contexts;
    for (const EVP_MD* type : {md5 ? EVP_md5() : nullptr, EVP_sha1()}) {
        if (!type)
            continue;
        contexts.emplace_back(EVP_MD_CTX_new());
        if (!contexts.back() || EVP_DigestInit_ex(contexts.back().get(), type, nullptr) != 1)
            return std::nullopt;
    }
    const bool read =
        contexts.size() > 1 && large ? readSideBySide(fd, contexts) : readInTurn(fd, contexts);
    if (!read)
        return std::nullopt;
    FileDigests digests;
    if (md5)
        digests.md5 = hexOf(contexts.front().get());
    digests.sha1 = hexOf(contexts.back().get());
    if ((md5 && !digests.md5) || !digests.sha1)
        return std::nullopt;
    return digests;
}

} // namespace

std::optional<FileKey> fileKey(const std::string& path) {
    const auto identity = itemIdentity(path);
    if (!identity)
        return std::nullopt;
    auto nanoseconds = [](const Timestamp& t) { return t.seconds * 1'000'000'000 + t.nanoseconds; };
    return FileKey{identity->device, identity->inode, identity->size,
                   nanoseconds(identity->modified), nanoseconds(identity->changed)};
}

std::optional<std::string> DigestCache::md5(const std::string& path) {
    return digest(path, true);
}

std::optional<std::string> DigestCache::sha1(const std::string& path) {
    return digest(path, false);
}

std::optional<std::string> DigestCache::digest(const std::string& path, bool md5) {
    if (forkOwnerPath(path))
        return md5 ? md5HexOfFile(path) : sha1HexOfFile(path);
    // Reached beneath the target like every other access: a link that leads out is not read;
    // a fifo or device is not read either (it might never end).
    const UniqueFd file = detail::openToRead(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat before {};
    if (!file || ::fstat(file.get(), &before) != 0 || !S_ISREG(before.st_mode))
        return std::nullopt;
    ::fcntl(file.get(), F_SETFL, 0);
    const FileKey key = keyOf(before);
    {
        std::lock_guard lock(mutex_);
        if (const auto found = kept_.find(key); found != kept_.end()) {
            const auto& kept = md5 ? found->second.md5 : found->second.sha1;
            if (kept)
                return kept;
        }
    }
    const std::int64_t readFrom = coarseNow();
    const auto taken = digestDescriptor(file.get(), md5, before.st_size >= kSharedFromSize);
    if (!taken)
        return std::nullopt;
    // A file that changed while it was read is digested anew next time; so is one changed in
    // the clock tick the read began in, which a change after the read may share.
    struct stat after {};
    if (key.changed < readFrom && ::fstat(file.get(), &after) == 0 && keyOf(after) == key) {
        std::lock_guard lock(mutex_);
        FileDigests& kept = kept_[key];
        if (taken->md5)
            kept.md5 = taken->md5;
        kept.sha1 = taken->sha1;
    }
    return md5 ? taken->md5 : taken->sha1;
}

void DigestCache::rememberWritten(const FileKey& written, const std::string& path,
                                  const FileDigests& digests) {
    const auto now = fileKey(path);
    if (!now || now->device != written.device || now->inode != written.inode ||
        now->size != written.size || now->modified != written.modified)
        return;
    std::lock_guard lock(mutex_);
    kept_[*now] = digests;
}

void DigestCache::clear() {
    std::lock_guard lock(mutex_);
    kept_.clear();
}

} // namespace korvun::platform

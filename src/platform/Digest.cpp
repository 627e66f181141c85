#include "platform/Digest.h"

#include "platform/FileIO.h"
#include "platform/FileSystem.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvun {
namespace {

constexpr std::size_t kChunkSize = 256 * 1024;

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

/// Feeds the digest as bytes arrive; nullopt when OpenSSL refuses.
class Hasher {
  public:
    explicit Hasher(const EVP_MD* type) : context_(EVP_MD_CTX_new()) {
        ok_ = context_ && EVP_DigestInit_ex(context_.get(), type, nullptr) == 1;
    }
    void update(const void* bytes, std::size_t length) {
        ok_ = ok_ && EVP_DigestUpdate(context_.get(), bytes, length) == 1;
    }
    std::optional<std::string> finishHex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1)
            return std::nullopt;
        return hexString(Bytes(reinterpret_cast<const char*>(digest), length));
    }

  private:
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context_;
    bool ok_ = false;
};

std::string hexOfBytes(const EVP_MD* type, std::string_view bytes) {
    Hasher hasher(type);
    hasher.update(bytes.data(), bytes.size());
    return hasher.finishHex().value_or("");
}

std::optional<std::string> hexOfFile(const EVP_MD* type, const std::string& path) {
    // A resource fork lives inside the sidecar and is read whole by the platform.
    if (platform::forkOwnerPath(path)) {
        auto fork = platform::readFile(path);
        if (!fork)
            return std::nullopt;
        return hexOfBytes(type, *fork);
    }
    // Reached beneath the target like every other access: a link that leads out is not read;
    // a fifo or device is not read either (it might never end).
    const platform::UniqueFd file =
        platform::detail::openToRead(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    ::fcntl(file.get(), F_SETFL, 0);
    Hasher hasher(type);
    const std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    for (;;) {
        const ssize_t got = platform::detail::readSome(file.get(), chunk.get(), kChunkSize);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        hasher.update(chunk.get(), static_cast<std::size_t>(got));
    }
    return hasher.finishHex();
}

} // namespace

std::string hexString(const Bytes& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (unsigned char byte : digest) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    return hex;
}

std::string md5Hex(std::string_view bytes) {
    return hexOfBytes(EVP_md5(), bytes);
}

std::string sha1Hex(std::string_view bytes) {
    return hexOfBytes(EVP_sha1(), bytes);
}

std::optional<std::string> md5HexOfFile(const std::string& path) {
    return hexOfFile(EVP_md5(), path);
}

std::optional<std::string> sha1HexOfFile(const std::string& path) {
    return hexOfFile(EVP_sha1(), path);
}

struct DigestStream::State {
    explicit State(Kind kind) : hasher(kind == Kind::MD5 ? EVP_md5() : EVP_sha1()) {}
    Hasher hasher;
};

DigestStream::DigestStream(Kind kind) : state_(std::make_unique<State>(kind)) {}
DigestStream::~DigestStream() = default;

void DigestStream::add(std::string_view bytes) {
    state_->hasher.update(bytes.data(), bytes.size());
}

std::optional<std::string> DigestStream::finishHex() {
    return state_->hasher.finishHex();
}

} // namespace korvun

#include "platform/Digest.h"

#include "platform/FileSystem.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace korvun {
namespace {

constexpr std::size_t kChunkSize = 256 * 1024;

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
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

std::string hexOfBytes(const EVP_MD* type, const Bytes& bytes) {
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
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return std::nullopt;
    // Read straight into the chunk, which is neither zeroed first nor copied through a
    // buffer of the stream's own: most files are read in one or two reads.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    Hasher hasher(type);
    const std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    for (;;) {
        std::size_t got = std::fread(chunk.get(), 1, kChunkSize, file.get());
        hasher.update(chunk.get(), got);
        if (got < kChunkSize)
            break;
    }
    // A folder opens but cannot be read: that is a failure, not the digest of nothing.
    if (std::ferror(file.get()))
        return std::nullopt;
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

std::string md5Hex(const Bytes& bytes) {
    return hexOfBytes(EVP_md5(), bytes);
}

std::string sha1Hex(const Bytes& bytes) {
    return hexOfBytes(EVP_sha1(), bytes);
}

std::optional<std::string> md5HexOfFile(const std::string& path) {
    return hexOfFile(EVP_md5(), path);
}

std::optional<std::string> sha1HexOfFile(const std::string& path) {
    return hexOfFile(EVP_sha1(), path);
}

} // namespace korvun

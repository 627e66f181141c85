#pragma once
// MD5 and SHA-1 through OpenSSL EVP, streamed from files.
#include "formats/Bytes.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvun {

/// Lower-case hexadecimal of bytes.
std::string hexString(const Bytes& digest);
/// 32 lower-case hex digits of the MD5 of the bytes.
std::string md5Hex(std::string_view bytes);
/// 40 lower-case hex digits of the SHA-1 of the bytes.
std::string sha1Hex(std::string_view bytes);
/// Streams the file (or "FILE/..namedfork/rsrc"); nullopt when it cannot be read.
std::optional<std::string> md5HexOfFile(const std::string& path);
std::optional<std::string> sha1HexOfFile(const std::string& path);

/// A digest of bytes taken piece by piece as they go by, so that bytes being written need not
/// be read again to be digested.
class DigestStream {
  public:
    enum class Kind { MD5, SHA1 };
    explicit DigestStream(Kind kind);
    ~DigestStream();
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;

    void add(std::string_view bytes);
    /// Lower-case hex digits of all that was added; nullopt when OpenSSL refused.
    std::optional<std::string> finishHex();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace korvun

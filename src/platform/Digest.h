#pragma once
// MD5 and SHA-1 through OpenSSL EVP, streamed from files.
#include "formats/Bytes.h"

#include <optional>
#include <string>

namespace korvun {

/// Lower-case hexadecimal of bytes.
std::string hexString(const Bytes& digest);
/// 32 lower-case hex digits of the MD5 of the bytes.
std::string md5Hex(const Bytes& bytes);
/// 40 lower-case hex digits of the SHA-1 of the bytes.
std::string sha1Hex(const Bytes& bytes);
/// Streams the file (or "FILE/..namedfork/rsrc"); nullopt when it cannot be read.
std::optional<std::string> md5HexOfFile(const std::string& path);
std::optional<std::string> sha1HexOfFile(const std::string& path);

}  // namespace korvun

#pragma once
// The payload container: a 4-byte little-endian length, then one zlib stream.
#include "platform/Bytes.h"

#include <cstdint>
#include <optional>

namespace korvun {
class RunHost;

class Compress {
public:
    /// Failures are reported in the developer log and then as an alert through the host
    /// (none: the log line alone).
    explicit Compress(RunHost* host = nullptr) : host_(host) {}

    /// A new container, or nullopt on failure or when given nothing.
    std::optional<Bytes> compress(const std::optional<Bytes>& bytes) const;
    /// The payload, or nullopt on failure or when given nothing.
    std::optional<Bytes> decompress(const std::optional<Bytes>& container) const;
    /// The 4-byte little-endian header for a length.
    static Bytes swapCompressDataLength(std::uint32_t length);
    /// The container with its header bytes as stored (the header is little-endian as written).
    static Bytes swapDecompressDataLength(const Bytes& container);

private:
    void report(const char* logLine, const char* title, const char* message) const;
    RunHost* host_;
};

}  // namespace korvun

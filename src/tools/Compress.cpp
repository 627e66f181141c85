#include "tools/Compress.h"

#include "platform/DevLog.h"
#include "platform/Localization.h"
#include "run/RunHost.h"

#include <zlib.h>

#include <limits>
#include <new>

namespace korvun {
namespace {

constexpr std::size_t kHeaderSize = 4;
// Deflate cannot expand more than 1032 bytes out of one input byte (a 258-byte match coded
// in two bits), so a longer announced length cannot be the stream's real length.
constexpr std::uint64_t kMaxInflateRatio = 1032;

std::uint32_t announcedLength(const Bytes& container) {
    auto byte = [&](std::size_t i) { return std::uint32_t(std::uint8_t(container[i])); };
    return byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
}

/// zlib's worst-case bound for its one-shot compress: 0.1 % more than the input plus 12.
std::uint32_t compressCapacity(std::size_t length) {
    double capacity = double(length) * 1.001 + 12.0;
    constexpr double kMax = double(std::numeric_limits<std::uint32_t>::max());
    return capacity >= kMax ? std::numeric_limits<std::uint32_t>::max() : std::uint32_t(capacity);
}

} // namespace

std::optional<Bytes> Compress::compress(const std::optional<Bytes>& bytes) const {
    if (!bytes)
        return std::nullopt;
    const char* memoryLog = "Error compressing : Memory Error!";
    // The header cannot announce more than 32 bits of length.
    if (bytes->size() > std::numeric_limits<std::uint32_t>::max()) {
        report(memoryLog, "Error compressing", "Memory Error!");
        return std::nullopt;
    }
    std::uint32_t capacity = compressCapacity(bytes->size());
    Bytes container;
    try {
        container = swapCompressDataLength(std::uint32_t(bytes->size()));
        container.resize(kHeaderSize + std::size_t(capacity));
    } catch (const std::bad_alloc&) {
        report(memoryLog, "Error compressing", "Memory Error!");
        return std::nullopt;
    }
    uLongf compressedLength = capacity;
    int status =
        ::compress(reinterpret_cast<Bytef*>(container.data() + kHeaderSize), &compressedLength,
                   reinterpret_cast<const Bytef*>(bytes->data()), uLong(bytes->size()));
    if (status != Z_OK) {
        report(memoryLog, "Error compressing", "Memory Error!");
        return std::nullopt;
    }
    container.resize(kHeaderSize + compressedLength);
    return container;
}

std::optional<Bytes> Compress::decompress(const std::optional<Bytes>& container) const {
    if (!container)
        return std::nullopt;
    const char* corruptLog = "Error decompressing: Corrupt Data!";
    const char* memoryLog = "Error decompressing: Memory Error!";
    // Too short to hold its own header: nothing can be read out of it.
    if (container->size() < kHeaderSize) {
        report(corruptLog, "Error decompressing", "Corrupt Data!");
        return std::nullopt;
    }
    // The header is read in place, little-endian as stored; no copy of the stream is made.
    std::uint32_t length = announcedLength(*container);
    std::uint64_t streamLength = container->size() - kHeaderSize;
    if (std::uint64_t(length) > streamLength * kMaxInflateRatio) {
        report(memoryLog, "Error decompressing", "Memory Error!");
        return std::nullopt;
    }
    Bytes payload;
    try {
        payload.assign(length, '\0');
    } catch (const std::bad_alloc&) {
        report(memoryLog, "Error decompressing", "Memory Error!");
        return std::nullopt;
    }
    uLongf written = length;
    int status = ::uncompress(reinterpret_cast<Bytef*>(payload.data()), &written,
                              reinterpret_cast<const Bytef*>(container->data() + kHeaderSize),
                              uLong(streamLength));
    if (status == Z_OK)
        return payload; // the announced length, even when the stream inflated to less
    if (status == Z_DATA_ERROR)
        report(corruptLog, "Error decompressing", "Corrupt Data!");
    else
        report(memoryLog, "Error decompressing", "Memory Error!");
    return std::nullopt;
}

Bytes Compress::swapCompressDataLength(std::uint32_t length) {
    Bytes header(kHeaderSize, '\0');
    for (std::size_t i = 0; i < kHeaderSize; ++i)
        header[i] = char((length >> (8 * i)) & 0xFF);
    return header;
}

Bytes Compress::swapDecompressDataLength(const Bytes& container) {
    return container;
}

void Compress::report(const char* logLine, const char* title, const char* message) const {
    platform::devLog(logLine);
    if (host_)
        host_->alert(AlertKind::Critical, platform::localized(title), platform::localized(message),
                     platform::localized("OK"), "", "");
}

} // namespace korvun

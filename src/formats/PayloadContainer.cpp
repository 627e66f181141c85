#include "formats/PayloadContainer.h"

#include <zlib.h>

#include <array>
#include <limits>
#include <new>

namespace korvun::formats {
namespace {

constexpr std::size_t kHeaderSize = 4;
// Deflate cannot expand more than 1032 bytes out of one input byte (a 258-byte match coded
// in two bits), so a longer announced length cannot be the stream's real length.
constexpr std::uint64_t kMaxInflateRatio = 1032;

PayloadResult failed(PayloadFailure failure) {
    return {std::nullopt, failure};
}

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

/// Whether the stream inflates without a data error, its output thrown away as it comes, so
/// that a stream behind a length no buffer is sized by is still told apart from a damaged one.
bool streamIsSound(const char* stream, std::size_t length) {
    z_stream inflater{};
    if (inflateInit(&inflater) != Z_OK)
        return true; // not the stream's fault
    inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream));
    inflater.avail_in = uInt(length);
    std::array<Bytef, 64 * 1024> sink;
    int status = Z_OK;
    while (status == Z_OK) {
        inflater.next_out = sink.data();
        inflater.avail_out = uInt(sink.size());
        status = inflate(&inflater, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR && inflater.avail_out != 0)
            break; // the stream stops short: the one-shot call calls that corrupt too
    }
    inflateEnd(&inflater);
    return status == Z_STREAM_END || status == Z_OK;
}

} // namespace

PayloadResult packPayloadContainer(const Bytes& payload) {
    // The header cannot announce more than 32 bits of length.
    if (payload.size() > std::numeric_limits<std::uint32_t>::max())
        return failed(PayloadFailure::OutOfMemory);
    std::uint32_t capacity = compressCapacity(payload.size());
    Bytes container;
    try {
        container = payloadContainerHeader(std::uint32_t(payload.size()));
        container.resize(kHeaderSize + std::size_t(capacity));
    } catch (const std::bad_alloc&) {
        return failed(PayloadFailure::OutOfMemory);
    }
    uLongf compressedLength = capacity;
    int status =
        ::compress(reinterpret_cast<Bytef*>(container.data() + kHeaderSize), &compressedLength,
                   reinterpret_cast<const Bytef*>(payload.data()), uLong(payload.size()));
    if (status != Z_OK)
        return failed(PayloadFailure::OutOfMemory);
    container.resize(kHeaderSize + compressedLength);
    return {std::move(container), PayloadFailure::None};
}

PayloadResult unpackPayloadContainer(const Bytes& container) {
    // Too short to hold its own header: nothing can be read out of it.
    if (container.size() < kHeaderSize)
        return failed(PayloadFailure::CorruptData);
    // The header is read in place, little-endian as stored; no copy of the stream is made.
    std::uint32_t length = announcedLength(container);
    std::uint64_t streamLength = container.size() - kHeaderSize;
    if (std::uint64_t(length) > streamLength * kMaxInflateRatio)
        return failed(streamIsSound(container.data() + kHeaderSize, streamLength)
                          ? PayloadFailure::OutOfMemory
                          : PayloadFailure::CorruptData);
    Bytes payload;
    try {
        payload.assign(length, '\0');
    } catch (const std::bad_alloc&) {
        return failed(PayloadFailure::OutOfMemory);
    }
    uLongf written = length;
    int status = ::uncompress(reinterpret_cast<Bytef*>(payload.data()), &written,
                              reinterpret_cast<const Bytef*>(container.data() + kHeaderSize),
                              uLong(streamLength));
    if (status == Z_OK)
        return {std::move(payload), PayloadFailure::None};
    return failed(status == Z_DATA_ERROR ? PayloadFailure::CorruptData
                                         : PayloadFailure::OutOfMemory);
}

Bytes payloadContainerHeader(std::uint32_t length) {
    Bytes header(kHeaderSize, '\0');
    for (std::size_t i = 0; i < kHeaderSize; ++i)
        header[i] = char((length >> (8 * i)) & 0xFF);
    return header;
}

} // namespace korvun::formats

#pragma once
// The compressors of a binary delta's streams: one zstd frame or one raw LZMA2 stream (xz's
// compression without its container) per stream, read back only at the exact size the delta
// announces, so that a small stream can never unpack into more than the caller agreed to hold.
// An empty stream packs to no bytes at all.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvun::formats {

inline constexpr std::size_t kLargestDeltaWindow = std::size_t{8} << 20;

enum class DeltaCompressor : std::uint8_t {
    Zstd = 1,  ///< zstd level 19, long-distance matching, its window as large as the stream
    Lzma2 = 2, ///< LZMA2 at xz's extreme preset 9, tuned for bytes without alignment
    /// The streams as they are: for a package shipped in a compressed archive, whose
    /// compressor then sees across files (a minified file and its source map change alike).
    Stored = 3,
};

/// The stream packed; nullopt when the compressor fails (out of memory). The compressor's
/// window is the stream's size rounded up to a power of two, at most largestWindow bytes:
/// larger finds little more, and costs the builder ten times as much memory. At most
/// kLargestDeltaWindow.
std::optional<std::string> packDeltaStream(DeltaCompressor compressor, std::string_view raw,
                                           std::size_t largestWindow);

/// About the size of the bytes compressed by zstd at a middle level: what a payload costs in a
/// compressed archive, quickly.
std::size_t compressedSizeEstimate(std::string_view raw);

/// Unpacks into out, which must already hold exactly the announced size; true only when the
/// packed bytes are one whole frame (or stream) of exactly that many bytes, nothing before or
/// after it (and, for zstd, its own checksum holds); a stored stream is exactly that size.
bool unpackDeltaStream(DeltaCompressor compressor, std::string_view packed, std::string& out);

} // namespace korvun::formats

#include "formats/DeltaCompression.h"

#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <new>

namespace korvun::formats {
namespace {

constexpr int kZstdLevel = 19;
constexpr int kEstimateLevel = 9;
constexpr unsigned kSmallestWindowLog = 12;
constexpr unsigned kLargestWindowLog = 27;

/// The smallest power of two window that holds the whole stream, within the bounds.
unsigned windowLogFor(std::size_t size, std::size_t largest) {
    unsigned log = kSmallestWindowLog;
    largest = std::min(largest, kLargestDeltaWindow);
    while (log < kLargestWindowLog && (std::size_t{1} << log) < size &&
           (std::size_t{1} << (log + 1)) <= largest)
        ++log;
    return log;
}

std::optional<std::string> packZstd(std::string_view raw, unsigned windowLog) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!context)
        return std::nullopt;
    ZSTD_CCtx* c = context.get();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kZstdLevel);
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, int(windowLog));
    ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    std::string packed;
    try {
        packed.resize(ZSTD_compressBound(raw.size()));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    const std::size_t size =
        ZSTD_compress2(c, packed.data(), packed.size(), raw.data(), raw.size());
    if (ZSTD_isError(size))
        return std::nullopt;
    packed.resize(size);
    return packed;
}

bool unpackZstd(std::string_view packed, std::string& out) {
    if (ZSTD_findFrameCompressedSize(packed.data(), packed.size()) != packed.size() ||
        ZSTD_getFrameContentSize(packed.data(), packed.size()) != out.size())
        return false;
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context)
        return false;
    // One pass into a buffer of the final size: the buffer is the window, nothing else is
    // reserved whatever window the frame names.
    const std::size_t size =
        ZSTD_decompressDCtx(context.get(), out.data(), out.size(), packed.data(), packed.size());
    return !ZSTD_isError(size) && size == out.size();
}

lzma_options_lzma lzma2Options(unsigned windowLog) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME);
    options.dict_size = std::uint32_t(1) << windowLog;
    // A delta's streams are bytes without structure in their positions, and the previous
    // byte's high bits tell little: measured a percent smaller than the preset's 3 and 2.
    options.lc = 1;
    options.pb = 0;
    return options;
}

std::optional<std::string> packLzma2(std::string_view raw, unsigned windowLog) {
    lzma_options_lzma options = lzma2Options(windowLog);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::string packed;
    try {
        packed.resize(lzma_stream_buffer_bound(raw.size()));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::size_t position = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(raw.data()),
                               raw.size(), reinterpret_cast<std::uint8_t*>(packed.data()),
                               &position, packed.size()) != LZMA_OK)
        return std::nullopt;
    packed.resize(position);
    return packed;
}

bool unpackLzma2(std::string_view packed, std::string& out) {
    // The decoder's dictionary is the largest window a builder uses, whatever the stream says;
    // the stream marks its own end, which must come exactly at the announced size.
    lzma_options_lzma options = lzma2Options(kSmallestWindowLog);
    options.dict_size =
        std::uint32_t(std::min(kLargestDeltaWindow, std::max<std::size_t>(out.size(), 4096)));
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::size_t in = 0;
    std::size_t written = 0;
    const lzma_ret status = lzma_raw_buffer_decode(
        filters, nullptr, reinterpret_cast<const std::uint8_t*>(packed.data()), &in, packed.size(),
        reinterpret_cast<std::uint8_t*>(out.data()), &written, out.size());
    return status == LZMA_OK && in == packed.size() && written == out.size();
}

} // namespace

std::optional<std::string> packDeltaStream(DeltaCompressor compressor, std::string_view raw,
                                           std::size_t largestWindow) {
    if (raw.empty())
        return std::string();
    const unsigned windowLog = windowLogFor(raw.size(), largestWindow);
    switch (compressor) {
    case DeltaCompressor::Zstd:
        return packZstd(raw, windowLog);
    case DeltaCompressor::Lzma2:
        return packLzma2(raw, windowLog);
    }
    return std::nullopt;
}

std::size_t compressedSizeEstimate(std::string_view raw) {
    std::string packed;
    try {
        packed.resize(ZSTD_compressBound(raw.size()));
    } catch (const std::bad_alloc&) {
        return raw.size();
    }
    const std::size_t size =
        ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), kEstimateLevel);
    return ZSTD_isError(size) ? raw.size() : size;
}

bool unpackDeltaStream(DeltaCompressor compressor, std::string_view packed, std::string& out) {
    if (packed.empty() || out.empty())
        return packed.empty() && out.empty();
    switch (compressor) {
    case DeltaCompressor::Zstd:
        return unpackZstd(packed, out);
    case DeltaCompressor::Lzma2:
        return unpackLzma2(packed, out);
    }
    return false;
}

} // namespace korvun::formats

#include "formats/DeltaCompression.h"

#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <new>

namespace korvun::formats {
namespace {

constexpr int kZstdLevel = 19;
/// Fast, and with little memory: an estimate only ranks payloads.
constexpr int kEstimateLevel = 3;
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

/// Packed bytes are gathered a piece at a time: a buffer of the worst-case size would double
/// what the builder holds for a large stream.
constexpr std::size_t kPackedPiece = std::size_t{64} << 10;

std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> zstdContext(int level, unsigned windowLog) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (context) {
        ZSTD_CCtx* c = context.get();
        ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
        if (windowLog != 0)
            ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, int(windowLog));
        ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    }
    return context;
}

/// The whole input through a zstd context; each piece of output goes to take. false on an
/// error.
template <typename Take> bool zstdThrough(ZSTD_CCtx* context, std::string_view raw, Take take) {
    ZSTD_CCtx_setPledgedSrcSize(context, raw.size());
    ZSTD_inBuffer in{raw.data(), raw.size(), 0};
    char piece[kPackedPiece];
    for (;;) {
        ZSTD_outBuffer out{piece, sizeof piece, 0};
        const std::size_t left = ZSTD_compressStream2(context, &out, &in, ZSTD_e_end);
        if (ZSTD_isError(left))
            return false;
        take(std::string_view(piece, out.pos));
        if (left == 0)
            return true;
    }
}

std::optional<std::string> packZstd(std::string_view raw, unsigned windowLog) {
    const auto context = zstdContext(kZstdLevel, windowLog);
    if (!context)
        return std::nullopt;
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
    std::string packed;
    if (!zstdThrough(context.get(), raw, [&](std::string_view piece) { packed.append(piece); }))
        return std::nullopt;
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
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        return std::nullopt;
    const std::unique_ptr<lzma_stream, decltype(&lzma_end)> ending(&stream, lzma_end);
    std::string packed;
    std::uint8_t piece[kPackedPiece];
    stream.next_in = reinterpret_cast<const std::uint8_t*>(raw.data());
    stream.avail_in = raw.size();
    lzma_ret status = LZMA_OK;
    while (status == LZMA_OK) {
        stream.next_out = piece;
        stream.avail_out = sizeof piece;
        status = lzma_code(&stream, LZMA_FINISH);
        packed.append(reinterpret_cast<const char*>(piece), sizeof piece - stream.avail_out);
    }
    if (status != LZMA_STREAM_END)
        return std::nullopt;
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
    try {
        switch (compressor) {
        case DeltaCompressor::Zstd:
            return packZstd(raw, windowLog);
        case DeltaCompressor::Lzma2:
            return packLzma2(raw, windowLog);
        case DeltaCompressor::Stored:
            return std::string(raw);
        }
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

std::size_t compressedSizeEstimate(std::string_view raw) {
    const auto context = zstdContext(kEstimateLevel, 0); // the level's own window
    std::size_t size = 0;
    if (!context ||
        !zstdThrough(context.get(), raw, [&](std::string_view piece) { size += piece.size(); }))
        return raw.size();
    return size;
}

bool unpackDeltaStream(DeltaCompressor compressor, std::string_view packed, std::string& out) {
    if (packed.empty() || out.empty())
        return packed.empty() && out.empty();
    switch (compressor) {
    case DeltaCompressor::Zstd:
        return unpackZstd(packed, out);
    case DeltaCompressor::Lzma2:
        return unpackLzma2(packed, out);
    case DeltaCompressor::Stored:
        if (packed.size() != out.size())
            return false;
        std::copy(packed.begin(), packed.end(), out.begin());
        return true;
    }
    return false;
}

} // namespace korvun::formats

#pragma once
// Korvun's binary delta: the new bytes of a file as copies of its old bytes with small
// differences and bytes of their own, in blocks of compressed streams.
//
// Layout (integers little-endian):
//   64  magic: "--- Korvun binary delta\n+++ Korvun binary delta\n@@ -1 +1 @@\n" then
//       "\0KVD". GNU patch stops at the fourth line ("malformed patch") before it changes
//       anything, so a program that hands a delta to it fails on the entry instead of
//       writing something wrong.
//    1  version: 1, or 2 for a delta of several files (below)
//    1  compressor of the streams (DeltaCompressor)
//    2  zero
//    4  block size: new bytes per block, 1 to kLargestDeltaBlock
//    8  old size
//    8  new size
//   32  SHA-256 of the old bytes
//   32  SHA-256 of the new bytes
// version 2 only: the delta makes several files at once, its old bytes the parts' old files
// one after the other, its new bytes their new files likewise:
//   32  SHA-256 of every other byte of the delta, which vouches for its steps and streams
//       when some part's old file is not the one it was made from
//    4  part count, 1 to kMostDeltaParts
//   16  per part: its old size, its new size (8 each); the sums are the sizes above
// then one block per block size of new bytes (the last may be shorter; none for no bytes):
//   24  six 32-bit sizes: control, difference and extra streams, each unpacked then packed
//       the control stream packed, the difference stream packed, the extra stream packed
// and nothing after the last block.
//
// The control stream is a list of steps, each three varints (LEB128): a zigzag-coded move of
// the old position, a difference length d and an extra length e. The step adds the next d
// bytes of the difference stream to the d old bytes at the moved position (modulo 256), which
// moves the old position past them, then takes the next e bytes of the extra stream as they
// are. A block's steps make exactly its new bytes and use up its three streams; the old
// position carries over from block to block, starting at 0.
#include "formats/DeltaCompression.h"
#include "formats/DeltaMatching.h"
#include "formats/DeltaOutput.h"
#include "formats/DeltaParts.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvun::formats {

/// The most new bytes in one block: what an applier holds is counted in blocks.
inline constexpr std::uint32_t kLargestDeltaBlock = 16u << 20;
inline constexpr std::size_t kDeltaHeaderSize = 152;
/// The most parts of a delta of several files, and the most old bytes it may cover: its
/// applier holds all the old bytes at once.
inline constexpr std::uint32_t kMostDeltaParts = 100000;
inline constexpr std::uint64_t kLargestSharedOld = std::uint64_t{32} << 20;

struct DeltaBuildOptions {
    DeltaCompressor compressor = DeltaCompressor::Lzma2;
    /// New bytes per block; 0: chosen by the file's size (one block up to 2 MiB, else blocks
    /// of about 8 MiB, at least two, packed side by side).
    std::uint32_t blockSize = 0;
    MatchingLimits matching;
    /// Differences become bytes of their own (the difference stream then all zeros): changed
    /// text compresses better as itself than as differences from the old bytes.
    bool exactCopies = false;
    /// Not empty: a delta of several files (version 2), whose old and new bytes are the parts'
    /// files one after the other; the sizes must add up to those of the bytes.
    std::vector<DeltaPart> parts;
};

/// The delta from oldBytes to newBytes; nullopt when memory runs out (or parts that do not add
/// up to the bytes, or more than a delta of several files may hold).
std::optional<std::string> makeBinaryDelta(std::string_view oldBytes, std::string_view newBytes,
                                           const DeltaBuildOptions& options = {});

/// Whether the bytes begin with the delta's magic (a text diff never does).
bool isBinaryDelta(std::string_view bytes);

struct DeltaHeader {
    std::uint8_t version = 0;
    DeltaCompressor compressor = DeltaCompressor::Lzma2;
    std::uint32_t blockSize = 0;
    std::uint64_t oldSize = 0;
    std::uint64_t newSize = 0;
    std::array<std::uint8_t, 32> oldSHA256{};
    std::array<std::uint8_t, 32> newSHA256{};
    std::array<std::uint8_t, 32> ownSHA256{}; ///< version 2: of every other byte of the delta
    std::vector<DeltaPart> parts;             ///< version 2: the files it makes, in order
    std::size_t blocksAt = kDeltaHeaderSize;
};

enum class DeltaOutcome {
    Applied,
    NotADelta, ///< no magic
    Damaged,   ///< a header, a size or a step that does not hold, or a stream that does not unpack
    WrongOldFile, ///< the old bytes are not the ones the delta was made from
    WrongResult,  ///< the new bytes made do not have the recorded digest
    WriteFailed,  ///< the writer refused the new bytes
    OutOfMemory,
};

/// What an outcome means, for a developer log or a report.
const char* deltaOutcomeText(DeltaOutcome outcome);

/// A delta read a range at a time, as the applier needs it: a large one is never held whole.
struct DeltaSource {
    std::uint64_t size = 0;
    /// Fills into with the delta's bytes from at on; false when they cannot be read.
    std::function<bool(std::uint64_t at, std::span<char> into)> read;
};
/// Bytes held already, as a source; they must outlive it.
DeltaSource deltaInMemory(std::string_view delta);

/// The header, checked as far as it can be without the blocks (the delta's own digest is
/// checked as it is applied): magic, version, compressor, block size, the part table (its count
/// bounded and read before anything is allocated for it, its sizes adding up, the old bytes at most
/// kLargestSharedOld), and a delta long enough for the blocks the sizes need.
std::optional<DeltaHeader> readDeltaHeader(std::string_view delta, DeltaOutcome* why = nullptr);
std::optional<DeltaHeader> readDeltaHeader(const DeltaSource& delta, DeltaOutcome* why = nullptr);

/// Makes the new bytes from the old ones and hands them to write as they are made, in pieces
/// of at most a few hundred KiB, on a second thread (see DeltaOutput). Holds the streams of
/// two blocks at a time, the next one unpacked while one is applied, and of one when two
/// would hold more than twice kLargestDeltaBlock bytes: never what the header announces. Applied
/// only when the old bytes have the recorded digest and the new ones made have theirs: the caller
/// keeps what was written for Applied alone (which may be written before the old bytes are known to
/// be wrong).
/// Each of beside takes the same bytes as write, on a thread of its own (a digest).
/// What is held of the delta is one block's packed streams at a time, and the next one's.
/// A delta of several files is refused as Damaged, before anything is made, unless it has its
/// own digest.
DeltaOutcome applyBinaryDelta(std::string_view oldBytes, std::string_view delta,
                              const DeltaWriter& write, std::span<const DeltaWriter> beside = {});
DeltaOutcome applyBinaryDelta(std::string_view oldBytes, const DeltaSource& delta,
                              const DeltaWriter& write, std::span<const DeltaWriter> beside = {});

/// Applies a delta of several files of which only some parts' old files are the ones it was
/// made from: known[k] says part k's old bytes are; the others' may be anything of their size
/// (zeros, say). The delta must have its own digest (else Damaged, before anything is made);
/// the digests of the whole old and new bytes are not checked. On Applied, known holds the
/// parts whose new bytes are the author's (see PartTrust); the others' were written too and
/// are to be thrown away.
DeltaOutcome applyBinaryDeltaParts(std::string_view oldBytes, std::string_view delta,
                                   const DeltaWriter& write, std::vector<bool>& known);

/// The digest a delta of several files records of itself: SHA-256 of all its bytes but the
/// field that holds it. Only for a delta of at least kDeltaHeaderSize + 32 bytes.
std::array<std::uint8_t, 32> deltaOwnDigest(std::string_view delta);

/// SHA-256 of the bytes.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);

} // namespace korvun::formats

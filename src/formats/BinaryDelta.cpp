#include "formats/BinaryDelta.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace korvun::formats {
namespace {

constexpr std::string_view kMagic("--- Korvun binary delta\n"
                                  "+++ Korvun binary delta\n"
                                  "@@ -1 +1 @@\n"
                                  "\0KVD",
                                  64);
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kPartsVersion = 2;
constexpr std::size_t kOwnDigestSize = 32;
constexpr std::size_t kPartCountAt = kDeltaHeaderSize + kOwnDigestSize;
constexpr std::size_t kPartCountSize = 4;
constexpr std::size_t kPartSize = 16;
constexpr std::size_t kBlockHeaderSize = 24;
/// A block's control stream may be this much longer than its new bytes: a block of a few
/// bytes still needs one whole step.
constexpr std::uint32_t kControlSlack = 32;
/// The compressor's window for the difference stream, and for the others: the difference is
/// mostly runs of zeros, for which 1 MiB finds as much as 16 (measured on executables), and
/// each MiB of window costs the builder about 12 MiB of memory.
constexpr std::size_t kDifferenceWindow = std::size_t{1} << 20;
constexpr std::size_t kStreamWindow = std::size_t{2} << 20;
/// Blocks packed side by side, their size when a file is split, and the largest file kept in
/// one block: splitting a smaller one saves little time for what it costs in size.
constexpr unsigned kPackingThreads = 2;
constexpr std::uint64_t kPreferredBlock = std::uint64_t{8} << 20;
constexpr std::uint64_t kSmallestShared = std::uint64_t{2} << 20;
/// The most unpacked stream bytes an applier holds at once: two blocks of the size a builder
/// chooses, or one of the largest.
constexpr std::uint64_t kLargestHeldStreams = 2 * std::uint64_t{kLargestDeltaBlock};
/// The longest piece of a match across a part's border that goes as bytes of its own.
constexpr std::uint64_t kLooseEnd = 32;

void putLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

std::uint64_t getLittleEndian(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= std::uint64_t(std::uint8_t(in[at + std::size_t(i)])) << (8 * i);
    return value;
}

void putVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(char(value));
}

std::uint64_t zigzag(std::int64_t value) {
    return (std::uint64_t(value) << 1) ^ std::uint64_t(value >> 63);
}

std::int64_t unzigzag(std::uint64_t value) {
    return std::int64_t(value >> 1) ^ -std::int64_t(value & 1);
}

/// A varint of at most 64 bits; false at the end of the bytes or past 64 bits.
bool getVarint(std::string_view in, std::size_t& at, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at == in.size())
            return false;
        const std::uint8_t byte = std::uint8_t(in[at++]);
        if (shift == 63 && byte > 1)
            return false;
        value |= std::uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

std::string_view bytesOf(const std::array<std::uint8_t, 32>& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

/// The difference of one step: the new bytes less the old ones, as little-endian numbers, so
/// that a change which carries into a higher byte (an address that moved past a multiple of
/// 256) stays one change rather than two.
void appendDifference(std::string& out, std::string_view old, std::string_view fresh) {
    unsigned carry = 0;
    for (std::size_t k = 0; k < old.size(); ++k) {
        const unsigned a = std::uint8_t(old[k]);
        const unsigned difference = (unsigned(std::uint8_t(fresh[k])) - a - carry) & 0xFF;
        carry = (a + difference + carry) >> 8;
        out.push_back(char(difference));
    }
}

/// Adds the old bytes to a step's difference in place, which makes it the new bytes. The
/// carry from byte to byte makes this one addition of two little-endian numbers, so it goes
/// a machine word at a time where the machine is little-endian too.
void addOld(char* difference, const char* old, std::uint64_t size) {
    unsigned carry = 0;
    std::uint64_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; k + 8 <= size; k += 8) {
            std::uint64_t a = 0, b = 0;
            std::memcpy(&a, difference + k, 8);
            std::memcpy(&b, old + k, 8);
            const std::uint64_t partial = a + b;
            const std::uint64_t sum = partial + carry;
            carry = unsigned(partial < a) | unsigned(sum < partial);
            std::memcpy(difference + k, &sum, 8);
        }
    }
    for (; k < size; ++k) {
        const unsigned sum = unsigned(std::uint8_t(difference[k])) + std::uint8_t(old[k]) + carry;
        difference[k] = char(sum & 0xFF);
        carry = sum >> 8;
    }
}

/// One block's three streams, unpacked.
struct BlockStreams {
    std::string control;
    std::string difference;
    std::string extra;
};

/// The steps, cut at block borders, as a block's streams.
class BlockEncoder {
  public:
    BlockEncoder(std::string_view oldBytes, std::string_view newBytes,
                 const std::vector<DeltaStep>& steps)
        : old_(oldBytes), new_(newBytes), steps_(steps) {}

    BlockStreams next(std::uint64_t blockLength) {
        BlockStreams streams;
        streams.difference.reserve(blockLength); // untouched room costs nothing
        const std::uint64_t blockStart = made_;
        const std::uint64_t oldPositionAtStart = oldPosition_;
        while (made_ - blockStart < blockLength) {
            const DeltaStep& step = steps_[index_];
            const std::uint64_t room = blockLength - (made_ - blockStart);
            const std::uint64_t diff = std::min(step.diffLength - diffDone_, room);
            const bool diffFinished = diffDone_ + diff == step.diffLength;
            const std::uint64_t extra =
                diffFinished ? std::min(step.extraLength - extraDone_, room - diff) : 0;
            const std::uint64_t from = step.oldStart + diffDone_;
            putVarint(streams.control, diff > 0 ? zigzag(std::int64_t(from - oldPosition_)) : 0);
            putVarint(streams.control, diff);
            putVarint(streams.control, extra);
            appendDifference(streams.difference, old_.substr(from, diff), new_.substr(made_, diff));
            streams.extra.append(new_.substr(made_ + diff, extra));
            if (diff > 0)
                oldPosition_ = from + diff;
            made_ += diff + extra;
            diffDone_ += diff;
            extraDone_ += extra;
            if (diffDone_ == step.diffLength && extraDone_ == step.extraLength) {
                ++index_;
                diffDone_ = extraDone_ = 0;
            }
        }
        // Steps too short to pay for themselves: the block goes as its own bytes.
        if (streams.control.size() > blockLength + kControlSlack) {
            streams.control.clear();
            putVarint(streams.control, 0);
            putVarint(streams.control, 0);
            putVarint(streams.control, blockLength);
            streams.difference.clear();
            streams.extra.assign(new_.substr(blockStart, blockLength));
            oldPosition_ = oldPositionAtStart;
        }
        return streams;
    }

  private:
    std::string_view old_;
    std::string_view new_;
    const std::vector<DeltaStep>& steps_;
    std::size_t index_ = 0;
    std::uint64_t diffDone_ = 0;
    std::uint64_t extraDone_ = 0;
    std::uint64_t made_ = 0;
    std::uint64_t oldPosition_ = 0;
};

/// A block's sizes and its packed streams, as the delta holds them; nullopt when a stream
/// cannot be packed.
std::optional<std::string> packBlock(DeltaCompressor compressor, const BlockStreams& streams) {
    std::string sizes, packed;
    for (const std::string* raw : {&streams.control, &streams.difference, &streams.extra}) {
        const std::size_t window = raw == &streams.difference ? kDifferenceWindow : kStreamWindow;
        const auto stream = packDeltaStream(compressor, *raw, window);
        if (!stream)
            return std::nullopt;
        putLittleEndian(sizes, raw->size(), 4);
        putLittleEndian(sizes, stream->size(), 4);
        packed.append(*stream);
    }
    return sizes + packed;
}

/// The block size asked for, or one that gives the packing threads a share each of a file of
/// a few MiB, and blocks of about kPreferredBlock beyond.
std::uint32_t chosenBlockSize(std::uint64_t newSize, std::uint32_t asked) {
    if (asked != 0)
        return std::min(asked, kLargestDeltaBlock);
    if (newSize <= kSmallestShared)
        return kLargestDeltaBlock;
    const std::uint64_t blocks =
        std::max<std::uint64_t>(kPackingThreads, (newSize + kPreferredBlock - 1) / kPreferredBlock);
    const std::uint64_t size = (newSize + blocks - 1) / blocks;
    return std::uint32_t(std::min<std::uint64_t>((size + 4095) / 4096 * 4096, kLargestDeltaBlock));
}

std::vector<DeltaStep> withoutEmptySteps(std::vector<DeltaStep> steps) {
    std::erase_if(steps, [](const DeltaStep& s) { return s.diffLength + s.extraLength == 0; });
    return steps;
}

/// The steps with every difference turned into bytes of their own: each step copies a run of
/// equal old bytes exactly, then takes the bytes that differ, up to the next equal one, from
/// the extra stream; the old position goes on past them as it did.
std::vector<DeltaStep> exactSteps(const std::vector<DeltaStep>& steps, std::string_view oldBytes,
                                  std::string_view newBytes) {
    std::vector<DeltaStep> out;
    std::uint64_t made = 0;
    for (const DeltaStep& step : steps) {
        const auto equal = [&](std::uint64_t k) {
            return oldBytes[step.oldStart + k] == newBytes[made + k];
        };
        for (std::uint64_t i = 0; i < step.diffLength;) {
            const std::uint64_t copyStart = i;
            while (i < step.diffLength && equal(i))
                ++i;
            const std::uint64_t copied = i - copyStart;
            while (i < step.diffLength && !equal(i))
                ++i;
            if (copied == 0 && !out.empty())
                out.back().extraLength += i - copyStart;
            else
                out.push_back({step.oldStart + copyStart, copied, i - copyStart - copied});
        }
        if (out.empty())
            out.push_back({step.oldStart, 0, 0});
        out.back().extraLength += step.extraLength;
        made += step.diffLength + step.extraLength;
    }
    return out;
}

/// The steps cut where a part's old or new bytes end, so that no step reads old bytes of one
/// part while it makes new bytes of another, nor makes bytes of two: a file that is not the
/// one the delta was made from then spoils only the parts that copy bytes of it (a step's
/// carry reaches all its bytes after the first). A piece of at most kLooseEnd bytes that reads
/// another part's old bytes is the end of a match that ran on across a border: its new bytes
/// go as bytes of their own instead, which costs about as much and ties no files together.
std::vector<DeltaStep> cutAtParts(const std::vector<DeltaStep>& steps,
                                  const std::vector<DeltaPart>& parts) {
    std::vector<std::uint64_t> oldEnds, newEnds;
    std::uint64_t oldEnd = 0, newEnd = 0;
    for (const DeltaPart& part : parts) {
        oldEnds.push_back(oldEnd += part.oldSize);
        newEnds.push_back(newEnd += part.newSize);
    }
    // The part whose bytes begin at or go on past at (empty parts hold none).
    const auto partAt = [](const std::vector<std::uint64_t>& ends, std::uint64_t at) {
        return std::size_t(std::upper_bound(ends.begin(), ends.end(), at) - ends.begin());
    };
    const auto nextEnd = [&](const std::vector<std::uint64_t>& ends, std::uint64_t at) {
        const std::size_t part = partAt(ends, at);
        return part == ends.size() ? ~std::uint64_t(0) : ends[part];
    };
    std::vector<DeltaStep> out;
    // Only a piece cut from a longer match: a short copy of its own is the matching's choice.
    const auto put = [&](const DeltaStep& piece, std::uint64_t at, bool cut) {
        if (!cut || piece.diffLength == 0 || piece.diffLength > kLooseEnd ||
            partAt(oldEnds, piece.oldStart) == partAt(newEnds, at))
            out.push_back(piece);
        else if (out.empty())
            out.push_back({0, 0, piece.diffLength + piece.extraLength});
        else
            out.back().extraLength += piece.diffLength + piece.extraLength;
    };
    std::uint64_t made = 0;
    for (DeltaStep step : steps) {
        bool cut = false;
        while (step.diffLength > 0) {
            const std::uint64_t room = std::min(nextEnd(oldEnds, step.oldStart) - step.oldStart,
                                                nextEnd(newEnds, made) - made);
            if (room >= step.diffLength)
                break;
            put({step.oldStart, room, 0}, made, true);
            cut = true;
            step.oldStart += room;
            step.diffLength -= room;
            made += room;
        }
        put(step, made, cut);
        made += step.diffLength + step.extraLength;
    }
    return out;
}

struct BlockSizes {
    std::uint32_t control, controlPacked, difference, differencePacked, extra, extraPacked;
};

/// A block's place in the delta: its sizes and its packed streams; no sizes when its header
/// does not hold.
struct PackedBlock {
    std::uint64_t length = 0;
    std::optional<BlockSizes> sizes;
    std::string packed; ///< the three packed streams, one after the other

    std::uint64_t unpackedSize() const {
        return sizes ? std::uint64_t(sizes->control) + sizes->difference + sizes->extra : 0;
    }
};

/// A block's streams unpacked, or why they could not be.
struct UnpackedBlock {
    DeltaOutcome outcome = DeltaOutcome::Damaged;
    std::uint64_t length = 0;
    BlockStreams streams;
};

/// A packed stream unpacked into out, sized as announced.
DeltaOutcome unpackStream(DeltaCompressor compressor, std::string_view packed, std::uint32_t size,
                          std::string& out) {
    try {
        out.resize(size);
    } catch (const std::bad_alloc&) {
        return DeltaOutcome::OutOfMemory;
    }
    return unpackDeltaStream(compressor, packed, out) ? DeltaOutcome::Applied
                                                      : DeltaOutcome::Damaged;
}

/// Safe on any thread: it reads the delta and writes only what it returns.
UnpackedBlock unpackBlock(DeltaCompressor compressor, const PackedBlock& block) {
    UnpackedBlock unpacked;
    unpacked.length = block.length;
    if (!block.sizes)
        return unpacked;
    BlockStreams& streams = unpacked.streams;
    const BlockSizes& sizes = *block.sizes;
    std::string_view packed = block.packed;
    for (const auto& [packedSize, size, out] :
         {std::tuple{sizes.controlPacked, sizes.control, &streams.control},
          std::tuple{sizes.differencePacked, sizes.difference, &streams.difference},
          std::tuple{sizes.extraPacked, sizes.extra, &streams.extra}}) {
        unpacked.outcome = unpackStream(compressor, packed.substr(0, packedSize), size, *out);
        packed.remove_prefix(packedSize);
        if (unpacked.outcome != DeltaOutcome::Applied)
            break;
    }
    return unpacked;
}

/// Applies the blocks in order; the old position carries over between them. Each block is
/// unpacked on a thread of its own while the one before it is applied (the steps wait for
/// nothing else), unless the two would hold more than kLargestHeldStreams bytes together.
class BlockApplier {
  public:
    BlockApplier(const DeltaHeader& header, std::string_view old, const DeltaSource& delta,
                 DeltaOutput& output, PartTrust* trust = nullptr)
        : header_(header), old_(old), delta_(delta), output_(output), trust_(trust),
          remaining_(header.newSize) {}

    DeltaOutcome applyAll() {
        std::optional<PackedBlock> block = locateNext();
        std::future<UnpackedBlock> current; // not valid: unpacked here
        while (block) {
            std::optional<PackedBlock> following = block->sizes ? locateNext() : std::nullopt;
            std::future<UnpackedBlock> ahead;
            if (following &&
                block->unpackedSize() + following->unpackedSize() <= kLargestHeldStreams)
                ahead = unpackAside(std::move(following->packed), *following);
            UnpackedBlock unpacked =
                current.valid() ? current.get() : unpackBlock(header_.compressor, *block);
            if (unpacked.outcome == DeltaOutcome::Applied)
                unpacked.outcome = runSteps(unpacked);
            if (unpacked.outcome != DeltaOutcome::Applied)
                return unpacked.outcome;
            current = std::move(ahead);
            block = std::move(following);
        }
        return at_ == delta_.size ? DeltaOutcome::Applied : DeltaOutcome::Damaged;
    }

  private:
    /// The next block's sizes and streams, read in order; nullopt past the last block. A
    /// block whose header does not hold, or whose streams cannot be read, has no sizes.
    std::optional<PackedBlock> locateNext() {
        if (remaining_ == 0)
            return std::nullopt;
        PackedBlock block;
        block.length = std::min<std::uint64_t>(header_.blockSize, remaining_);
        remaining_ -= block.length;
        block.sizes = readSizes(block.length);
        if (block.sizes) {
            const BlockSizes& sizes = *block.sizes;
            // The packed bytes are within the delta: what is held is what is there.
            block.packed.resize(std::size_t(sizes.controlPacked) + sizes.differencePacked +
                                sizes.extraPacked);
            if (!delta_.read(at_, block.packed))
                block.sizes.reset();
            at_ += block.packed.size();
        }
        return block;
    }

    /// The block, its packed streams given apart, unpacked on a thread of its own.
    std::future<UnpackedBlock> unpackAside(std::string packed, const PackedBlock& block) {
        auto job = [compressor = header_.compressor,
                    aside = PackedBlock{block.length, block.sizes, std::move(packed)}] {
            return unpackBlock(compressor, aside);
        };
        try {
            return std::async(std::launch::async, job);
        } catch (const std::system_error&) {
            // No thread to be had: unpacked in its turn.
            return std::async(std::launch::deferred, std::move(job));
        }
    }

    std::optional<BlockSizes> readSizes(std::uint64_t length) {
        char raw[kBlockHeaderSize];
        if (delta_.size - at_ < kBlockHeaderSize || !delta_.read(at_, raw))
            return std::nullopt;
        const std::string_view header(raw, kBlockHeaderSize);
        auto size = [&](int i) {
            return std::uint32_t(getLittleEndian(header, std::size_t(4 * i), 4));
        };
        BlockSizes sizes{size(0), size(1), size(2), size(3), size(4), size(5)};
        at_ += kBlockHeaderSize;
        const std::uint64_t packed =
            std::uint64_t(sizes.controlPacked) + sizes.differencePacked + sizes.extraPacked;
        if (std::uint64_t(sizes.difference) + sizes.extra != length ||
            sizes.control > length + kControlSlack || packed > delta_.size - at_)
            return std::nullopt;
        return sizes;
    }

    DeltaOutcome runSteps(UnpackedBlock& block) {
        const std::uint64_t length = block.length;
        const std::string_view control = block.streams.control;
        std::string& difference = block.streams.difference;
        const std::string_view extra = block.streams.extra;
        std::size_t at = 0, diffAt = 0, extraAt = 0;
        std::uint64_t made = 0;
        while (at < control.size()) {
            std::uint64_t move = 0, diff = 0, own = 0;
            if (!getVarint(control, at, move) || !getVarint(control, at, diff) ||
                !getVarint(control, at, own))
                return DeltaOutcome::Damaged;
            const std::int64_t shift = unzigzag(move);
            // Every bound is checked before anything is read: a step may not leave the old
            // bytes, nor take more than its block or its streams hold.
            if ((shift < 0 && std::uint64_t(-(shift + 1)) + 1 > oldPosition_) ||
                (shift > 0 && std::uint64_t(shift) > old_.size() - oldPosition_))
                return DeltaOutcome::Damaged;
            const std::uint64_t from = oldPosition_ + std::uint64_t(shift);
            if (diff + own == 0 || diff > old_.size() - from || diff > difference.size() - diffAt ||
                own > extra.size() - extraAt || diff > length - made || own > length - made - diff)
                return DeltaOutcome::Damaged;
            char* out = difference.data() + diffAt;
            const char* base = old_.data() + from;
            addOld(out, base, diff);
            if (trust_)
                trust_->step(from, made_ + made, diff);
            if (!output_.put(std::string_view(out, diff)) ||
                !output_.put(extra.substr(extraAt, own)))
                return DeltaOutcome::WriteFailed;
            oldPosition_ = from + diff;
            diffAt += diff;
            extraAt += own;
            made += diff + own;
        }
        if (made != length || diffAt != difference.size() || extraAt != extra.size())
            return DeltaOutcome::Damaged;
        made_ += made;
        return DeltaOutcome::Applied;
    }

    const DeltaHeader& header_;
    std::string_view old_;
    const DeltaSource& delta_;
    DeltaOutput& output_;
    PartTrust* trust_;
    std::uint64_t at_ = header_.blocksAt;
    std::uint64_t remaining_;
    std::uint64_t oldPosition_ = 0;
    std::uint64_t made_ = 0; ///< new bytes made by the blocks before this one
};

/// The part table of a version 2 delta into the header; false when it does not hold. The count
/// is checked against the bytes there before the table is allocated.
bool readPartTable(std::string_view delta, DeltaHeader& header) {
    if (delta.size() < kPartCountAt + kPartCountSize)
        return false;
    std::memcpy(header.ownSHA256.data(), delta.data() + kDeltaHeaderSize, kOwnDigestSize);
    const std::uint64_t count = getLittleEndian(delta, kPartCountAt, 4);
    const std::size_t tableAt = kPartCountAt + kPartCountSize;
    if (count == 0 || count > kMostDeltaParts || count > (delta.size() - tableAt) / kPartSize ||
        header.oldSize > kLargestSharedOld)
        return false;
    header.parts.resize(count);
    std::uint64_t oldSum = 0, newSum = 0;
    for (std::size_t k = 0; k < count; ++k) {
        DeltaPart& part = header.parts[k];
        part.oldSize = getLittleEndian(delta, tableAt + kPartSize * k, 8);
        part.newSize = getLittleEndian(delta, tableAt + kPartSize * k + 8, 8);
        if (part.oldSize > header.oldSize - oldSum || part.newSize > header.newSize - newSum)
            return false;
        oldSum += part.oldSize;
        newSum += part.newSize;
    }
    header.blocksAt = tableAt + kPartSize * count;
    return oldSum == header.oldSize && newSum == header.newSize;
}

void putPartTable(std::string& delta, const std::vector<DeltaPart>& parts) {
    putLittleEndian(delta, parts.size(), 4);
    for (const DeltaPart& part : parts) {
        putLittleEndian(delta, part.oldSize, 8);
        putLittleEndian(delta, part.newSize, 8);
    }
}

/// The SHA-256 of a delta's bytes but its own digest's field, read a piece at a time; nullopt
/// when they cannot be read.
std::optional<std::array<std::uint8_t, 32>> ownDigestOf(const DeltaSource& delta) {
    constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;
    if (delta.size < kPartCountAt)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    std::string piece;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    for (const auto& [from, to] :
         {std::pair<std::uint64_t, std::uint64_t>{0, kDeltaHeaderSize},
          std::pair<std::uint64_t, std::uint64_t>{kPartCountAt, delta.size}})
        for (std::uint64_t at = from; at < to; at += piece.size()) {
            piece.resize(std::size_t(std::min(kPiece, to - at)));
            if (!delta.read(at, piece) ||
                EVP_DigestUpdate(context.get(), piece.data(), piece.size()) != 1)
                return std::nullopt;
        }
    std::array<std::uint8_t, 32> digest{};
    unsigned size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1)
        return std::nullopt;
    return digest;
}

/// Whether a delta of several files has the digest it records of itself.
bool ownDigestHolds(const DeltaSource& delta, const DeltaHeader& header) {
    return header.version == kPartsVersion && ownDigestOf(delta) == header.ownSHA256;
}

} // namespace

std::array<std::uint8_t, 32> deltaOwnDigest(std::string_view delta) {
    return ownDigestOf(deltaInMemory(delta)).value_or(std::array<std::uint8_t, 32>{});
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}

bool isBinaryDelta(std::string_view bytes) {
    return bytes.starts_with(kMagic);
}

const char* deltaOutcomeText(DeltaOutcome outcome) {
    switch (outcome) {
    case DeltaOutcome::Applied:
        return "applied";
    case DeltaOutcome::NotADelta:
        return "not a binary delta";
    case DeltaOutcome::Damaged:
        return "the binary delta is damaged";
    case DeltaOutcome::WrongOldFile:
        return "the file is not the one the binary delta was made from";
    case DeltaOutcome::WrongResult:
        return "the binary delta does not make the bytes it records";
    case DeltaOutcome::WriteFailed:
        return "the new bytes could not be written";
    case DeltaOutcome::OutOfMemory:
        return "out of memory";
    }
    return "unknown";
}

/// The header from the delta's first bytes, head, and the size of the whole delta.
std::optional<DeltaHeader> readHeader(std::string_view delta, std::uint64_t size,
                                      DeltaOutcome* why) {
    auto refuse = [&](DeltaOutcome outcome) -> std::optional<DeltaHeader> {
        if (why)
            *why = outcome;
        return std::nullopt;
    };
    if (!isBinaryDelta(delta))
        return refuse(DeltaOutcome::NotADelta);
    if (delta.size() < kDeltaHeaderSize)
        return refuse(DeltaOutcome::Damaged);
    DeltaHeader header;
    header.version = std::uint8_t(delta[64]);
    const auto compressor = std::uint8_t(delta[65]);
    header.compressor = DeltaCompressor(compressor);
    header.blockSize = std::uint32_t(getLittleEndian(delta, 68, 4));
    header.oldSize = getLittleEndian(delta, 72, 8);
    header.newSize = getLittleEndian(delta, 80, 8);
    std::memcpy(header.oldSHA256.data(), delta.data() + 88, 32);
    std::memcpy(header.newSHA256.data(), delta.data() + 120, 32);
    const bool knownCompressor = compressor == std::uint8_t(DeltaCompressor::Zstd) ||
                                 compressor == std::uint8_t(DeltaCompressor::Lzma2) ||
                                 compressor == std::uint8_t(DeltaCompressor::Stored);
    if ((header.version != kVersion && header.version != kPartsVersion) || !knownCompressor ||
        getLittleEndian(delta, 66, 2) != 0 || header.blockSize == 0 ||
        header.blockSize > kLargestDeltaBlock)
        return refuse(DeltaOutcome::Damaged);
    if (header.version == kPartsVersion && !readPartTable(delta, header))
        return refuse(DeltaOutcome::Damaged);
    // Each block takes at least its sizes: sizes that lie show before anything is unpacked.
    const std::uint64_t blocks =
        header.newSize / header.blockSize + (header.newSize % header.blockSize != 0);
    if (blocks > (size - header.blocksAt) / kBlockHeaderSize)
        return refuse(DeltaOutcome::Damaged);
    if (why)
        *why = DeltaOutcome::Applied;
    return header;
}

DeltaSource deltaInMemory(std::string_view delta) {
    return {delta.size(), [delta](std::uint64_t at, std::span<char> into) {
                if (at > delta.size() || into.size() > delta.size() - at)
                    return false;
                std::copy_n(delta.data() + at, into.size(), into.data());
                return true;
            }};
}

std::optional<DeltaHeader> readDeltaHeader(std::string_view delta, DeltaOutcome* why) {
    return readHeader(delta, delta.size(), why);
}

std::optional<DeltaHeader> readDeltaHeader(const DeltaSource& delta, DeltaOutcome* why) {
    // The fixed header, then a delta of several files' part table, as far as the delta holds
    // them: a count beyond the most parts is refused without reading the table.
    std::string head;
    auto readHead = [&](std::uint64_t size) {
        head.assign(std::size_t(std::min(size, delta.size)), '\0');
        return delta.read(0, head);
    };
    bool read = readHead(kPartCountAt + kPartCountSize);
    if (read && head.size() == kPartCountAt + kPartCountSize && isBinaryDelta(head) &&
        std::uint8_t(head[64]) == kPartsVersion) {
        const std::uint64_t count = getLittleEndian(head, kPartCountAt, 4);
        if (count <= kMostDeltaParts)
            read = readHead(kPartCountAt + kPartCountSize + kPartSize * count);
    }
    if (!read) {
        if (why)
            *why = DeltaOutcome::Damaged;
        return std::nullopt;
    }
    return readHeader(head, delta.size, why);
}

std::optional<std::string> makeBinaryDelta(std::string_view oldBytes, std::string_view newBytes,
                                           const DeltaBuildOptions& options) {
    std::uint64_t oldSum = 0, newSum = 0;
    for (const DeltaPart& part : options.parts) {
        oldSum += part.oldSize;
        newSum += part.newSize;
    }
    if (!options.parts.empty() &&
        (oldSum != oldBytes.size() || newSum != newBytes.size() ||
         options.parts.size() > kMostDeltaParts || oldBytes.size() > kLargestSharedOld))
        return std::nullopt;
    const std::uint32_t blockSize = chosenBlockSize(newBytes.size(), options.blockSize);
    auto steps = matchDeltaSteps(oldBytes, newBytes, options.matching);
    if (!steps)
        return std::nullopt;
    try {
        std::vector<DeltaStep> kept = withoutEmptySteps(std::move(*steps));
        if (options.exactCopies)
            kept = exactSteps(kept, oldBytes, newBytes);
        if (!options.parts.empty())
            kept = cutAtParts(kept, options.parts);
        std::string delta(kMagic);
        delta.push_back(char(options.parts.empty() ? kVersion : kPartsVersion));
        delta.push_back(char(options.compressor));
        putLittleEndian(delta, 0, 2);
        putLittleEndian(delta, blockSize, 4);
        putLittleEndian(delta, oldBytes.size(), 8);
        putLittleEndian(delta, newBytes.size(), 8);
        delta.append(bytesOf(sha256(oldBytes)));
        delta.append(bytesOf(sha256(newBytes)));
        if (!options.parts.empty()) {
            delta.append(kOwnDigestSize, '\0'); // filled in once the blocks are there
            putPartTable(delta, options.parts);
        }
        // A few blocks at a time are laid out, then packed side by side: what is held stays a
        // few blocks' worth, whatever the file's size.
        BlockEncoder encoder(oldBytes, newBytes, kept);
        std::uint64_t start = 0;
        while (start < newBytes.size()) {
            std::vector<BlockStreams> raw;
            for (unsigned k = 0; k < kPackingThreads && start < newBytes.size(); ++k) {
                const std::uint64_t length =
                    std::min<std::uint64_t>(blockSize, newBytes.size() - start);
                raw.push_back(encoder.next(length));
                start += length;
            }
            std::vector<std::optional<std::string>> packed(raw.size());
            auto pack = [&](std::size_t k) {
                try {
                    packed[k] = packBlock(options.compressor, raw[k]);
                } catch (const std::bad_alloc&) {
                    packed[k].reset();
                }
            };
            std::vector<std::thread> packers;
            for (std::size_t k = 1; k < raw.size(); ++k) {
                try {
                    packers.emplace_back(pack, k);
                } catch (const std::system_error&) {
                    pack(k); // no thread to be had: packed here instead
                }
            }
            pack(0);
            for (std::thread& packer : packers)
                packer.join();
            for (const auto& block : packed) {
                if (!block)
                    return std::nullopt;
                delta.append(*block);
            }
        }
        if (!options.parts.empty())
            delta.replace(kDeltaHeaderSize, kOwnDigestSize, bytesOf(deltaOwnDigest(delta)));
        return delta;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

DeltaOutcome applyBinaryDelta(std::string_view oldBytes, std::string_view delta,
                              const DeltaWriter& write, std::span<const DeltaWriter> beside) {
    return applyBinaryDelta(oldBytes, deltaInMemory(delta), write, beside);
}

DeltaOutcome applyBinaryDelta(std::string_view oldBytes, const DeltaSource& delta,
                              const DeltaWriter& write, std::span<const DeltaWriter> beside) {
    DeltaOutcome why = DeltaOutcome::Damaged;
    const auto header = readDeltaHeader(delta, &why);
    if (!header)
        return why;
    if (header->version == kPartsVersion && !ownDigestHolds(delta, *header))
        return DeltaOutcome::Damaged;
    if (header->oldSize != oldBytes.size())
        return DeltaOutcome::WrongOldFile;
    // The old bytes are digested beside the application; the writer gets nothing for a wrong
    // old file, which still says so first.
    DeltaOutput output(write, oldBytes, header->oldSHA256, beside);
    if (!output.start())
        return DeltaOutcome::OutOfMemory;
    DeltaOutcome outcome = DeltaOutcome::OutOfMemory;
    try {
        outcome = BlockApplier(*header, oldBytes, delta, output).applyAll();
    } catch (const std::bad_alloc&) {
    }
    const bool written = output.finish(outcome == DeltaOutcome::Applied);
    if (output.oldDigest() != header->oldSHA256)
        return DeltaOutcome::WrongOldFile;
    if (outcome != DeltaOutcome::Applied)
        return outcome;
    if (!written)
        return DeltaOutcome::WriteFailed;
    return output.newDigest() == header->newSHA256 ? DeltaOutcome::Applied
                                                   : DeltaOutcome::WrongResult;
}

DeltaOutcome applyBinaryDeltaParts(std::string_view oldBytes, std::string_view delta,
                                   const DeltaWriter& write, std::vector<bool>& known) {
    const DeltaSource source = deltaInMemory(delta);
    DeltaOutcome why = DeltaOutcome::Damaged;
    const auto header = readDeltaHeader(source, &why);
    if (!header)
        return why;
    if (!ownDigestHolds(source, *header) || known.size() != header->parts.size())
        return DeltaOutcome::Damaged;
    if (header->oldSize != oldBytes.size())
        return DeltaOutcome::WrongOldFile;
    PartTrust trust(header->parts, known);
    DeltaOutput output(write, oldBytes, std::nullopt); // the old bytes are known part by part
    if (!output.start())
        return DeltaOutcome::OutOfMemory;
    DeltaOutcome outcome = DeltaOutcome::OutOfMemory;
    try {
        outcome = BlockApplier(*header, oldBytes, source, output, &trust).applyAll();
    } catch (const std::bad_alloc&) {
    }
    const bool written = output.finish(outcome == DeltaOutcome::Applied);
    if (outcome != DeltaOutcome::Applied)
        return outcome;
    if (!written)
        return DeltaOutcome::WriteFailed;
    known = trust.made();
    return DeltaOutcome::Applied;
}

} // namespace korvun::formats

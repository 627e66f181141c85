#include "formats/BinaryDelta.h"

#include <gtest/gtest.h>

#include <random>

using namespace korvun::formats;

namespace {

/// Bytes that look a little like code: a few opcodes and small numbers, not compressible
/// to nothing.
std::string codeLike(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(random() % 4 == 0 ? random() % 256 : random() % 16);
    return bytes;
}

/// Old bytes with every 4-byte little-endian number at a multiple of 64 moved by shift, as the
/// addresses of a program move when code before them grows.
std::string addressesMoved(std::string bytes, std::uint32_t shift) {
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 64) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= std::uint32_t(std::uint8_t(bytes[at + i])) << (8 * i);
        value += shift;
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

struct Applied {
    DeltaOutcome outcome;
    std::string bytes;
};

Applied applyDelta(std::string_view old, std::string_view delta) {
    Applied result{DeltaOutcome::Damaged, {}};
    result.outcome = applyBinaryDelta(old, delta, [&](std::string_view piece) {
        result.bytes.append(piece);
        return true;
    });
    return result;
}

struct Pair {
    const char* name;
    std::string old;
    std::string fresh;
    /// The delta is at most this fraction of the new bytes (0: no bound): a matching that
    /// found nothing would copy them all.
    double atMost;
};

std::vector<Pair> pairs() {
    const std::string base = codeLike(300000, 1);
    const std::string block = codeLike(20000, 2);
    return {
        {"identical", base, base, 0.01},
        {"block inserted", base, base.substr(0, 100000) + block + base.substr(100000), 0.1},
        {"block removed", base, base.substr(0, 100000) + base.substr(150000), 0.01},
        {"blocks swapped", base, base.substr(150000) + base.substr(0, 150000), 0.01},
        {"bytes changed", base, addressesMoved(base, 0x1234), 0.05},
        {"addresses carried", base, addressesMoved(base, 0xF0), 0.05},
        {"grows only", base, base + block, 0.1},
        {"old empty", "", block, 0},
        {"new empty", base, "", 0},
        {"both empty", "", "", 0},
        {"one byte each", "a", "b", 0},
        {"unrelated", codeLike(5000, 3), codeLike(7000, 4), 0},
    };
}

struct Setting {
    const char* name;
    DeltaBuildOptions options;
    /// Small blocks pay for their sizes and windows see only part of the old bytes: the
    /// bounds hold for the whole-file settings only.
    bool bounded = true;
};

std::vector<Setting> settings() {
    DeltaBuildOptions zstd;
    zstd.compressor = DeltaCompressor::Zstd;
    DeltaBuildOptions stored;
    stored.compressor = DeltaCompressor::Stored; // left to the archive the package ships in
    DeltaBuildOptions exact = stored;
    exact.exactCopies = true; // differences carried as bytes of their own
    DeltaBuildOptions smallBlocks;
    smallBlocks.blockSize = 4096; // steps cut at many block borders
    DeltaBuildOptions windows;
    windows.matching.wholeOldLimit = 50000; // matched in windows of the old bytes
    windows.matching.segment = 40000;
    return {{"lzma2", {}},
            {"zstd", zstd},
            {"stored", stored, false},
            {"stored, exact copies", exact, false},
            {"small blocks", smallBlocks, false},
            {"windows", windows, false}};
}

} // namespace

TEST(BinaryDelta, RoundTripsEveryKindOfChange) {
    for (const Setting& setting : settings()) {
        for (const Pair& pair : pairs()) {
            SCOPED_TRACE(std::string(setting.name) + ": " + pair.name);
            const auto delta = makeBinaryDelta(pair.old, pair.fresh, setting.options);
            ASSERT_TRUE(delta);
            EXPECT_TRUE(isBinaryDelta(*delta));
            const Applied applied = applyDelta(pair.old, *delta);
            EXPECT_EQ(applied.outcome, DeltaOutcome::Applied);
            EXPECT_TRUE(applied.bytes == pair.fresh);
            if (pair.atMost > 0 && setting.bounded) {
                EXPECT_LE(double(delta->size()), pair.atMost * double(pair.fresh.size()))
                    << delta->size();
            }
        }
    }
}

TEST(BinaryDelta, HeaderRecordsSizesAndDigests) {
    const std::string old = codeLike(1000, 5);
    const std::string fresh = old + "tail";
    const auto delta = makeBinaryDelta(old, fresh);
    ASSERT_TRUE(delta);
    const auto header = readDeltaHeader(*delta);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->version, 1);
    EXPECT_EQ(header->compressor, DeltaCompressor::Lzma2);
    EXPECT_EQ(header->oldSize, old.size());
    EXPECT_EQ(header->newSize, fresh.size());
    EXPECT_EQ(header->oldSHA256, sha256(old));
    EXPECT_EQ(header->newSHA256, sha256(fresh));
    EXPECT_TRUE(delta->starts_with("--- Korvun binary delta\n+++ Korvun binary delta\n"
                                   "@@ -1 +1 @@\n"));
    EXPECT_FALSE(isBinaryDelta("--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n"));
}

TEST(BinaryDelta, RefusesTheWrongOldFile) {
    const std::string old = codeLike(50000, 6);
    const std::string fresh = addressesMoved(old, 7);
    const auto delta = makeBinaryDelta(old, fresh);
    ASSERT_TRUE(delta);
    std::string changed = old;
    changed[25000] ^= 1;
    for (const std::string& wrong : {changed, old.substr(1), old + "x", std::string()}) {
        const Applied applied = applyDelta(wrong, *delta);
        EXPECT_EQ(applied.outcome, DeltaOutcome::WrongOldFile);
        EXPECT_TRUE(applied.bytes.empty()); // refused before anything is made
    }
}

TEST(BinaryDelta, RefusesEveryDamage) {
    const std::string old = codeLike(60000, 7);
    const std::string fresh =
        addressesMoved(old.substr(0, 30000) + codeLike(3000, 8) + old.substr(30000), 300);
    DeltaBuildOptions options;
    options.blockSize = 20000;
    const auto delta = makeBinaryDelta(old, fresh, options);
    ASSERT_TRUE(delta);
    // A change anywhere is refused, or, where the byte does not matter (a stream's unused
    // bits), makes the same new bytes: never others.
    int refused = 0;
    for (std::size_t at = 0; at < delta->size(); ++at) {
        std::string damaged = *delta;
        damaged[at] = char(damaged[at] ^ (at % 2 ? 0x01 : 0x80));
        const Applied applied = applyDelta(old, damaged);
        if (applied.outcome == DeltaOutcome::Applied)
            ASSERT_TRUE(applied.bytes == fresh) << "byte " << at;
        else
            ++refused;
    }
    EXPECT_GT(refused, 0);
    for (const std::string& cut :
         {delta->substr(0, delta->size() - 1), delta->substr(0, kDeltaHeaderSize), *delta + '\0'})
        EXPECT_EQ(applyDelta(old, cut).outcome, DeltaOutcome::Damaged);
    EXPECT_EQ(applyDelta(old, "not a delta").outcome, DeltaOutcome::NotADelta);
}

TEST(BinaryDelta, StopsWhenTheWriterRefuses) {
    const std::string old = codeLike(1 << 20, 9);
    const auto delta = makeBinaryDelta(old, old);
    ASSERT_TRUE(delta);
    int calls = 0;
    EXPECT_EQ(applyBinaryDelta(old, *delta,
                               [&](std::string_view) {
                                   ++calls;
                                   return false;
                               }),
              DeltaOutcome::WriteFailed);
    EXPECT_EQ(calls, 1);
}

namespace {

void putLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

/// One step of a control stream written by hand.
std::string step(std::uint64_t move, std::uint64_t diff, std::uint64_t extra) {
    std::string out;
    for (std::uint64_t value : {move, diff, extra}) {
        while (value >= 0x80) {
            out.push_back(char((value & 0x7F) | 0x80));
            value >>= 7;
        }
        out.push_back(char(value));
    }
    return out;
}

struct RawBlock {
    std::string control, difference, extra;
    /// Unpacked sizes as announced, when they differ from the streams'.
    std::optional<std::uint32_t> differenceSize;
};

/// A delta put together from the layout the README documents, with any header values.
std::string assemble(std::uint64_t oldSize, std::uint64_t newSize, std::string_view old,
                     std::string_view fresh, const std::vector<RawBlock>& blocks,
                     std::uint32_t blockSize = 1 << 20) {
    std::string delta("--- Korvun binary delta\n+++ Korvun binary delta\n@@ -1 +1 @@\n\0KVD", 64);
    delta += '\x01';
    delta += char(DeltaCompressor::Zstd);
    putLittleEndian(delta, 0, 2);
    putLittleEndian(delta, blockSize, 4);
    putLittleEndian(delta, oldSize, 8);
    putLittleEndian(delta, newSize, 8);
    for (const auto& digest : {sha256(old), sha256(fresh)})
        delta.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    for (const RawBlock& block : blocks) {
        std::string packed;
        for (const std::string* raw : {&block.control, &block.difference, &block.extra}) {
            const auto stream = packDeltaStream(DeltaCompressor::Zstd, *raw, 1 << 20);
            const bool announced = raw == &block.difference && block.differenceSize;
            putLittleEndian(delta, announced ? *block.differenceSize : raw->size(), 4);
            putLittleEndian(delta, stream->size(), 4);
            packed += *stream;
        }
        delta += packed;
    }
    return delta;
}

} // namespace

TEST(BinaryDelta, AppliesTheDocumentedLayout) {
    // Old "abcdef"; new: "bcd" plus one at its first byte with a carry ("ccd"), then "XY",
    // then "ab" from two bytes back.
    const std::string old = "abcdef";
    const std::string fresh = "ccdXYab";
    const std::string difference = {'\x01', '\0', '\0', '\0', '\0'};
    const std::string control = step(2, 3, 2) + step(7, 2, 0); // +1, then -4 (zigzag)
    const std::string delta = assemble(6, 7, old, fresh, {{control, difference, "XY"}});
    const Applied applied = applyDelta(old, delta);
    EXPECT_EQ(applied.outcome, DeltaOutcome::Applied);
    EXPECT_EQ(applied.bytes, fresh);

    // 0xFF + 0x01 carries into the next byte of the same step.
    const std::string carried =
        assemble(2, 2, "\xff\x10", "\x00\x11", {{step(0, 2, 0), std::string("\x01\x00", 2), ""}});
    EXPECT_EQ(applyDelta("\xff\x10", carried).bytes, std::string("\x00\x11", 2));
}

TEST(BinaryDelta, RefusesHostileSteps) {
    const std::string old = "abcdef";
    const std::string fresh = "abcdefgh";
    const std::string six(6, '\0');
    struct Case {
        const char* name;
        std::string delta;
    };
    const std::vector<Case> cases = {
        {"reads before the old bytes", assemble(6, 8, old, fresh, {{step(1, 6, 2), six, "gh"}})},
        {"reads past the old bytes", assemble(6, 8, old, fresh, {{step(2, 6, 2), six, "gh"}})},
        {"more new bytes than the block",
         assemble(6, 8, old, fresh, {{step(0, 6, 2) + step(0, 0, 1), six, "ghi"}})},
        {"difference left over", assemble(6, 8, old, fresh, {{step(0, 5, 3), six, "fgh"}})},
        {"an empty step", assemble(6, 8, old, fresh, {{step(0, 6, 2) + step(0, 0, 0), six, "gh"}})},
        {"a varint past 64 bits",
         assemble(6, 8, old, fresh, {{std::string(11, '\xff'), six, "gh"}})},
        {"a new size far beyond its blocks",
         assemble(6, std::uint64_t(1) << 60, old, fresh, {{step(0, 6, 2), six, "gh"}})},
        {"a block size of zero", assemble(6, 8, old, fresh, {{step(0, 6, 2), six, "gh"}}, 0)},
        {"a block size too large",
         assemble(6, 8, old, fresh, {{step(0, 6, 2), six, "gh"}}, kLargestDeltaBlock + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Applied applied = applyDelta(old, c.delta);
        EXPECT_EQ(applied.outcome, DeltaOutcome::Damaged);
    }
}

TEST(BinaryDelta, RefusesADecompressionBomb) {
    // 32 MiB of zeros packs into a few KiB; announced as six bytes it is refused after six.
    const std::string zeros(32 << 20, '\0');
    std::string delta =
        assemble(6, 8, "abcdef", "abcdefgh", {{step(0, 6, 2), zeros, "gh", std::uint32_t(6)}});
    EXPECT_LT(delta.size(), std::size_t(64 << 10));
    EXPECT_EQ(applyDelta("abcdef", delta).outcome, DeltaOutcome::Damaged);
}

TEST(BinaryDelta, CarriesSeveralFilesInOnePartTable) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {codeLike(20000, 10), addressesMoved(codeLike(20000, 10), 9)},
        {"", "a file that was empty\n"},
        {codeLike(3000, 11), ""},
        {codeLike(5000, 12), codeLike(5000, 12) + "grown"},
    };
    std::string old, fresh;
    DeltaBuildOptions options;
    options.blockSize = 4096; // blocks that cut across the parts' borders
    for (const auto& [from, to] : files) {
        old += from;
        fresh += to;
        options.parts.push_back({from.size(), to.size()});
    }
    const auto delta = makeBinaryDelta(old, fresh, options);
    ASSERT_TRUE(delta);
    const auto header = readDeltaHeader(*delta);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->version, 2);
    EXPECT_EQ(header->parts, options.parts);
    EXPECT_EQ(header->blocksAt, kDeltaHeaderSize + 32 + 4 + 16 * files.size());
    const Applied applied = applyDelta(old, *delta);
    EXPECT_EQ(applied.outcome, DeltaOutcome::Applied);
    EXPECT_TRUE(applied.bytes == fresh);

    // Parts that do not add up to the bytes are not made.
    options.parts.back().newSize += 1;
    EXPECT_FALSE(makeBinaryDelta(old, fresh, options));
}

TEST(BinaryDelta, MakesThePartsThatDoNotDependOnAFileThatIsNotTheAuthors) {
    // The third file's new bytes are a copy of the first one's old bytes.
    const std::vector<std::pair<std::string, std::string>> files = {
        {codeLike(6000, 21), addressesMoved(codeLike(6000, 21), 5)},
        {codeLike(4000, 22), codeLike(4000, 22) + "grown"},
        {"", codeLike(6000, 21)},
    };
    std::string old, fresh;
    DeltaBuildOptions options;
    for (const auto& [from, to] : files) {
        old += from;
        fresh += to;
        options.parts.push_back({from.size(), to.size()});
    }
    const auto delta = makeBinaryDelta(old, fresh, options);
    ASSERT_TRUE(delta);
    struct Case {
        const char* name;
        std::vector<bool> known;
        std::vector<bool> made;
    };
    const std::vector<Case> cases = {
        {"every file the author's", {true, true, true}, {true, true, true}},
        {"the copied file changed", {false, true, true}, {false, true, false}},
        {"another file changed", {true, false, true}, {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string changed = old;
        std::size_t at = 0;
        for (std::size_t k = 0; k < files.size(); ++k) {
            if (!c.known[k])
                std::fill_n(changed.begin() + std::ptrdiff_t(at), files[k].first.size(), '\0');
            at += files[k].first.size();
        }
        std::vector<bool> known = c.known;
        std::string made;
        EXPECT_EQ(applyBinaryDeltaParts(
                      changed, *delta,
                      [&](std::string_view piece) {
                          made.append(piece);
                          return true;
                      },
                      known),
                  DeltaOutcome::Applied);
        EXPECT_EQ(known, c.made);
        ASSERT_EQ(made.size(), fresh.size());
        at = 0;
        for (std::size_t k = 0; k < files.size(); ++k) {
            if (c.made[k])
                EXPECT_TRUE(made.substr(at, files[k].second.size()) == files[k].second) << k;
            at += files[k].second.size();
        }
    }

    // The delta's own digest vouches for the rest of it: damaged, nothing is made at all.
    for (const std::size_t at : {kDeltaHeaderSize, delta->size() - 1}) {
        std::string damaged = *delta;
        damaged[at] ^= 0x10;
        std::vector<bool> known = {true, true, true};
        bool written = false;
        const auto write = [&](std::string_view) { return written = true; };
        EXPECT_EQ(applyBinaryDeltaParts(old, damaged, write, known), DeltaOutcome::Damaged);
        EXPECT_EQ(applyBinaryDelta(old, damaged, write), DeltaOutcome::Damaged);
        EXPECT_FALSE(written);
    }
}

TEST(BinaryDelta, AMatchThatRunsIntoTheNextFileDoesNotTieThem) {
    // The first file grows by a few bytes that the matching finds at the next file's start.
    std::string notes;
    for (int line = 1; line <= 40; ++line)
        notes += "note " + std::to_string(line) + " of 40\n";
    const std::string first(3000, 'x');
    const std::string old = first + notes;
    const std::string fresh = first + "new tail" + notes + "more\n";
    DeltaBuildOptions options;
    options.parts = {{first.size(), first.size() + 8}, {notes.size(), notes.size() + 5}};
    const auto delta = makeBinaryDelta(old, fresh, options);
    ASSERT_TRUE(delta);
    std::vector<bool> known = {true, false};
    std::string made;
    EXPECT_EQ(applyBinaryDeltaParts(
                  first + std::string(notes.size(), '\0'), *delta,
                  [&](std::string_view piece) {
                      made.append(piece);
                      return true;
                  },
                  known),
              DeltaOutcome::Applied);
    EXPECT_EQ(known, (std::vector<bool>{true, false}));
    EXPECT_TRUE(made.substr(0, first.size() + 8) == first + "new tail");
}

TEST(BinaryDelta, RefusesAPartTableThatDoesNotHold) {
    const std::string old = codeLike(3000, 13);
    const std::string fresh = old + "more";
    DeltaBuildOptions options;
    options.parts = {{1000, 1000}, {2000, 2004}};
    const auto delta = makeBinaryDelta(old, fresh, options);
    ASSERT_TRUE(delta);
    constexpr std::size_t kCount = kDeltaHeaderSize + 32, kTable = kCount + 4;
    auto put = [](std::string bytes, std::size_t at, std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes[at + std::size_t(i)] = char((value >> (8 * i)) & 0xFF);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string delta;
    };
    const std::vector<Case> cases = {
        {"no parts", put(*delta, kCount, 0, 4)},
        {"more parts than the delta holds", put(*delta, kCount, 1000000, 4)},
        {"more parts than a delta may hold", put(*delta, kCount, kMostDeltaParts + 1, 4)},
        {"old sizes short of the old size", put(*delta, kTable, 999, 8)},
        {"old sizes beyond the old size", put(*delta, kTable, 1001, 8)},
        {"a part larger than all", put(*delta, kTable + 8, ~std::uint64_t(0), 8)},
        {"new sizes short of the new size", put(*delta, kTable + 16 + 8, 2003, 8)},
        {"old bytes beyond what an applier holds",
         put(put(put(*delta, 72, kLargestSharedOld + 1, 8), kTable,
                 1000 + (kLargestSharedOld - 2999), 8),
             kTable + 16, 2000, 8)},
        {"a table cut short", delta->substr(0, kTable + 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeltaOutcome why = DeltaOutcome::Applied;
        EXPECT_FALSE(readDeltaHeader(c.delta, &why));
        EXPECT_EQ(why, DeltaOutcome::Damaged);
    }
}

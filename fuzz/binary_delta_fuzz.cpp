// Binary deltas: the input is a delta from a fixed old file, whose recorded old size and digest
// (and, for a delta of several files, its own digest) are set to that file's so that the fuzzer
// gets past them to the blocks; anything else may lie. A delta that applies must make the bytes
// it records; applied again with every other part's old bytes zeroed, each part it still makes
// must have the same bytes. The input, taken as new bytes, must also survive a round trip
// through a delta made from the same old file.
#include "formats/BinaryDelta.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string& oldFile() {
    static const std::string old = [] {
        std::string bytes;
        std::uint32_t state = 12345;
        for (int i = 0; i < 4096; ++i) {
            state = state * 1103515245 + 12345;
            bytes.push_back(char(i % 64 < 48 ? (state >> 16) % 16 : i % 251));
        }
        return bytes;
    }();
    return old;
}

void putLittleEndian(std::string& bytes, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        bytes[at + std::size_t(i)] = char((value >> (8 * i)) & 0xFF);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvun::formats;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string& old = oldFile();

    std::string delta = input;
    if (delta.size() >= kDeltaHeaderSize) {
        putLittleEndian(delta, 72, old.size());
        const auto digest = sha256(old);
        delta.replace(88, 32, reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    if (delta.size() >= kDeltaHeaderSize + 32 && delta[64] == 2) {
        const auto own = deltaOwnDigest(delta);
        delta.replace(kDeltaHeaderSize, 32, reinterpret_cast<const char*>(own.data()), own.size());
    }
    std::string made;
    const DeltaOutcome outcome = applyBinaryDelta(old, delta, [&](std::string_view piece) {
        made.append(piece);
        return true;
    });
    if (outcome == DeltaOutcome::Applied && sha256(made) != readDeltaHeader(delta)->newSHA256)
        std::abort();
    if (const auto header = readDeltaHeader(delta); header && !header->parts.empty()) {
        std::vector<bool> known(header->parts.size());
        std::string zeroed = old;
        std::uint64_t at = 0;
        for (std::size_t k = 0; k < known.size(); ++k) {
            known[k] = k % 2 == 0;
            if (!known[k])
                zeroed.replace(at, header->parts[k].oldSize, header->parts[k].oldSize, '\0');
            at += header->parts[k].oldSize;
        }
        std::string partly;
        const DeltaOutcome partOutcome = applyBinaryDeltaParts(
            zeroed, delta,
            [&](std::string_view piece) {
                partly.append(piece);
                return true;
            },
            known);
        at = 0;
        for (std::size_t k = 0; outcome == DeltaOutcome::Applied &&
                                partOutcome == DeltaOutcome::Applied && k < known.size();
             ++k) {
            const std::uint64_t size = header->parts[k].newSize;
            if (known[k] && partly.compare(at, size, made, at, size) != 0)
                std::abort();
            at += size;
        }
    }

    if (size > 8192)
        return 0;
    DeltaBuildOptions options;
    options.blockSize = 1024; // many blocks from small inputs
    constexpr DeltaCompressor kCompressors[] = {DeltaCompressor::Zstd, DeltaCompressor::Lzma2,
                                                DeltaCompressor::Stored};
    options.compressor = kCompressors[size % 3];
    options.exactCopies = size % 4 == 0;
    if (size % 5 == 0) // a delta of two files: the old one cut in two, the input likewise
        options.parts = {{1000, input.size() / 2},
                         {old.size() - 1000, input.size() - input.size() / 2}};
    const auto fresh = makeBinaryDelta(old, input, options);
    if (!fresh)
        std::abort();
    std::string again;
    if (applyBinaryDelta(old, *fresh,
                         [&](std::string_view piece) {
                             again.append(piece);
                             return true;
                         }) != DeltaOutcome::Applied ||
        again != input)
        std::abort();
    return 0;
}

#ifdef KORVUN_FUZZ_SEEDS
// Writes the seed corpus: deltas from the old file to a few variations of it, some of them
// deltas of several files.
#include <fstream>
int main(int argc, char** argv) {
    using namespace korvun::formats;
    const std::string folder = argc > 1 ? argv[1] : ".";
    const std::string& old = oldFile();
    std::string changed = old;
    for (std::size_t at = 100; at < changed.size(); at += 97)
        changed[at] = char(changed[at] + 3);
    const std::pair<const char*, std::string> seeds[] = {
        {"same", old},
        {"changed", changed},
        {"inserted", old.substr(0, 2000) + "new bytes in the middle" + old.substr(2000)},
        {"shorter", old.substr(1000, 1500)},
        {"empty", ""},
    };
    for (const auto& [name, fresh] : seeds) {
        DeltaBuildOptions options;
        options.blockSize = 1024;
        std::ofstream(folder + "/" + name, std::ios::binary)
            << *makeBinaryDelta(old, fresh, options);
    }
    // Deltas of several files, whose part tables add up to the old file's size.
    DeltaBuildOptions parts;
    parts.blockSize = 1024;
    parts.parts = {{1000, 1000}, {0, 23}, {old.size() - 1000, changed.size() - 1000}};
    const std::string inserted =
        changed.substr(0, 1000) + "new bytes in the middle" + changed.substr(1000);
    std::ofstream(folder + "/parts", std::ios::binary) << *makeBinaryDelta(old, inserted, parts);
    parts.parts = {{old.size(), 0}};
    std::ofstream(folder + "/one-part-emptied", std::ios::binary)
        << *makeBinaryDelta(old, "", parts);
    DeltaBuildOptions zstd;
    zstd.compressor = DeltaCompressor::Zstd;
    std::ofstream(folder + "/zstd", std::ios::binary) << *makeBinaryDelta(old, changed, zstd);
}
#endif

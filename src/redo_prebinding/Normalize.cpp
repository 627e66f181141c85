#include "redo_prebinding/Normalize.h"

#include <algorithm>
#include <optional>

#include "redo_prebinding/ByteView.h"
#include "redo_prebinding/MachOFormat.h"
#include "redo_prebinding/MachOImage.h"
#include "redo_prebinding/Unprebind.h"

namespace korvun::prebinding {

using namespace macho;

namespace {

// Java class files share the fat magic; their version makes nfat_arch 45 or more.
constexpr uint32_t kMaxFatArchs = 20;

struct Slice {
    size_t index = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

uint32_t bigEndianWord(std::span<const uint8_t> bytes, size_t offset) {
    if (bytes.size() < offset + 4)
        return 0;
    return uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 |
           uint32_t{bytes[offset + 2]} << 8 | uint32_t{bytes[offset + 3]};
}

bool isFatFile(std::span<const uint8_t> head) {
    if (head.size() < kFatHeaderSize)
        return false;
    const uint32_t magic = bigEndianWord(head, 0);
    const uint32_t count = bigEndianWord(head, 4);
    if (magic == kFatMagic)
        return count > 0 && count < kMaxFatArchs;
    return magic == kFatMagic64 && count > 0;
}

Result normalizeImage(std::span<uint8_t> bytes, bool bigEndian) {
    ByteView image(bytes, bigEndian);
    ImageParse parse = parseImage(image);
    if (!parse.image)
        return {Outcome::Damaged, parse.error};
    if (!parse.image->isPrebound())
        return {Outcome::NotPrebound, {}};
    if (std::string error = checkTables(*parse.image, image); !error.empty())
        return {Outcome::Damaged, error};
    unprebindImage(*parse.image, image);
    return {Outcome::Unprebound, {}};
}

Result normalizeThin(std::vector<uint8_t>& bytes) {
    const std::optional<bool> bigEndian = thinImageIsBigEndian(bigEndianWord(bytes, 0));
    if (!bigEndian)
        return {Outcome::NotMachO, {}};
    return normalizeImage(bytes, *bigEndian);
}

std::string archLabel(size_t index) {
    return "architecture " + std::to_string(index);
}

/// Reads the architecture table; returns why it is damaged, or an empty text.
std::string readSlices(const ByteView& file, std::vector<Slice>& slices) {
    const bool is64 = file.u32(0) == kFatMagic64;
    const uint64_t count = file.u32(4);
    const uint64_t entrySize = is64 ? kFatArch64Size : kFatArchSize;
    const uint64_t tableEnd = kFatHeaderSize + count * entrySize;
    if (!file.fits(0, tableEnd))
        return "the fat header runs past the end of the file";
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = kFatHeaderSize + i * entrySize;
        Slice slice;
        slice.index = i;
        slice.offset = is64 ? file.u64(entry + 8) : file.u32(entry + 8);
        slice.size = is64 ? file.u64(entry + 16) : file.u32(entry + 12);
        if (!file.fits(slice.offset, slice.size))
            return archLabel(i) + " runs past the end of the file";
        if (slice.size != 0 && slice.offset < tableEnd)
            return archLabel(i) + " overlaps the fat header";
        slices.push_back(slice);
    }
    std::sort(slices.begin(), slices.end(),
              [](const Slice& a, const Slice& b) { return a.offset < b.offset; });
    for (size_t i = 1; i < slices.size(); ++i) {
        const Slice& previous = slices[i - 1];
        if (previous.size != 0 && slices[i].size != 0 &&
            slices[i].offset - previous.offset < previous.size)
            return archLabel(previous.index) + " and " + archLabel(slices[i].index) + " overlap";
    }
    return {};
}

Result normalizeFat(std::vector<uint8_t>& bytes) {
    const ByteView file(bytes, true);
    std::vector<Slice> slices;
    if (std::string error = readSlices(file, slices); !error.empty())
        return {Outcome::Damaged, error};
    std::sort(slices.begin(), slices.end(),
              [](const Slice& a, const Slice& b) { return a.index < b.index; });
    Outcome outcome = Outcome::NotPrebound;
    for (const Slice& slice : slices) {
        std::span<uint8_t> image = std::span(bytes).subspan(slice.offset, slice.size);
        // Archives and other members that are no Mach-O image carry no prebinding.
        const std::optional<bool> bigEndian = thinImageIsBigEndian(bigEndianWord(image, 0));
        if (!bigEndian)
            continue;
        Result result = normalizeImage(image, *bigEndian);
        if (result.outcome == Outcome::Damaged)
            return {Outcome::Damaged, archLabel(slice.index) + ": " + result.reason};
        if (result.outcome == Outcome::Unprebound)
            outcome = Outcome::Unprebound;
    }
    return {outcome, {}};
}

} // namespace

bool mayBeMachO(std::span<const uint8_t> head) {
    return isFatFile(head) || thinImageIsBigEndian(bigEndianWord(head, 0)).has_value();
}

Result normalizePrebinding(std::vector<uint8_t>& bytes) {
    if (isFatFile(bytes))
        return normalizeFat(bytes);
    return normalizeThin(bytes);
}

} // namespace korvun::prebinding

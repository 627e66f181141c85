#include "redo_prebinding/Unprebind.h"

#include <optional>
#include <unordered_map>

#include "redo_prebinding/MachOFormat.h"

namespace korvun::prebinding {

using namespace macho;

namespace {

struct Relocation {
    bool scattered = false;
    bool pcrel = false;
    bool isExtern = false;
    unsigned length = 0; // log2 of the width in bytes
    uint32_t type = 0;
    int64_t address = 0; // from the relocation base
    uint32_t symbolnum = 0;
    uint32_t value = 0; // scattered only
};

/// Decodes a relocation_info or scattered_relocation_info. The bit fields of the plain form are
/// laid out from the most significant bit in big-endian files and from the least in the others.
Relocation decodeRelocation(const ByteView& image, uint64_t offset) {
    const uint32_t first = image.u32(offset);
    const uint32_t second = image.u32(offset + 4);
    Relocation r;
    if (first & R_SCATTERED) {
        r.scattered = true;
        r.pcrel = (first >> 30) & 1;
        r.length = (first >> 28) & 3;
        r.type = (first >> 24) & 0xf;
        r.address = first & 0xffffff;
        r.value = second;
        return r;
    }
    r.address = static_cast<int32_t>(first);
    if (image.bigEndian()) {
        r.symbolnum = second >> 8;
        r.pcrel = (second >> 7) & 1;
        r.length = (second >> 5) & 3;
        r.isExtern = (second >> 4) & 1;
        r.type = second & 0xf;
    } else {
        r.symbolnum = second & 0xffffff;
        r.pcrel = (second >> 24) & 1;
        r.length = (second >> 25) & 3;
        r.isExtern = (second >> 27) & 1;
        r.type = second >> 28;
    }
    return r;
}

unsigned widthOf(const Relocation& r) {
    if (r.length == 2)
        return 4;
    if (r.length == 3)
        return 8;
    return 0;
}

/// What a local relocation says about the pointer at its address.
struct LocalRelocation {
    bool scattered = false;
    uint32_t value = 0;
};

class Unprebinder {
  public:
    Unprebinder(const MachOImage& layout, ByteView& image)
        : layout_(layout), image_(image), addressMask_(layout.is64 ? ~uint64_t{0} : 0xffffffff),
          base_(relocationBase()) {}

    void run() {
        collectLocalRelocations();
        resetSymbolPointers();
        resetJumpTables();
        undoExternalRelocations();
        resetPreboundSymbols();
        resetLoadCommands();
        removePreboundDylibCommands();
        resetFlags();
    }

  private:
    /// Relocation addresses count from the first segment, or from the first writable one in
    /// 64-bit images and in images with split segments.
    uint64_t relocationBase() const {
        if (layout_.is64 || (layout_.flags & MH_SPLIT_SEGS)) {
            for (const Segment& segment : layout_.segments) {
                if (segment.initprot & VM_PROT_WRITE)
                    return segment.vmaddr;
            }
        }
        return layout_.segments.empty() ? 0 : layout_.segments.front().vmaddr;
    }

    uint64_t addressOf(const Relocation& r) const {
        return (base_ + static_cast<uint64_t>(r.address)) & addressMask_;
    }

    /// The file offset of width bytes at a virtual address, when a segment holds them in the file
    /// past the load commands.
    std::optional<uint64_t> fileOffsetOf(uint64_t address, unsigned width) const {
        for (const Segment& segment : layout_.segments) {
            if (address < segment.vmaddr)
                continue;
            const uint64_t delta = address - segment.vmaddr;
            if (delta >= segment.filesize || width > segment.filesize - delta)
                continue;
            const uint64_t offset = segment.fileoff + delta;
            if (offset < layout_.commandsEnd || !image_.fits(offset, width))
                return std::nullopt;
            return offset;
        }
        return std::nullopt;
    }

    uint32_t preboundLazyPointerType() const {
        if (layout_.cputype == kCpuTypeI386)
            return GENERIC_RELOC_PB_LA_PTR;
        if ((layout_.cputype & ~kCpuArch64) == kCpuTypePowerPC)
            return PPC_RELOC_PB_LA_PTR;
        return kRelocVanilla;
    }

    void collectLocalRelocations() {
        if (!layout_.dysymtab)
            return;
        const DynamicSymbolTable& table = *layout_.dysymtab;
        const uint32_t lazyType = preboundLazyPointerType();
        for (uint64_t i = 0; i < table.nlocrel; ++i) {
            const Relocation r = decodeRelocation(image_, table.locreloff + i * kRelocationSize);
            if (r.pcrel || r.isExtern || widthOf(r) != layout_.pointerSize())
                continue;
            if (r.type != kRelocVanilla && !(r.scattered && r.type == lazyType))
                continue;
            LocalRelocation& entry = localRelocations_[addressOf(r)];
            if (r.scattered)
                entry = {true, r.value};
        }
    }

    uint64_t symbolOffset(uint32_t index) const {
        return layout_.symtab->symoff + uint64_t{index} * layout_.nlistSize();
    }

    std::optional<uint8_t> symbolType(uint32_t index) const {
        if (!layout_.symtab || index >= layout_.symtab->nsyms)
            return std::nullopt;
        return image_.u8(symbolOffset(index) + kNlistType);
    }

    bool isUndefinedSymbol(uint32_t index) const {
        const std::optional<uint8_t> type = symbolType(index);
        if (!type || (*type & N_STAB))
            return false;
        const uint8_t kind = *type & N_TYPE;
        return kind == N_UNDF || kind == N_PBUD;
    }

    bool isPreboundSymbol(uint32_t index) const {
        const std::optional<uint8_t> type = symbolType(index);
        return type && !(*type & N_STAB) && (*type & N_TYPE) == N_PBUD;
    }

    /// The value a symbol pointer has before dyld binds it, or nothing to keep it as it is.
    std::optional<uint64_t> unboundPointerValue(bool lazy, uint64_t address,
                                                uint32_t indirect) const {
        if (indirect & (INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS))
            return std::nullopt;
        if (auto found = localRelocations_.find(address); found != localRelocations_.end()) {
            if (found->second.scattered)
                return found->second.value;
            return std::nullopt;
        }
        if (lazy || !isUndefinedSymbol(indirect))
            return std::nullopt;
        return 0;
    }

    uint32_t indirectEntry(const Section& section, uint64_t index) const {
        return image_.u32(layout_.dysymtab->indirectsymoff +
                          (uint64_t{section.reserved1} + index) * kIndirectEntrySize);
    }

    void resetSymbolPointers() {
        if (!layout_.dysymtab)
            return;
        const unsigned width = layout_.pointerSize();
        for (const Section& section : layout_.sections) {
            if (!layout_.isSymbolPointers(section) || !section.occupiesFile())
                continue;
            const bool lazy = layout_.isLazySymbolPointers(section);
            const uint64_t count = layout_.indirectEntries(section);
            for (uint64_t i = 0; i < count; ++i) {
                const uint32_t indirect = indirectEntry(section, i);
                const uint64_t address = (section.addr + i * width) & addressMask_;
                if (auto value = unboundPointerValue(lazy, address, indirect))
                    image_.write(section.offset + i * width, width, *value);
            }
        }
    }

    /// Every entry that dyld binds goes back to five hlt instructions.
    void resetJumpTables() {
        if (!layout_.dysymtab)
            return;
        for (const Section& section : layout_.sections) {
            if (!layout_.isJumpTable(section) || !section.occupiesFile())
                continue;
            const uint64_t count = layout_.indirectEntries(section);
            for (uint64_t i = 0; i < count; ++i) {
                if (indirectEntry(section, i) & (INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS))
                    continue;
                for (uint64_t b = 0; b < kJumpTableEntrySize; ++b)
                    image_.put8(section.offset + i * kJumpTableEntrySize + b, kHlt);
            }
        }
    }

    /// Data bound by external relocations holds the symbol's prebound address plus the addend.
    void undoExternalRelocations() {
        if (!layout_.dysymtab || !layout_.symtab)
            return;
        const DynamicSymbolTable& table = *layout_.dysymtab;
        for (uint64_t i = 0; i < table.nextrel; ++i) {
            const Relocation r = decodeRelocation(image_, table.extreloff + i * kRelocationSize);
            const unsigned width = widthOf(r);
            if (r.scattered || !r.isExtern || r.pcrel || r.type != kRelocVanilla || width == 0)
                continue;
            if (!isPreboundSymbol(r.symbolnum))
                continue;
            const uint64_t symbolValue =
                image_.read(symbolOffset(r.symbolnum) + kNlistValue, layout_.pointerSize());
            const std::optional<uint64_t> offset = fileOffsetOf(addressOf(r), width);
            if (!offset)
                continue;
            image_.write(*offset, width, image_.read(*offset, width) - symbolValue);
        }
    }

    void resetPreboundSymbols() {
        if (!layout_.symtab)
            return;
        for (uint32_t i = 0; i < layout_.symtab->nsyms; ++i) {
            if (!isPreboundSymbol(i))
                continue;
            const uint64_t symbol = symbolOffset(i);
            const uint8_t type = image_.u8(symbol + kNlistType);
            image_.put8(symbol + kNlistType, static_cast<uint8_t>((type & ~N_TYPE) | N_UNDF));
            image_.write(symbol + kNlistValue, layout_.pointerSize(), 0);
        }
    }

    void resetLoadCommands() {
        for (const LoadCommand& command : layout_.commands) {
            switch (command.cmd) {
            case LC_LOAD_DYLIB:
            case LC_LOAD_WEAK_DYLIB:
            case LC_REEXPORT_DYLIB:
            case LC_LAZY_LOAD_DYLIB:
            case LC_LOAD_UPWARD_DYLIB:
                image_.put32(command.offset + kDylibTimestamp, 0);
                break;
            case LC_PREBIND_CKSUM:
                image_.put32(command.offset + kPrebindCksum, 0);
                break;
            default:
                break;
            }
        }
    }

    /// Commands are self-relative, so the ones kept can move up; the order of the dylib
    /// commands, which library ordinals and two-level hints refer to, does not change.
    void removePreboundDylibCommands() {
        uint64_t destination = layout_.headerSize;
        uint64_t end = layout_.headerSize;
        uint32_t kept = 0;
        for (const LoadCommand& command : layout_.commands) {
            end = command.offset + command.size;
            if (command.cmd == LC_PREBOUND_DYLIB)
                continue;
            image_.move(destination, command.offset, command.size);
            destination += command.size;
            ++kept;
        }
        const uint64_t removed = end - destination;
        if (removed == 0)
            return;
        image_.zero(destination, removed);
        image_.put32(kHeaderNcmds, kept);
        image_.put32(kHeaderSizeofcmds,
                     image_.u32(kHeaderSizeofcmds) - static_cast<uint32_t>(removed));
    }

    void resetFlags() {
        const uint32_t flags = (layout_.flags & ~(MH_PREBOUND | MH_ALLMODSBOUND)) | MH_PREBINDABLE;
        image_.put32(kHeaderFlags, flags);
    }

    const MachOImage& layout_;
    ByteView& image_;
    const uint64_t addressMask_;
    const uint64_t base_;
    std::unordered_map<uint64_t, LocalRelocation> localRelocations_;
};

} // namespace

void unprebindImage(const MachOImage& layout, ByteView& image) {
    Unprebinder(layout, image).run();
}

} // namespace korvun::prebinding

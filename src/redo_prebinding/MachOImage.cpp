#include "redo_prebinding/MachOImage.h"

#include "redo_prebinding/MachOFormat.h"

namespace korvun::prebinding {

using namespace macho;

namespace {

std::string commandLabel(size_t index) {
    return "load command " + std::to_string(index);
}

std::string fixedName(const ByteView& image, uint64_t offset) {
    std::string name;
    for (uint64_t i = 0; i < 16; ++i) {
        char c = static_cast<char>(image.u8(offset + i));
        if (c == '\0')
            break;
        name += c;
    }
    return name;
}

/// Reads an LC_SEGMENT(_64) and its sections; returns why it is damaged, or an empty text.
std::string readSegment(const ByteView& image, const LoadCommand& command, size_t index,
                        MachOImage& layout) {
    const bool is64 = command.cmd == LC_SEGMENT_64;
    const uint64_t commandSize = is64 ? kSegmentCommandSize64 : kSegmentCommandSize32;
    const uint64_t sectionSize = is64 ? kSectionSize64 : kSectionSize32;
    const unsigned width = is64 ? 8 : 4;
    if (command.size < commandSize)
        return commandLabel(index) + " (segment) is too small";
    const uint64_t at = command.offset;
    Segment segment;
    segment.name = fixedName(image, at + 8);
    segment.vmaddr = image.read(at + 24, width);
    segment.vmsize = image.read(at + 24 + width, width);
    segment.fileoff = image.read(at + 24 + 2 * width, width);
    segment.filesize = image.read(at + 24 + 3 * width, width);
    segment.initprot = image.u32(at + 24 + 4 * width + 4);
    const uint32_t nsects = image.u32(at + 24 + 4 * width + 8);
    if (nsects > (command.size - commandSize) / sectionSize)
        return commandLabel(index) + " (segment) declares " + std::to_string(nsects) +
               " sections that run past its end";
    layout.segments.push_back(segment);

    for (uint32_t i = 0; i < nsects; ++i) {
        const uint64_t s = at + commandSize + i * sectionSize;
        Section section;
        section.name = fixedName(image, s + 16) + "," + fixedName(image, s);
        section.addr = image.read(s + 32, width);
        section.size = image.read(s + 32 + width, width);
        const uint64_t rest = s + 32 + 2 * width;
        section.offset = image.u32(rest);
        section.flags = image.u32(rest + 16);
        section.reserved1 = image.u32(rest + 20);
        section.reserved2 = image.u32(rest + 24);
        layout.sections.push_back(section);
    }
    return {};
}

/// The minimum size of the commands the normalizer reads, 0 for the others.
uint64_t requiredSize(uint32_t cmd) {
    switch (cmd) {
    case LC_SYMTAB:
        return kSymtabCommandSize;
    case LC_DYSYMTAB:
        return kDysymtabCommandSize;
    case LC_LOAD_DYLIB:
    case LC_LOAD_WEAK_DYLIB:
    case LC_REEXPORT_DYLIB:
    case LC_LAZY_LOAD_DYLIB:
    case LC_LOAD_UPWARD_DYLIB:
        return kDylibCommandSize;
    case LC_PREBIND_CKSUM:
        return kPrebindCksumCommandSize;
    case LC_TWOLEVEL_HINTS:
        return kTwolevelHintsCommandSize;
    default:
        return 0;
    }
}

std::string readCommand(const ByteView& image, const LoadCommand& command, size_t index,
                        MachOImage& layout) {
    if (command.size < requiredSize(command.cmd))
        return commandLabel(index) + " is too small for its kind";
    const uint64_t at = command.offset;
    switch (command.cmd) {
    case LC_SEGMENT:
    case LC_SEGMENT_64:
        return readSegment(image, command, index, layout);
    case LC_SYMTAB:
        if (layout.symtab)
            return "the file has more than one symbol table";
        layout.symtab = SymbolTable{image.u32(at + 8), image.u32(at + 12)};
        return {};
    case LC_DYSYMTAB: {
        if (layout.dysymtab)
            return "the file has more than one dynamic symbol table";
        DynamicSymbolTable table;
        table.indirectsymoff = image.u32(at + 56);
        table.nindirectsyms = image.u32(at + 60);
        table.extreloff = image.u32(at + 64);
        table.nextrel = image.u32(at + 68);
        table.locreloff = image.u32(at + 72);
        table.nlocrel = image.u32(at + 76);
        layout.dysymtab = table;
        return {};
    }
    default:
        return {};
    }
}

/// Checks that count entries of entrySize bytes from offset lie in the image past its load
/// commands (an empty table always passes).
std::string checkTable(const MachOImage& layout, const ByteView& image, const char* what,
                       uint64_t offset, uint64_t count, uint64_t entrySize) {
    if (count == 0)
        return {};
    if (!image.fits(offset, count * entrySize))
        return std::string("the ") + what + " runs past the end of the file";
    if (offset < layout.commandsEnd)
        return std::string("the ") + what + " overlaps the load commands";
    return {};
}

std::string checkSection(const MachOImage& layout, const ByteView& image, const Section& section) {
    const uint64_t entries = layout.indirectEntries(section);
    if (!section.occupiesFile()) {
        if (entries != 0)
            return "section " + section.name + " has no contents in the file";
        return {};
    }
    if (!image.fits(section.offset, section.size))
        return "section " + section.name + " runs past the end of the file";
    if (section.offset < layout.commandsEnd)
        return "section " + section.name + " overlaps the load commands";
    if (entries == 0)
        return {};
    if (!layout.dysymtab)
        return "section " + section.name + " has no indirect symbol table";
    if (section.reserved1 > layout.dysymtab->nindirectsyms ||
        entries > layout.dysymtab->nindirectsyms - section.reserved1)
        return "section " + section.name + " runs past the indirect symbol table";
    return {};
}

} // namespace

uint32_t Section::type() const {
    return flags & SECTION_TYPE;
}

bool Section::occupiesFile() const {
    const uint32_t kind = type();
    const bool zerofill =
        kind == S_ZEROFILL || kind == S_GB_ZEROFILL || kind == S_THREAD_LOCAL_ZEROFILL;
    return !zerofill && offset != 0;
}

bool MachOImage::isSymbolPointers(const Section& section) const {
    return section.type() == S_NON_LAZY_SYMBOL_POINTERS || isLazySymbolPointers(section);
}

bool MachOImage::isLazySymbolPointers(const Section& section) const {
    return section.type() == S_LAZY_SYMBOL_POINTERS ||
           section.type() == S_LAZY_DYLIB_SYMBOL_POINTERS;
}

bool MachOImage::isJumpTable(const Section& section) const {
    return cputype == kCpuTypeI386 && section.type() == S_SYMBOL_STUBS &&
           (section.flags & S_ATTR_SELF_MODIFYING_CODE) && section.reserved2 == kJumpTableEntrySize;
}

uint64_t MachOImage::indirectEntries(const Section& section) const {
    if (isSymbolPointers(section))
        return section.size / pointerSize();
    if (isJumpTable(section))
        return section.size / kJumpTableEntrySize;
    return 0;
}

uint64_t MachOImage::nlistSize() const {
    return is64 ? kNlistSize64 : kNlistSize32;
}

bool MachOImage::isPrebound() const {
    return (flags & MH_PREBOUND) != 0;
}

std::optional<bool> thinImageIsBigEndian(uint32_t magic) {
    if (magic == kMagic32 || magic == kMagic64)
        return true;
    if (magic == kCigam32 || magic == kCigam64)
        return false;
    return std::nullopt;
}

ImageParse parseImage(const ByteView& image) {
    MachOImage layout;
    const uint32_t magic = image.u32(0);
    layout.is64 = magic == kMagic64;
    layout.headerSize = layout.is64 ? kHeaderSize64 : kHeaderSize32;
    if (!image.fits(0, layout.headerSize))
        return {std::nullopt, "the Mach-O header runs past the end of the file"};
    layout.cputype = image.u32(kHeaderCputype);
    layout.flags = image.u32(kHeaderFlags);
    const uint32_t ncmds = image.u32(kHeaderNcmds);
    const uint32_t sizeofcmds = image.u32(kHeaderSizeofcmds);
    layout.commandsEnd = layout.headerSize + sizeofcmds;
    if (!image.fits(0, layout.commandsEnd))
        return {std::nullopt, "the load commands run past the end of the file"};

    uint64_t offset = layout.headerSize;
    for (uint32_t i = 0; i < ncmds; ++i) {
        if (layout.commandsEnd - offset < kLoadCommandHeaderSize)
            return {std::nullopt, commandLabel(i) + " runs past the end of the load commands"};
        LoadCommand command{image.u32(offset), offset, image.u32(offset + 4)};
        if (command.size < kLoadCommandHeaderSize || command.size % 4 != 0)
            return {std::nullopt,
                    commandLabel(i) + " has an invalid size " + std::to_string(command.size)};
        if (command.size > layout.commandsEnd - offset)
            return {std::nullopt, commandLabel(i) + " runs past the end of the load commands"};
        if (std::string error = readCommand(image, command, i, layout); !error.empty())
            return {std::nullopt, error};
        layout.commands.push_back(command);
        offset += command.size;
    }
    return {std::move(layout), {}};
}

std::string checkTables(const MachOImage& layout, const ByteView& image) {
    for (const Segment& segment : layout.segments) {
        if (!image.fits(segment.fileoff, segment.filesize))
            return "segment " + segment.name + " runs past the end of the file";
    }
    for (const Section& section : layout.sections) {
        if (std::string error = checkSection(layout, image, section); !error.empty())
            return error;
    }
    if (layout.symtab) {
        if (std::string error = checkTable(layout, image, "symbol table", layout.symtab->symoff,
                                           layout.symtab->nsyms, layout.nlistSize());
            !error.empty())
            return error;
    }
    if (layout.dysymtab) {
        const DynamicSymbolTable& table = *layout.dysymtab;
        for (std::string error :
             {checkTable(layout, image, "indirect symbol table", table.indirectsymoff,
                         table.nindirectsyms, kIndirectEntrySize),
              checkTable(layout, image, "external relocation table", table.extreloff, table.nextrel,
                         kRelocationSize),
              checkTable(layout, image, "local relocation table", table.locreloff, table.nlocrel,
                         kRelocationSize)}) {
            if (!error.empty())
                return error;
        }
    }
    return {};
}

} // namespace korvun::prebinding

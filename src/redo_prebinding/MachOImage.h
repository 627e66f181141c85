#pragma once
// The layout of one thin Mach-O image, read from its header and load commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "redo_prebinding/ByteView.h"

namespace korvun::prebinding {

struct LoadCommand {
    uint32_t cmd = 0;
    uint64_t offset = 0; // from the start of the image
    uint32_t size = 0;
};

struct Segment {
    std::string name;
    uint64_t vmaddr = 0;
    uint64_t vmsize = 0;
    uint64_t fileoff = 0;
    uint64_t filesize = 0;
    uint32_t initprot = 0;
};

struct Section {
    std::string name; // "segment,section"
    uint64_t addr = 0;
    uint64_t size = 0;
    uint32_t offset = 0;
    uint32_t flags = 0;
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    uint32_t type() const;
    bool occupiesFile() const;
};

struct SymbolTable {
    uint32_t symoff = 0;
    uint32_t nsyms = 0;
};

struct DynamicSymbolTable {
    uint32_t indirectsymoff = 0;
    uint32_t nindirectsyms = 0;
    uint32_t extreloff = 0;
    uint32_t nextrel = 0;
    uint32_t locreloff = 0;
    uint32_t nlocrel = 0;
};

struct MachOImage {
    bool is64 = false;
    uint32_t cputype = 0;
    uint32_t flags = 0;
    uint64_t headerSize = 0;
    uint64_t commandsEnd = 0; // header size plus sizeofcmds
    std::vector<LoadCommand> commands;
    std::vector<Segment> segments;
    std::vector<Section> sections;
    std::optional<SymbolTable> symtab;
    std::optional<DynamicSymbolTable> dysymtab;

    unsigned pointerSize() const { return is64 ? 8 : 4; }
    bool isSymbolPointers(const Section& section) const;
    bool isLazySymbolPointers(const Section& section) const;
    /// An i386 __IMPORT,__jump_table, whose entries dyld rewrites into jumps.
    bool isJumpTable(const Section& section) const;
    /// How many indirect symbol table entries a section of pointers or jumps uses, else 0.
    uint64_t indirectEntries(const Section& section) const;
    uint64_t nlistSize() const;
    bool isPrebound() const;
};

/// The byte order of a thin Mach-O image from its first four bytes read big-endian, if it is one.
std::optional<bool> thinImageIsBigEndian(uint32_t magic);

struct ImageParse {
    std::optional<MachOImage> image;
    std::string error; // why the image is damaged, when image is empty
};

/// Reads the header and every load command of the image that fills the view. A header or a load
/// command running past the image or past sizeofcmds, or a command too small for what it
/// declares, makes the image damaged.
ImageParse parseImage(const ByteView& image);

/// Checks that every table the normalizer reads or writes lies inside the image and that no
/// section it rewrites overlaps the load commands; returns why not, or an empty text.
std::string checkTables(const MachOImage& layout, const ByteView& image);

} // namespace korvun::prebinding

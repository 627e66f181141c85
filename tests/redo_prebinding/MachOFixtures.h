#pragma once
// Minimal Mach-O executables written byte by byte for the normalizer's tests: one image with a
// __PAGEZERO, __TEXT, __DATA and __LINKEDIT segment, symbol pointers of both kinds, a pointer
// bound through an external relocation, two dylibs, two-level hints and a prebind checksum. The
// prebound variant carries the values a prebinding against `Libraries` writes; the unbound
// variant is the same image as the linker leaves it, with the timestamps and checksum zeroed.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvun::prebinding::fixtures {

struct Arch {
    bool is64;
    bool bigEndian;
    uint32_t cputype;
    uint32_t cpusubtype;
};

inline constexpr Arch kPowerPC{false, true, 18, 0};
inline constexpr Arch kX86_64{true, false, 0x01000007, 3};
inline constexpr Arch kI386{false, false, 7, 3};

/// What a prebinding takes from the libraries it binds against.
struct Libraries {
    uint32_t timestamp;
    uint32_t cksum;
    uint64_t foo;
    uint64_t bar;
    uint64_t baz;
};

inline constexpr Libraries kLibrariesV1{0x40000000, 0x1234abcd, 0x90001000, 0x90002000, 0x90003000};
inline constexpr Libraries kLibrariesV2{0x41234567, 0x9876fedc, 0x9a001230, 0x9a0054a0, 0x9a0077f0};

enum class Variant { Prebound, Unbound };

// Where the parts of the image lie (file offsets and addresses).
inline constexpr uint64_t kCommandsArea = 0x400; // the load commands end before it
inline constexpr uint64_t kTextOffset = 0x400;
inline constexpr uint64_t kTextAddress = 0x1400;
inline constexpr uint64_t kStubHelper = 0x1410;
inline constexpr uint64_t kDataOffset = 0x1000;
inline constexpr uint64_t kDataAddress = 0x2000;
inline constexpr uint64_t kLinkeditOffset = 0x2000;

class Writer {
  public:
    explicit Writer(bool bigEndian) : bigEndian_(bigEndian) {}
    std::vector<uint8_t>& bytes() { return bytes_; }
    uint64_t size() const { return bytes_.size(); }

    void put(uint64_t offset, unsigned width, uint64_t value) {
        if (bytes_.size() < offset + width)
            bytes_.resize(offset + width, 0);
        for (unsigned i = 0; i < width; ++i) {
            const unsigned index = bigEndian_ ? width - 1 - i : i;
            bytes_[offset + index] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    void append(unsigned width, uint64_t value) { put(bytes_.size(), width, value); }
    void appendText(const std::string& text, size_t length) {
        for (size_t i = 0; i < length; ++i)
            bytes_.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
    void padTo(uint64_t size) {
        if (bytes_.size() < size)
            bytes_.resize(size, 0);
    }
    void alignTo(uint64_t alignment) { padTo((size() + alignment - 1) / alignment * alignment); }

  private:
    bool bigEndian_;
    std::vector<uint8_t> bytes_;
};

struct SectionSpec {
    std::string segment;
    std::string name;
    uint64_t addr;
    uint64_t size;
    uint32_t offset;
    uint32_t flags;
    uint32_t reserved1;
    uint32_t reserved2 = 0;
};

class ImageBuilder {
  public:
    ImageBuilder(Arch arch, Variant variant, Libraries libraries)
        : arch_(arch), prebound_(variant == Variant::Prebound),
          libs_(prebound_ ? libraries : Libraries{}), ptr_(arch.is64 ? 8 : 4),
          out_(arch.bigEndian) {}

    std::vector<uint8_t> build() {
        writeContents();
        writeLinkedit();
        writeHeaderAndCommands();
        return std::move(out_.bytes());
    }

    // Addresses of the pointers.
    uint64_t nonLazy(unsigned i) const { return kDataAddress + i * ptr_; }
    uint64_t lazy(unsigned i) const { return kDataAddress + (3 + i) * ptr_; }
    uint64_t data(unsigned i) const { return kDataAddress + (5 + i) * ptr_; }
    uint64_t jumpTable(unsigned i) const { return kDataAddress + 7 * ptr_ + 5 * i; }

  private:
    uint64_t fileOf(uint64_t address) const { return address - kDataAddress + kDataOffset; }

    /// Relocation addresses count from the first segment (__PAGEZERO, at 0) in 32-bit images
    /// and from the first writable one in 64-bit images.
    uint64_t relocationAddress(uint64_t address) const {
        return arch_.is64 ? address - kDataAddress : address;
    }

    bool hasJumpTable() const { return arch_.cputype == kI386.cputype; }

    /// The i386 self-modifying jump table: five hlt instructions until bound, then a jmp.
    void putJumpTableEntry(unsigned i, uint64_t target) {
        const uint64_t at = fileOf(jumpTable(i));
        if (!prebound_) {
            for (unsigned b = 0; b < 5; ++b)
                out_.put(at + b, 1, 0xf4);
            return;
        }
        out_.put(at, 1, 0xe9);
        out_.put(at + 1, 4, target - (jumpTable(i) + 5));
    }

    void writeContents() {
        out_.padTo(kTextOffset);
        for (unsigned i = 0; i < 8; ++i)
            out_.append(4, 0x60000000 + i); // some instructions
        out_.padTo(kDataOffset);
        // Non-lazy pointers: _foo (undefined), a local one, _defined (defined here).
        out_.put(fileOf(nonLazy(0)), ptr_, libs_.foo);
        out_.put(fileOf(nonLazy(1)), ptr_, data(1));
        out_.put(fileOf(nonLazy(2)), ptr_, kTextAddress);
        // Lazy pointers: _bar, _baz. Only 32-bit images can say their unbound value (a scattered
        // relocation); 64-bit ones keep theirs.
        if (arch_.is64) {
            out_.put(fileOf(lazy(0)), ptr_, kStubHelper);
            out_.put(fileOf(lazy(1)), ptr_, kStubHelper + 8);
        } else {
            out_.put(fileOf(lazy(0)), ptr_, prebound_ ? libs_.bar : kStubHelper);
            out_.put(fileOf(lazy(1)), ptr_, prebound_ ? libs_.baz : kStubHelper);
        }
        // Data: &_foo + 8 through an external relocation, and a local pointer.
        out_.put(fileOf(data(0)), ptr_, libs_.foo + 8);
        out_.put(fileOf(data(1)), ptr_, kTextAddress + 4);
        if (hasJumpTable()) {
            putJumpTableEntry(0, libs_.bar);
            putJumpTableEntry(1, libs_.baz);
        }
        out_.padTo(kLinkeditOffset);
    }

    void appendSymbol(uint32_t strx, uint8_t type, uint8_t sect, uint16_t desc, uint64_t value) {
        out_.append(4, strx);
        out_.append(1, type);
        out_.append(1, sect);
        out_.append(2, desc);
        out_.append(ptr_, value);
    }

    void appendPlainRelocation(uint64_t address, uint32_t symbolnum, bool isExtern) {
        const uint32_t length = arch_.is64 ? 3 : 2;
        out_.append(4, relocationAddress(address));
        if (arch_.bigEndian)
            out_.append(4, symbolnum << 8 | length << 5 | uint32_t{isExtern} << 4);
        else
            out_.append(4, symbolnum | length << 25 | uint32_t{isExtern} << 27);
    }

    void appendScatteredRelocation(uint64_t address, uint32_t type, uint32_t value) {
        out_.append(4, 0x80000000 | 2u << 28 | type << 24 | relocationAddress(address));
        out_.append(4, value);
    }

    void writeLinkedit() {
        symoff_ = out_.size();
        const uint8_t undefined = prebound_ ? 0x0d : 0x01; // N_PBUD|N_EXT or N_UNDF|N_EXT
        appendSymbol(2, 0x0e, 1, 0, kStubHelper);          // dyld_stub_binding_helper
        appendSymbol(27, 0x0f, 1, 0, kTextAddress);        // _defined
        appendSymbol(36, undefined, 0, 0x0100, libs_.foo); // _foo
        appendSymbol(41, undefined, 0, 0x0200, libs_.bar); // _bar
        appendSymbol(46, undefined, 0, 0x0200, libs_.baz); // _baz

        indirectoff_ = out_.size();
        for (uint32_t entry : {2u, 0x80000000u, 1u, 3u, 4u})
            out_.append(4, entry);
        if (hasJumpTable()) {
            out_.append(4, 3);
            out_.append(4, 4);
        }
        nindirect_ = (out_.size() - indirectoff_) / 4;

        extreloff_ = out_.size();
        appendPlainRelocation(data(0), 2, true);

        locreloff_ = out_.size();
        if (arch_.is64) {
            appendPlainRelocation(lazy(0), 1, false);
        } else {
            // GENERIC_RELOC_PB_LA_PTR or PPC_RELOC_PB_LA_PTR
            const uint32_t type = arch_.cputype == kI386.cputype ? 3 : 9;
            appendScatteredRelocation(lazy(0), type, kStubHelper);
            appendScatteredRelocation(lazy(1), type, kStubHelper);
        }
        appendPlainRelocation(nonLazy(1), 4, false);
        appendPlainRelocation(data(1), 1, false);
        nlocrel_ = (out_.size() - locreloff_) / 8;

        hintsoff_ = out_.size();
        for (uint32_t hint : {0x00000004u, 0x00000011u, 0x00000012u})
            out_.append(4, hint);

        stroff_ = out_.size();
        const std::string strings =
            std::string(" \0dyld_stub_binding_helper\0_defined\0_foo\0_bar\0_baz\0", 51);
        out_.appendText(strings, strings.size());
        out_.alignTo(8);
        strsize_ = out_.size() - stroff_;
    }

    void appendSegment(Writer& c, const std::string& name, uint64_t vmaddr, uint64_t vmsize,
                       uint64_t fileoff, uint64_t filesize, uint32_t prot,
                       const std::vector<SectionSpec>& sections) {
        const uint64_t sectionSize = arch_.is64 ? 80 : 68;
        c.append(4, arch_.is64 ? 0x19 : 0x1);
        c.append(4, (arch_.is64 ? 72 : 56) + sections.size() * sectionSize);
        c.appendText(name, 16);
        for (uint64_t value : {vmaddr, vmsize, fileoff, filesize})
            c.append(ptr_, value);
        for (uint64_t value : {uint64_t{prot}, uint64_t{prot}, uint64_t{sections.size()}, 0ul})
            c.append(4, value);
        for (const SectionSpec& s : sections) {
            c.appendText(s.name, 16);
            c.appendText(s.segment, 16);
            c.append(ptr_, s.addr);
            c.append(ptr_, s.size);
            for (uint32_t value : {s.offset, 2u, 0u, 0u, s.flags, s.reserved1, s.reserved2})
                c.append(4, value);
            if (arch_.is64)
                c.append(4, 0);
        }
    }

    void appendDylib(Writer& c, uint32_t cmd, const std::string& name, uint32_t timestamp) {
        const uint64_t start = c.size();
        c.append(4, cmd);
        c.append(4, 0); // size, below
        for (uint32_t value : {24u, timestamp, 0x10000u, 0x10000u})
            c.append(4, value);
        c.appendText(name, name.size() + 1);
        c.alignTo(ptr_);
        c.put(start + 4, 4, c.size() - start);
    }

    void appendPreboundDylib(Writer& c, const std::string& name, uint32_t modules) {
        const uint64_t start = c.size();
        c.append(4, 0x10);
        c.append(4, 0); // size, below
        const uint32_t vectorOffset = 20 + static_cast<uint32_t>(name.size()) + 1;
        for (uint32_t value : {20u, modules, vectorOffset})
            c.append(4, value);
        c.appendText(name, name.size() + 1);
        c.append(1, 0xff); // every module bound
        c.alignTo(ptr_);
        c.put(start + 4, 4, c.size() - start);
    }

    void writeHeaderAndCommands() {
        const uint64_t header = arch_.is64 ? 32 : 28;
        Writer c(arch_.bigEndian);
        c.padTo(header);
        uint32_t ncmds = 0;
        appendSegment(c, "__PAGEZERO", 0, 0x1000, 0, 0, 0, {});
        appendSegment(c, "__TEXT", 0x1000, 0x1000, 0, 0x1000, 5,
                      {{"__TEXT", "__text", kTextAddress, 0x20, kTextOffset, 0x80000400, 0}});
        std::vector<SectionSpec> dataSections = {
            {"__DATA", "__nl_symbol_ptr", nonLazy(0), 3 * ptr_,
             static_cast<uint32_t>(fileOf(nonLazy(0))), 0x6, 0},
            {"__DATA", "__la_symbol_ptr", lazy(0), 2 * ptr_, static_cast<uint32_t>(fileOf(lazy(0))),
             0x7, 3},
            {"__DATA", "__data", data(0), 2 * ptr_, static_cast<uint32_t>(fileOf(data(0))), 0, 0}};
        if (hasJumpTable())
            dataSections.push_back({"__IMPORT", "__jump_table", jumpTable(0), 10,
                                    static_cast<uint32_t>(fileOf(jumpTable(0))), 0x84000408, 5, 5});
        appendSegment(c, "__DATA", kDataAddress, 0x1000, kDataOffset, 0x1000, 3, dataSections);
        appendSegment(c, "__LINKEDIT", 0x3000, 0x1000, kLinkeditOffset,
                      out_.size() - kLinkeditOffset, 1, {});
        ncmds += 4;
        appendDylib(c, 0xc, "/usr/lib/libSystem.B.dylib", libs_.timestamp);
        ++ncmds;
        if (prebound_) {
            appendPreboundDylib(c, "/usr/lib/libSystem.B.dylib", 3);
            ++ncmds;
        }
        appendDylib(c, 0x80000018, "/usr/lib/libfoo.dylib", prebound_ ? libs_.timestamp + 1 : 0);
        ++ncmds;
        for (uint64_t value : {0x2ul, 24ul, symoff_, 5ul, stroff_, strsize_})
            c.append(4, value);
        c.append(4, 0xb);
        c.append(4, 80);
        for (uint64_t value : {0ul, 1ul, 1ul, 1ul, 2ul, 3ul, 0ul, 0ul, 0ul, 0ul, 0ul, 0ul,
                               indirectoff_, nindirect_, extreloff_, 1ul, locreloff_, nlocrel_})
            c.append(4, value);
        for (uint64_t value : {0x16ul, 16ul, hintsoff_, 3ul})
            c.append(4, value);
        for (uint64_t value : {0x17ul, arch_.is64 ? 16ul : 12ul, uint64_t{libs_.cksum}})
            c.append(4, value);
        c.alignTo(ptr_);
        ncmds += 4;
        if (prebound_) {
            appendPreboundDylib(c, "/usr/lib/libfoo.dylib", 1);
            ++ncmds;
        }

        const uint32_t flags = prebound_ ? 0x1095 : 0x885; // DYLDLINK|TWOLEVEL|NOUNDEFS + ...
        c.put(0, 4, arch_.is64 ? 0xfeedfacf : 0xfeedface);
        std::vector<uint64_t> fields = {arch_.cputype, arch_.cpusubtype,  2,
                                        ncmds,         c.size() - header, flags};
        for (size_t i = 0; i < fields.size(); ++i)
            c.put(4 + 4 * i, 4, fields[i]);
        if (c.size() > kCommandsArea)
            throw std::logic_error("the fixture's load commands outgrew their area");
        std::copy(c.bytes().begin(), c.bytes().end(), out_.bytes().begin());
    }

    Arch arch_;
    bool prebound_;
    Libraries libs_;
    unsigned ptr_;
    Writer out_;
    uint64_t symoff_ = 0, indirectoff_ = 0, nindirect_ = 0, extreloff_ = 0, locreloff_ = 0;
    uint64_t nlocrel_ = 0;
    uint64_t hintsoff_ = 0, stroff_ = 0, strsize_ = 0;
};

inline std::vector<uint8_t> buildImage(Arch arch, Variant variant,
                                       Libraries libraries = kLibrariesV1) {
    return ImageBuilder(arch, variant, libraries).build();
}

/// A fat file holding the images, each at a 4096-byte boundary.
inline std::vector<uint8_t>
buildFat(const std::vector<std::pair<Arch, std::vector<uint8_t>>>& arches) {
    Writer out(true);
    out.append(4, 0xcafebabe);
    out.append(4, arches.size());
    uint64_t offset = 0x1000;
    for (const auto& [arch, image] : arches) {
        for (uint64_t value : {uint64_t{arch.cputype}, uint64_t{arch.cpusubtype}, offset,
                               uint64_t{image.size()}, 12ul})
            out.append(4, value);
        offset = (offset + image.size() + 0xfff) / 0x1000 * 0x1000;
    }
    for (const auto& [arch, image] : arches) {
        out.alignTo(0x1000);
        out.bytes().insert(out.bytes().end(), image.begin(), image.end());
    }
    return std::move(out.bytes());
}

inline std::vector<uint8_t> buildFat(Variant variant, Libraries libraries = kLibrariesV1) {
    return buildFat({{kPowerPC, buildImage(kPowerPC, variant, libraries)},
                     {kX86_64, buildImage(kX86_64, variant, libraries)}});
}

} // namespace korvun::prebinding::fixtures

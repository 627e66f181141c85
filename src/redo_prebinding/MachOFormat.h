#pragma once
// The Mach-O and fat-file constants the normalizer reads and writes (mach-o/loader.h, nlist.h,
// reloc.h, fat.h), with the sizes of the structures it walks.
#include <cstdint>

namespace korvun::prebinding::macho {

// Magic numbers as read big-endian from the first four bytes.
inline constexpr uint32_t kMagic32 = 0xfeedface;
inline constexpr uint32_t kMagic64 = 0xfeedfacf;
inline constexpr uint32_t kCigam32 = 0xcefaedfe;
inline constexpr uint32_t kCigam64 = 0xcffaedfe;
inline constexpr uint32_t kFatMagic = 0xcafebabe;
inline constexpr uint32_t kFatMagic64 = 0xcafebabf;

inline constexpr uint64_t kHeaderSize32 = 28;
inline constexpr uint64_t kHeaderSize64 = 32;
inline constexpr uint64_t kFatHeaderSize = 8;
inline constexpr uint64_t kFatArchSize = 20;
inline constexpr uint64_t kFatArch64Size = 32;

// Offsets inside mach_header(_64).
inline constexpr uint64_t kHeaderCputype = 4;
inline constexpr uint64_t kHeaderNcmds = 16;
inline constexpr uint64_t kHeaderSizeofcmds = 20;
inline constexpr uint64_t kHeaderFlags = 24;

inline constexpr uint32_t kCpuTypeI386 = 7;
inline constexpr uint32_t kCpuTypePowerPC = 18;
inline constexpr uint32_t kCpuArch64 = 0x01000000;

// Header flags.
inline constexpr uint32_t MH_PREBOUND = 0x10;
inline constexpr uint32_t MH_SPLIT_SEGS = 0x20;
inline constexpr uint32_t MH_PREBINDABLE = 0x800;
inline constexpr uint32_t MH_ALLMODSBOUND = 0x1000;

// Load commands.
inline constexpr uint32_t LC_REQ_DYLD = 0x80000000;
inline constexpr uint32_t LC_SEGMENT = 0x1;
inline constexpr uint32_t LC_SYMTAB = 0x2;
inline constexpr uint32_t LC_DYSYMTAB = 0xb;
inline constexpr uint32_t LC_LOAD_DYLIB = 0xc;
inline constexpr uint32_t LC_PREBOUND_DYLIB = 0x10;
inline constexpr uint32_t LC_TWOLEVEL_HINTS = 0x16;
inline constexpr uint32_t LC_PREBIND_CKSUM = 0x17;
inline constexpr uint32_t LC_LOAD_WEAK_DYLIB = 0x18 | LC_REQ_DYLD;
inline constexpr uint32_t LC_SEGMENT_64 = 0x19;
inline constexpr uint32_t LC_REEXPORT_DYLIB = 0x1f | LC_REQ_DYLD;
inline constexpr uint32_t LC_LAZY_LOAD_DYLIB = 0x20;
inline constexpr uint32_t LC_LOAD_UPWARD_DYLIB = 0x23 | LC_REQ_DYLD;

inline constexpr uint64_t kLoadCommandHeaderSize = 8;
inline constexpr uint64_t kSegmentCommandSize32 = 56;
inline constexpr uint64_t kSegmentCommandSize64 = 72;
inline constexpr uint64_t kSectionSize32 = 68;
inline constexpr uint64_t kSectionSize64 = 80;
inline constexpr uint64_t kSymtabCommandSize = 24;
inline constexpr uint64_t kDysymtabCommandSize = 80;
inline constexpr uint64_t kDylibCommandSize = 24;
inline constexpr uint64_t kDylibTimestamp = 12;
inline constexpr uint64_t kPrebindCksumCommandSize = 12;
inline constexpr uint64_t kPrebindCksum = 8;
inline constexpr uint64_t kTwolevelHintsCommandSize = 16;

inline constexpr uint32_t VM_PROT_WRITE = 0x2;

// Section types (the low byte of a section's flags).
inline constexpr uint32_t SECTION_TYPE = 0xff;
inline constexpr uint32_t S_ZEROFILL = 0x1;
inline constexpr uint32_t S_NON_LAZY_SYMBOL_POINTERS = 0x6;
inline constexpr uint32_t S_LAZY_SYMBOL_POINTERS = 0x7;
inline constexpr uint32_t S_SYMBOL_STUBS = 0x8;
inline constexpr uint32_t S_GB_ZEROFILL = 0xc;
inline constexpr uint32_t S_LAZY_DYLIB_SYMBOL_POINTERS = 0x10;
inline constexpr uint32_t S_THREAD_LOCAL_ZEROFILL = 0x12;
inline constexpr uint32_t S_ATTR_SELF_MODIFYING_CODE = 0x04000000;

// An i386 self-modifying jump table entry: five hlt until dyld writes a jmp rel32 there.
inline constexpr uint32_t kJumpTableEntrySize = 5;
inline constexpr uint8_t kHlt = 0xf4;

// Indirect symbol table entries that name no symbol.
inline constexpr uint32_t INDIRECT_SYMBOL_LOCAL = 0x80000000;
inline constexpr uint32_t INDIRECT_SYMBOL_ABS = 0x40000000;

// Symbol types (nlist n_type).
inline constexpr uint8_t N_STAB = 0xe0;
inline constexpr uint8_t N_TYPE = 0x0e;
inline constexpr uint8_t N_UNDF = 0x0;
inline constexpr uint8_t N_PBUD = 0xc;
inline constexpr uint64_t kNlistSize32 = 12;
inline constexpr uint64_t kNlistSize64 = 16;
inline constexpr uint64_t kNlistType = 4;
inline constexpr uint64_t kNlistValue = 8;

// Relocation entries.
inline constexpr uint64_t kRelocationSize = 8;
inline constexpr uint32_t R_SCATTERED = 0x80000000;
inline constexpr uint32_t kRelocVanilla = 0;
inline constexpr uint32_t GENERIC_RELOC_PB_LA_PTR = 3;
inline constexpr uint32_t PPC_RELOC_PB_LA_PTR = 9;

inline constexpr uint64_t kIndirectEntrySize = 4;

} // namespace korvun::prebinding::macho

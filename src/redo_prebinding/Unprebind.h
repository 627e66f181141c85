#pragma once
// Turns one prebound thin image into its unprebound form, in place and without changing its size.
#include "redo_prebinding/ByteView.h"
#include "redo_prebinding/MachOImage.h"

namespace korvun::prebinding {

/// Rewrites the image, whose layout parseImage() read and checkTables() accepted:
/// - lazy symbol pointers get the value of the scattered local relocation at their address
///   (the stub-binding helper); without one they are kept;
/// - non-lazy symbol pointers of undefined symbols become 0, unless a local relocation is at
///   their address (scattered: its value; plain: the pointer is kept);
/// - entries of i386 self-modifying jump tables go back to five hlt instructions;
/// - data bound through external relocations to prebound undefined symbols loses the symbol's
///   address, leaving the addend; those symbols become plain undefined symbols of value 0;
/// - dylib timestamps and the prebind checksum become 0, LC_PREBOUND_DYLIB commands are removed
///   and the following commands moved up, the freed bytes zeroed;
/// - MH_PREBOUND and MH_ALLMODSBOUND are cleared and MH_PREBINDABLE is set.
void unprebindImage(const MachOImage& layout, ByteView& image);

} // namespace korvun::prebinding

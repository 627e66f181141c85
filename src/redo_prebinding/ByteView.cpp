#include "redo_prebinding/ByteView.h"

#include <algorithm>
#include <cstring>

namespace korvun::prebinding {

void ByteView::move(uint64_t destination, uint64_t source, uint64_t length) {
    if (!fits(destination, length) || !fits(source, length) || length == 0)
        return;
    std::memmove(bytes_.data() + destination, bytes_.data() + source, length);
}

void ByteView::zero(uint64_t offset, uint64_t length) {
    if (!fits(offset, length))
        return;
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), length, uint8_t{0});
}

} // namespace korvun::prebinding

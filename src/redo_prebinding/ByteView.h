#pragma once
// A window on a file's bytes with reads and writes in the file's byte order. Every access is
// bounds-checked: a read outside the window gives 0 and a write outside it does nothing, so a
// hostile file can never make the normalizer touch memory it does not own. Callers still check
// ranges with fits() to report damage instead of working on zeros.
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvun::prebinding {

class ByteView {
  public:
    ByteView(std::span<uint8_t> bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

    uint64_t size() const { return bytes_.size(); }
    bool bigEndian() const { return bigEndian_; }

    /// Whether [offset, offset + length) lies inside the window (overflow-safe).
    bool fits(uint64_t offset, uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }

    /// The window [offset, offset + length), empty when it does not fit.
    ByteView sub(uint64_t offset, uint64_t length) const {
        if (!fits(offset, length))
            return ByteView({}, bigEndian_);
        return ByteView(bytes_.subspan(offset, length), bigEndian_);
    }

    uint64_t read(uint64_t offset, unsigned width) const {
        if (!fits(offset, width) || width > 8)
            return 0;
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            unsigned index = bigEndian_ ? i : width - 1 - i;
            value = (value << 8) | bytes_[offset + index];
        }
        return value;
    }

    void write(uint64_t offset, unsigned width, uint64_t value) {
        if (!fits(offset, width) || width > 8)
            return;
        for (unsigned i = 0; i < width; ++i) {
            unsigned index = bigEndian_ ? width - 1 - i : i;
            bytes_[offset + index] = static_cast<uint8_t>(value >> (8 * i));
        }
    }

    uint8_t u8(uint64_t offset) const { return static_cast<uint8_t>(read(offset, 1)); }
    uint32_t u32(uint64_t offset) const { return static_cast<uint32_t>(read(offset, 4)); }
    uint64_t u64(uint64_t offset) const { return read(offset, 8); }
    void put8(uint64_t offset, uint8_t value) { write(offset, 1, value); }
    void put32(uint64_t offset, uint32_t value) { write(offset, 4, value); }
    void put64(uint64_t offset, uint64_t value) { write(offset, 8, value); }

    /// Moves length bytes from source to destination inside the window (ranges may overlap).
    void move(uint64_t destination, uint64_t source, uint64_t length);
    /// Sets length bytes from offset to zero.
    void zero(uint64_t offset, uint64_t length);

  private:
    std::span<uint8_t> bytes_;
    bool bigEndian_;
};

} // namespace korvun::prebinding

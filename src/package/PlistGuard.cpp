#include "package/PlistGuard.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace korvun::package {
namespace {

// ---- XML: well-formed nesting of elements, bounded depth and element count ----

bool isNameEnd(char c) {
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// A character reference that decodes to U+0000 ("&#0;", "&#x00;").
bool hasNulReference(std::string_view text) {
    for (std::size_t at = text.find("&#"); at != std::string_view::npos;
         at = text.find("&#", at + 2)) {
        std::size_t i = at + 2;
        bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex)
            ++i;
        std::size_t digits = i;
        while (i < text.size() && text[i] == '0')
            ++i;
        if (i > digits && i < text.size() && text[i] == ';')
            return true;
    }
    return false;
}

bool xmlWithinLimits(std::string_view text, const PlistLimits& limits) {
    // libplist asserts that keys hold no NUL character.
    if (text.find('\0') != std::string_view::npos || hasNulReference(text))
        return false;
    std::vector<std::string_view> open;
    std::size_t elements = 0;
    std::size_t pos = 0;
    auto skipPast = [&](std::string_view terminator) {
        std::size_t end = text.find(terminator, pos);
        if (end == std::string_view::npos)
            return false;
        pos = end + terminator.size();
        return true;
    };
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        std::string_view rest = text.substr(pos);
        if (rest.starts_with("<!--")) {
            pos += 4;
            if (!skipPast("-->"))
                return false;
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            pos += 9;
            if (!skipPast("]]>"))
                return false;
            continue;
        }
        if (rest.starts_with("<?") || rest.starts_with("<!")) {
            pos += 2;
            if (!skipPast(">"))
                return false;
            continue;
        }
        bool closing = rest.size() > 1 && rest[1] == '/';
        std::size_t nameStart = pos + (closing ? 2 : 1);
        std::size_t nameEnd = nameStart;
        while (nameEnd < text.size() && !isNameEnd(text[nameEnd]))
            ++nameEnd;
        std::size_t tagEnd = text.find('>', nameEnd);
        if (tagEnd == std::string_view::npos || nameEnd == nameStart)
            return false;
        std::string_view name = text.substr(nameStart, nameEnd - nameStart);
        bool selfClosing = text[tagEnd - 1] == '/';
        pos = tagEnd + 1;
        if (closing) {
            if (open.empty() || open.back() != name)
                return false;
            open.pop_back();
            continue;
        }
        if (++elements > limits.maxValues)
            return false;
        if (selfClosing)
            continue;
        if (open.size() >= limits.maxDepth)
            return false;
        open.push_back(name);
    }
    return open.empty();
}

// ---- Binary: every reachable object inside the data, bounded depth and expansion ----

constexpr std::size_t kTrailerSize = 32;
constexpr std::size_t kHeaderSize = 8;

std::uint64_t readBigEndian(const unsigned char* bytes, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

class BinaryChecker {
  public:
    BinaryChecker(std::string_view bytes, const PlistLimits& limits)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()),
          limits_(limits) {}

    bool check() {
        if (size_ < kHeaderSize + kTrailerSize || std::memcmp(data_, "bplist00", 8) != 0)
            return false;
        const unsigned char* trailer = data_ + size_ - kTrailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        numObjects_ = readBigEndian(trailer + 8, 8);
        std::uint64_t root = readBigEndian(trailer + 16, 8);
        offsetTable_ = readBigEndian(trailer + 24, 8);
        end_ = size_ - kTrailerSize;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return false;
        if (numObjects_ == 0 || root >= numObjects_)
            return false;
        if (offsetTable_ < kHeaderSize || offsetTable_ > end_)
            return false;
        if (numObjects_ > (end_ - offsetTable_) / offsetSize_)
            return false;
        return walk(root);
    }

  private:
    struct Pending {
        std::uint64_t object;
        std::size_t depth;
    };

    bool walk(std::uint64_t root) {
        std::vector<Pending> pending{{root, 0}};
        std::size_t values = 1;
        while (!pending.empty()) {
            Pending item = pending.back();
            pending.pop_back();
            std::uint64_t refsAt = 0;
            std::uint64_t refCount = 0;
            if (!inspect(item.object, &refsAt, &refCount))
                return false;
            if (refCount == 0)
                continue;
            if (item.depth + 1 > limits_.maxDepth || refCount > limits_.maxValues - values)
                return false;
            values += refCount;
            for (std::uint64_t i = 0; i < refCount; ++i) {
                std::uint64_t child = readBigEndian(data_ + refsAt + i * refSize_, refSize_);
                if (child >= numObjects_)
                    return false;
                pending.push_back({child, item.depth + 1});
            }
        }
        return true;
    }

    /// Checks one object's extent; for a container, where its references lie and how many.
    bool inspect(std::uint64_t object, std::uint64_t* refsAt, std::uint64_t* refCount) {
        std::uint64_t offset =
            readBigEndian(data_ + offsetTable_ + object * offsetSize_, offsetSize_);
        if (offset < kHeaderSize || offset >= end_)
            return false;
        unsigned char marker = data_[offset];
        unsigned type = marker >> 4;
        unsigned info = marker & 0x0F;
        std::uint64_t at = offset + 1;
        switch (type) {
        case 0x0:
            return true;
        case 0x1:
        case 0x2:
            return info <= 4 && fits(at, std::uint64_t(1) << info);
        case 0x3:
            return fits(at, 8);
        case 0x8:
            return fits(at, info + 1);
        case 0x4: {
            std::uint64_t count = 0;
            return readCount(info, &at, &count) && fits(at, count);
        }
        case 0x5:
        case 0x6: {
            std::uint64_t count = 0;
            std::uint64_t unit = type == 0x6 ? 2 : 1;
            if (!readCount(info, &at, &count) || count > (end_ - at) / unit)
                return false;
            return !holdsNul(at, count, unit);
        }
        case 0xA:
        case 0xB:
        case 0xC:
        case 0xD: {
            std::uint64_t count = 0;
            if (!readCount(info, &at, &count))
                return false;
            std::uint64_t perEntry = type == 0xD ? 2 : 1;
            if (count > (end_ - at) / (refSize_ * perEntry))
                return false;
            *refsAt = at;
            *refCount = count * perEntry;
            return true;
        }
        default:
            return false;
        }
    }

    /// libplist asserts that keys hold no NUL character; no string of a package needs one.
    bool holdsNul(std::uint64_t at, std::uint64_t count, std::uint64_t unit) const {
        for (std::uint64_t i = 0; i < count; ++i) {
            const unsigned char* character = data_ + at + i * unit;
            if (character[0] == 0 && (unit == 1 || character[1] == 0))
                return true;
        }
        return false;
    }

    bool fits(std::uint64_t at, std::uint64_t length) const {
        return at <= end_ && length <= end_ - at;
    }

    /// A count in the marker's low nibble, or 0xF and an integer object after the marker.
    bool readCount(unsigned info, std::uint64_t* at, std::uint64_t* count) const {
        if (info != 0x0F) {
            *count = info;
            return true;
        }
        if (!fits(*at, 1))
            return false;
        unsigned char intMarker = data_[*at];
        unsigned width = 1u << (intMarker & 0x0F);
        if ((intMarker >> 4) != 0x1 || width > 8 || !fits(*at + 1, width))
            return false;
        *count = readBigEndian(data_ + *at + 1, width);
        *at += 1 + width;
        return true;
    }

    const unsigned char* data_;
    std::uint64_t size_;
    const PlistLimits& limits_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t numObjects_ = 0;
    std::uint64_t offsetTable_ = 0;
    std::uint64_t end_ = 0;
};

} // namespace

bool plistWithinLimits(const Bytes& bytes, const PlistLimits& limits) {
    if (bytes.empty() || bytes.size() > limits.maxBytes)
        return false;
    std::string_view view(bytes);
    if (view.starts_with("bplist"))
        return BinaryChecker(view, limits).check();
    return xmlWithinLimits(view, limits);
}

} // namespace korvun::package

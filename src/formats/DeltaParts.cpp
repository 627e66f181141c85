#include "formats/DeltaParts.h"

#include <algorithm>

namespace korvun::formats {

PartTrust::PartTrust(const std::vector<DeltaPart>& parts, std::vector<bool> oldKnown)
    : oldKnown_(std::move(oldKnown)), made_(oldKnown_) {
    oldKnown_.resize(parts.size(), false);
    made_.resize(parts.size(), false);
    std::uint64_t oldEnd = 0, newEnd = 0;
    for (const DeltaPart& part : parts) {
        oldEnds_.push_back(oldEnd += part.oldSize);
        newEnds_.push_back(newEnd += part.newSize);
    }
}

void PartTrust::step(std::uint64_t oldAt, std::uint64_t newAt, std::uint64_t length) {
    const std::uint64_t unknown = firstUnknown(oldAt, oldAt + length);
    if (unknown < oldAt + length)
        distrustNew(newAt + (unknown - oldAt), newAt + length);
}

std::uint64_t PartTrust::firstUnknown(std::uint64_t from, std::uint64_t to) const {
    // The first part that ends past from holds the first byte; empty parts hold none.
    auto k =
        std::size_t(std::upper_bound(oldEnds_.begin(), oldEnds_.end(), from) - oldEnds_.begin());
    for (; k < oldEnds_.size(); ++k) {
        const std::uint64_t start = k == 0 ? 0 : oldEnds_[k - 1];
        if (start >= to)
            return to;
        if (oldEnds_[k] > start && !oldKnown_[k])
            return std::max(start, from);
    }
    return to;
}

void PartTrust::distrustNew(std::uint64_t from, std::uint64_t to) {
    auto k =
        std::size_t(std::upper_bound(newEnds_.begin(), newEnds_.end(), from) - newEnds_.begin());
    for (; k < newEnds_.size(); ++k) {
        const std::uint64_t start = k == 0 ? 0 : newEnds_[k - 1];
        if (start >= to)
            return;
        if (newEnds_[k] > start) // an empty part has no bytes to spoil
            made_[k] = false;
    }
}

} // namespace korvun::formats

#pragma once
// A structural check of property-list bytes before libplist parses them. libplist recurses once
// per nesting level and expands shared objects of binary lists anew at every reference, so a
// hostile description could exhaust the stack or the memory. The check walks the structure
// without recursion and bounds both.
#include "formats/Bytes.h"

#include <cstddef>

namespace korvun::package {

struct PlistLimits {
    std::size_t maxBytes = 32u << 20; ///< size of the whole list
    std::size_t maxDepth = 128;       ///< nesting of elements (XML) or containers (binary)
    std::size_t maxValues = 1u << 20; ///< values after expansion, dictionary keys included
};

/// True when the bytes are an XML or binary list whose structure keeps within the limits.
/// A true answer says nothing of whether libplist will accept the list.
bool plistWithinLimits(const Bytes& bytes, const PlistLimits& limits = {});

} // namespace korvun::package

#include "formats/DeltaMatching.h"

#include <divsufsort.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

namespace korvun::formats {
namespace {

using Index = std::int64_t;

/// A match that agrees with the current alignment on all but this many more bytes is not
/// worth a new step.
constexpr Index kWorthAStep = 8;
/// New bytes per scanning thread, at least, and the most threads.
constexpr Index kStretchPerThread = Index{1} << 20;
constexpr Index kMostThreads = 4;

struct Window {
    const std::uint8_t* bytes;
    Index size;
};

Index matchLength(const std::uint8_t* a, Index aSize, const std::uint8_t* b, Index bSize) {
    const Index limit = std::min(aSize, bSize);
    Index i = 0;
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

/// The longest match of the bytes at b among the suffixes of old; *position gets its start.
Index longestMatch(const std::vector<saidx_t>& suffixes, Window old, const std::uint8_t* b,
                   Index bSize, Index* position) {
    std::size_t first = 0;
    std::size_t last = suffixes.size() - 1;
    while (last - first >= 2) {
        const std::size_t middle = first + (last - first) / 2;
        const Index start = suffixes[middle];
        const std::size_t compared = std::size_t(std::min(old.size - start, bSize));
        if (std::memcmp(old.bytes + start, b, compared) < 0)
            first = middle;
        else
            last = middle;
    }
    const Index a = suffixes[first];
    const Index c = suffixes[last];
    const Index x = matchLength(old.bytes + a, old.size - a, b, bSize);
    const Index y = matchLength(old.bytes + c, old.size - c, b, bSize);
    *position = x > y ? a : c;
    return std::max(x, y);
}

/// The steps for one stretch of new bytes against one window of old bytes and its suffix
/// array, with old positions counted from oldBase.
void scanStretch(const std::vector<saidx_t>& suffixes, Window old, Window fresh, Index oldBase,
                 std::vector<DeltaStep>& steps) {
    const std::uint8_t* o = old.bytes;
    const std::uint8_t* n = fresh.bytes;
    const Index oldSize = old.size;
    const Index newSize = fresh.size;
    Index scan = 0, length = 0, position = 0;
    Index lastScan = 0, lastPosition = 0, lastOffset = 0;
    while (scan < newSize) {
        Index oldScore = 0;
        // Look for a match that the current alignment (lastOffset) does not already give.
        for (Index counted = scan += length; scan < newSize; ++scan) {
            length = longestMatch(suffixes, old, n + scan, newSize - scan, &position);
            for (; counted < scan + length; ++counted)
                if (counted + lastOffset < oldSize && o[counted + lastOffset] == n[counted])
                    ++oldScore;
            if ((length == oldScore && length != 0) || length > oldScore + kWorthAStep)
                break;
            if (scan + lastOffset < oldSize && o[scan + lastOffset] == n[scan])
                --oldScore;
        }
        if (length == oldScore && scan != newSize)
            continue;

        // Stretch the previous match forwards while more than half of its bytes agree...
        Index forward = 0;
        for (Index i = 0, agree = 0, best = 0; lastScan + i < scan && lastPosition + i < oldSize;) {
            if (o[lastPosition + i] == n[lastScan + i])
                ++agree;
            ++i;
            if (agree * 2 - i > best * 2 - forward) {
                best = agree;
                forward = i;
            }
        }
        // ...and the new one backwards, likewise.
        Index backward = 0;
        if (scan < newSize) {
            for (Index i = 1, agree = 0, best = 0; scan >= lastScan + i && position >= i; ++i) {
                if (o[position - i] == n[scan - i])
                    ++agree;
                if (agree * 2 - i > best * 2 - backward) {
                    best = agree;
                    backward = i;
                }
            }
        }
        // Where the two stretches overlap, the border goes where the bytes agree best.
        if (lastScan + forward > scan - backward) {
            const Index overlap = (lastScan + forward) - (scan - backward);
            Index agree = 0, best = 0, split = 0;
            for (Index i = 0; i < overlap; ++i) {
                if (n[lastScan + forward - overlap + i] == o[lastPosition + forward - overlap + i])
                    ++agree;
                if (n[scan - backward + i] == o[position - backward + i])
                    --agree;
                if (agree > best) {
                    best = agree;
                    split = i + 1;
                }
            }
            forward += split - overlap;
            backward -= split;
        }
        steps.push_back({std::uint64_t(oldBase + lastPosition), std::uint64_t(forward),
                         std::uint64_t((scan - backward) - (lastScan + forward))});
        lastScan = scan - backward;
        lastPosition = position - backward;
        lastOffset = position - scan;
    }
}

/// The steps for new bytes against one window of old bytes. Stretches of the new bytes are
/// scanned side by side on the one suffix array; each begins afresh, which costs a step.
void matchWindow(Window old, Window fresh, Index oldBase, std::vector<DeltaStep>& steps) {
    if (fresh.size == 0)
        return;
    if (old.size == 0) {
        steps.push_back({std::uint64_t(oldBase), 0, std::uint64_t(fresh.size)});
        return;
    }
    std::vector<saidx_t> suffixes(std::size_t(old.size));
    if (divsufsort(old.bytes, suffixes.data(), saidx_t(old.size)) != 0)
        throw std::bad_alloc();
    const Index threads =
        std::clamp<Index>(fresh.size / kStretchPerThread, 1,
                          Index(std::max(1u, std::thread::hardware_concurrency())));
    const Index stretches = std::min(threads, kMostThreads);
    std::vector<std::vector<DeltaStep>> found{static_cast<std::size_t>(stretches)};
    std::vector<std::thread> workers;
    std::atomic<bool> outOfMemory = false;
    for (Index k = 0; k < stretches; ++k) {
        const Index start = fresh.size * k / stretches;
        const Index end = fresh.size * (k + 1) / stretches;
        auto scan = [&, k, start, end] {
            try {
                scanStretch(suffixes, old, {fresh.bytes + start, end - start}, oldBase,
                            found[std::size_t(k)]);
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
            }
        };
        if (k + 1 == stretches) {
            scan();
            continue;
        }
        try {
            workers.emplace_back(scan);
        } catch (const std::system_error&) {
            scan(); // no thread to be had: scanned here instead
        }
    }
    for (std::thread& worker : workers)
        worker.join();
    if (outOfMemory)
        throw std::bad_alloc();
    for (const auto& part : found)
        steps.insert(steps.end(), part.begin(), part.end());
}

Window window(std::string_view bytes, std::size_t start, std::size_t size) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()) + start, Index(size)};
}

} // namespace

std::optional<std::vector<DeltaStep>> matchDeltaSteps(std::string_view oldBytes,
                                                      std::string_view newBytes,
                                                      const MatchingLimits& limits) {
    // The suffix array counts in 32 bits.
    constexpr std::size_t kLargestSorted = std::numeric_limits<saidx_t>::max() / 2;
    const std::size_t whole = std::min(limits.wholeOldLimit, kLargestSorted);
    const std::size_t segment = std::clamp<std::size_t>(limits.segment, 1, kLargestSorted / 2);
    try {
        std::vector<DeltaStep> steps;
        if (oldBytes.size() <= whole) {
            matchWindow(window(oldBytes, 0, oldBytes.size()), window(newBytes, 0, newBytes.size()),
                        0, steps);
            return steps;
        }
        // Each segment of the new bytes meets the old bytes around the same relative place,
        // half a segment before it to a segment and a half after.
        const double ratio =
            double(oldBytes.size()) / double(std::max<std::size_t>(1, newBytes.size()));
        const std::size_t span = std::min(oldBytes.size(), 2 * segment);
        for (std::size_t start = 0; start < newBytes.size(); start += segment) {
            const std::size_t length = std::min(segment, newBytes.size() - start);
            const double centre = double(start) * ratio;
            std::size_t oldStart =
                centre > double(segment / 2) ? std::size_t(centre) - segment / 2 : 0;
            oldStart = std::min(oldStart, oldBytes.size() - span);
            matchWindow(window(oldBytes, oldStart, span), window(newBytes, start, length),
                        Index(oldStart), steps);
        }
        return steps;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace korvun::formats

#include "package/DescriptionCache.h"

#include "package/PlistGuard.h"

#include <algorithm>
#include <chrono>
#include <tuple>

namespace korvun::package {
namespace {

platform::Timestamp wallClockNow() {
    using namespace std::chrono;
    const auto sinceEpoch = system_clock::now().time_since_epoch();
    const auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
    return {seconds.count(),
            static_cast<std::int32_t>(duration_cast<nanoseconds>(sinceEpoch - seconds).count())};
}

bool earlier(const platform::Timestamp& a, const platform::Timestamp& b) {
    return std::tie(a.seconds, a.nanoseconds) < std::tie(b.seconds, b.nanoseconds);
}

/// The bytes readPlistFile would parse: none for a file above the size limit or one that cannot
/// be read as a regular file.
std::optional<Bytes> descriptionBytes(const std::string& path,
                                      const platform::ItemIdentity& identity) {
    if (identity.size > PlistLimits{}.maxBytes)
        return std::nullopt;
    return platform::readFile(path);
}

std::shared_ptr<const PlistDictionary> shared(std::optional<PlistDictionary> dictionary) {
    if (!dictionary)
        return nullptr;
    return std::make_shared<const PlistDictionary>(std::move(*dictionary));
}

} // namespace

DescriptionCache::DescriptionCache(DescriptionCacheLimits limits) : limits_(limits) {}

std::shared_ptr<const PlistDictionary> DescriptionCache::read(const std::string& path) {
    // Taken before the file is looked at: a change made after it bears a later change time.
    const platform::Timestamp readStart = wallClockNow();
    const std::optional<platform::ItemIdentity> identity = platform::itemIdentity(path);
    if (!identity) {
        std::lock_guard lock(mutex_);
        forget(path);
        return nullptr;
    }
    // A link's own identity says nothing of the file it leads to.
    const std::optional<bool> link = platform::isSymbolicLink(path);
    if (!link || *link)
        return shared(readPlistFile(path));

    std::lock_guard lock(mutex_);
    return lookup(path, *identity, readStart);
}

std::shared_ptr<const PlistDictionary>
DescriptionCache::lookup(const std::string& path, const platform::ItemIdentity& identity,
                         const platform::Timestamp& readStart) {
    Entry* entry = find(path);
    const bool sameIdentity = entry && entry->identity == identity;
    if (sameIdentity) {
        entry->lastUse = ++useCounter_;
        if (!entry->unsettledBytes)
            return entry->dictionary;
    }
    std::optional<Bytes> bytes = descriptionBytes(path, identity);
    // A change made just before the entry was kept may hide behind the same identity.
    if (sameIdentity && bytes && *bytes == *entry->unsettledBytes) {
        if (settled(identity, readStart))
            entry->unsettledBytes.reset();
        return entry->dictionary;
    }
    forget(path);
    if (!bytes)
        return nullptr;
    return parseAndKeep(path, identity, readStart, std::move(*bytes));
}

std::shared_ptr<const PlistDictionary>
DescriptionCache::parseAndKeep(const std::string& path, const platform::ItemIdentity& identity,
                               const platform::Timestamp& readStart, Bytes bytes) {
    std::shared_ptr<const PlistDictionary> dictionary = shared(parsePlist(bytes));
    // A failure is not kept: the next read tries again.
    if (!dictionary || limits_.maxEntries == 0 || bytes.size() > limits_.maxBytes)
        return dictionary;
    makeRoom(bytes.size());
    Entry entry{path, identity, dictionary, bytes.size(), std::nullopt, ++useCounter_};
    if (!settled(identity, readStart))
        entry.unsettledBytes = std::move(bytes);
    entries_.push_back(std::move(entry));
    return dictionary;
}

bool DescriptionCache::settled(const platform::ItemIdentity& identity,
                               const platform::Timestamp& readStart) const {
    const platform::Timestamp horizon{readStart.seconds - limits_.settleSeconds,
                                      readStart.nanoseconds};
    // The change time follows every write; the modification time counts too for the file
    // systems that keep no change time of their own.
    return earlier(identity.changed, horizon) && earlier(identity.modified, horizon);
}

DescriptionCache::Entry* DescriptionCache::find(const std::string& path) {
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& entry) { return entry.path == path; });
    return found == entries_.end() ? nullptr : &*found;
}

void DescriptionCache::forget(const std::string& path) {
    std::erase_if(entries_, [&](const Entry& entry) { return entry.path == path; });
}

void DescriptionCache::makeRoom(std::uint64_t bytes) {
    auto keptBytes = [&] {
        std::uint64_t total = 0;
        for (const Entry& entry : entries_)
            total += entry.byteCount;
        return total;
    };
    while (!entries_.empty() &&
           (entries_.size() >= limits_.maxEntries || keptBytes() + bytes > limits_.maxBytes)) {
        auto oldest =
            std::min_element(entries_.begin(), entries_.end(),
                             [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
        entries_.erase(oldest);
    }
}

} // namespace korvun::package

#pragma once
// Parsed descriptions kept while their files stay as they are. A run reads the same description
// at every step; parsing a large one each time costs more than the step itself. Every lookup
// checks the file's identity (device, inode, size, modification and change times), so a file
// written, replaced or removed since is read anew: the answer is always that of a fresh read.
//
// A file changed within the granularity of the file system's clock may keep its identity. An
// entry whose file changed shortly before it was read is therefore trusted only once its bytes
// are compared again, until its change time lies far enough in the past.
#include "package/Plist.h"
#include "platform/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvun::package {

struct DescriptionCacheLimits {
    std::size_t maxEntries = 32;       ///< descriptions kept, the least recently used dropped
    std::uint64_t maxBytes = 8u << 20; ///< their files' sizes together; a larger one is not kept
    std::int64_t settleSeconds = 3;    ///< how long before a read a change must lie to be trusted
};

class DescriptionCache {
  public:
    explicit DescriptionCache(DescriptionCacheLimits limits = {});

    /// What readPlistFile(path) gives, shared; nullptr where it gives nullopt. Safe to call
    /// from several threads.
    std::shared_ptr<const PlistDictionary> read(const std::string& path);

  private:
    struct Entry {
        std::string path;
        platform::ItemIdentity identity;
        std::shared_ptr<const PlistDictionary> dictionary;
        std::uint64_t byteCount = 0;         ///< the size of the bytes parsed
        std::optional<Bytes> unsettledBytes; ///< those bytes, while the change is recent
        std::uint64_t lastUse = 0;
    };

    std::shared_ptr<const PlistDictionary> lookup(const std::string& path,
                                                  const platform::ItemIdentity& identity,
                                                  const platform::Timestamp& readStart);
    std::shared_ptr<const PlistDictionary> parseAndKeep(const std::string& path,
                                                        const platform::ItemIdentity& identity,
                                                        const platform::Timestamp& readStart,
                                                        Bytes bytes);
    bool settled(const platform::ItemIdentity& identity,
                 const platform::Timestamp& readStart) const;
    Entry* find(const std::string& path);
    void forget(const std::string& path);
    void makeRoom(std::uint64_t bytes);

    DescriptionCacheLimits limits_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t useCounter_ = 0;
};

} // namespace korvun::package

#pragma once
// A folder tree read exactly as it lies on disk: every item, sidecars included, each opened
// beneath the folder above it by descriptor and never through a symbolic link, so that what is
// reported and read is the item itself even while the tree changes. And a writer that builds a
// copy of such a tree the same way.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvun::platform {

enum class RawKind { File, Folder, Link };

struct RawItem {
    std::string path; ///< relative to the root, components joined with "/"
    RawKind kind = RawKind::File;
    unsigned permissions = 0; ///< the permission bits (07777)
    std::uint64_t size = 0;   ///< a file's bytes; a link's target length; 0 for a folder
    std::string linkTarget;   ///< a link's target text, as written
};

/// What a walk hands its items to. Every call may stop the walk by answering false.
class RawTreeVisitor {
  public:
    virtual ~RawTreeVisitor() = default;
    /// A folder (before what is in it), a link, or a file before its bytes.
    virtual bool item(const RawItem& item) = 0;
    /// The next bytes of the file last given to item().
    virtual bool bytes(const char* data, std::size_t size) = 0;
    /// The file last given to item() has been read to its end.
    virtual bool fileEnd(const RawItem& item) = 0;
};

/// Walks everything below root (root itself is not an item), names in bytewise order within
/// each folder. An item that is neither a file, a folder nor a link, one that cannot be read,
/// or a file whose size changes while it is read ends the walk with false and *error naming
/// it; so does a visitor's false (with *error left empty). skipTopLevel names one top-level
/// name that is not walked.
bool walkRawTree(const std::string& root, RawTreeVisitor& visitor, std::string* error,
                 const std::string& skipTopLevel = "");

/// Builds a copy of a walked tree below a new, empty root folder, item by item in walk order.
/// Folders get their permission bits when the copy is finished, so that a read-only folder can
/// still be filled.
class RawTreeWriter {
  public:
    RawTreeWriter();
    ~RawTreeWriter();
    RawTreeWriter(const RawTreeWriter&) = delete;
    RawTreeWriter& operator=(const RawTreeWriter&) = delete;

    /// Makes root (mode 0700; its parent must exist). False when it cannot be made.
    bool open(const std::string& root);
    bool item(const RawItem& item);
    bool bytes(const char* data, std::size_t size);
    bool fileEnd(const RawItem& item);
    /// Gives the folders their permission bits.
    bool finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvun::platform

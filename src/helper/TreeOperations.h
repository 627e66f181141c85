#pragma once
// The helper's three operations, each on an item and everything below it. No symbolic link is
// ever followed: the item's folder is opened one component at a time without following, and
// every item is first pinned by an O_PATH descriptor opened without following, then checked and
// changed through that descriptor only, so a name swapped meanwhile cannot redirect the change.
// A link met on the way has its own owner changed and is otherwise left alone.
#include <string>
#include <sys/types.h>

namespace korvun::helper {

struct TreeResult {
    bool ok = true;
    std::string error; ///< the first failure
    void fail(const std::string& what);
};

/// lchown of the item and of every item below it.
TreeResult changeOwnerTree(const std::string& canonicalPath, uid_t owner, gid_t group);
/// Clears FS_IMMUTABLE_FL on the item and every file and folder below it.
TreeResult clearImmutableTree(const std::string& canonicalPath);
/// lchown of one regular file with no other hard link, and only while it belongs to
/// requiredOwner (the run wrote it as that user): attribute restoration, never a tree.
TreeResult restoreOwnerOfFile(const std::string& canonicalPath, uid_t owner, gid_t group,
                              uid_t requiredOwner);
/// Gives the owner read, write and execute: mode 0700 | (mode & 0077), set-id and sticky bits
/// cleared, on the item and every file and folder below it.
TreeResult giveOwnerFullRightsTree(const std::string& canonicalPath);

} // namespace korvun::helper

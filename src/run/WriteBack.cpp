#include "run/WriteBack.h"

#include "platform/DevLog.h"
#include "platform/Durable.h"
#include "platform/ExtendedAttributes.h"
#include "platform/Forks.h"
#include "run/ReplaceItem.h"
#include "run/RunJournal.h"

namespace korvun {
namespace {

bool giveAttributes(const std::string& path, const platform::FileAttributes& attributes) {
    platform::FileAttributes codes;
    codes.typeCode = attributes.typeCode;
    codes.creatorCode = attributes.creatorCode;
    platform::changeAttributes(path, codes);
    // A locked file cannot be renamed: the lock goes on once the file is in place.
    platform::FileAttributes rest = attributes;
    rest.typeCode.reset();
    rest.creatorCode.reset();
    rest.immutable.reset();
    rest.ownerName.reset();
    rest.groupName.reset();
    return platform::changeAttributes(path, rest);
}

bool sameItem(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
    const auto first = platform::itemIdentity(a);
    const auto second = platform::itemIdentity(b);
    return first && second && first->device == second->device && first->inode == second->inode;
}

} // namespace

void giveWorkAttributes(const std::string& file, const std::string& work,
                        const platform::FileAttributes& attributes) {
    if (!giveAttributes(work, attributes))
        platform::devLog("Some attributes could not be given to the working copy of " + file);
    platform::copyExtendedAttributes(file, work);
}

bool writeBack(const std::string& file, const std::string& work,
               const platform::FileAttributes& attributes, const std::string& saveTo,
               RunJournal* journal, const ReadyWork* ready, bool* workUsedUp) {
    const std::string folder = platform::deletingLastPathComponent(saveTo);
    if (!platform::createDirectories(folder))
        return false;
    // The working copy is the run's own file in its private folder and is not looked at
    // again: on the same file system, and with no sidecar to carry, it takes the file's
    // attributes there and is renamed over the file in one step. Otherwise a copy is made
    // beside the file and renamed over it.
    // The folder itself, as the rename reaches it (a link on the way taken): "/." names it in
    // the folder just reached to make it, and walks nothing again.
    const auto fileSystem = platform::fileSystemOf(folder + "/.");
    const bool renameOver = ready ? fileSystem == ready->fileSystem
                                  : !platform::attributes(platform::sidecarPath(work),
                                                          platform::AttributeLookup::StatusOnly) &&
                                        platform::fileSystemOf(work) == fileSystem;
    std::string placed = work;
    if (!renameOver) {
        // Its copy in the target's folder must not be open to all (the working copy may be
        // 0777), even for the moment before the file's own permissions are given to it.
        platform::FileAttributes ownerOnly;
        ownerOnly.permissions = 0700;
        platform::changeAttributes(work, ownerOnly);
        placed = besidePath(saveTo);
        if (journal && !journal->willReplace(saveTo, placed))
            return false;
        if (!platform::copyItem(work, placed)) {
            platform::removeItem(placed);
            return false;
        }
    }
    if (!renameOver || !ready)
        giveWorkAttributes(file, placed, attributes);
    if (renameOver && journal && !journal->willReplace(saveTo))
        return false;
    // A ready copy and the file it replaces have no sidecars: one rename is the whole move.
    const bool moved = renameOver && ready ? platform::renamePlain(placed, saveTo)
                                           : platform::moveItem(placed, saveTo);
    if (!moved) {
        if (!renameOver)
            platform::removeItem(placed);
        return false;
    }
    if (workUsedUp)
        *workUsedUp = renameOver;
    if (journal)
        journal->didReplace(saveTo);
    if (attributes.immutable.value_or(false))
        platform::setImmutable(saveTo, true);
    // saveTo may name the file by another spelling ("/./", a link inside the target): then the
    // file is the patched item now, and must stay.
    if (!sameItem(file, saveTo)) {
        if (journal)
            journal->remove(file);
        else
            platform::removeItem(file);
    }
    return true;
}

} // namespace korvun

#include "permissions/FileUnlocker.h"

#include "permissions/OwnerText.h"
#include "platform/Forks.h"
#include "platform/System.h"
#include "platform/WorkPool.h"

namespace korvun {
namespace {

constexpr int kMaxWalkDepth = 256;

/// 0700 + (old & 0077): the owner gets everything; set-id and sticky bits go.
mode_t ownerFullRights(mode_t old) {
    return 0700 | (old & 0077);
}

bool isImmutable(const platform::FileAttributes& attributes) {
    return attributes.immutable.value_or(false);
}

/// Whether a change to the item's own attributes stays with this name: a file with other names
/// (hard links) would carry it to them, wherever they are. The run gives such a file a copy of
/// its own before the repair (beforeRepair); one still linked is left to the administrator,
/// whose helper refuses it too.
bool hasNoOtherNames(const std::string& path) {
    const auto now = platform::attributes(path, platform::AttributeLookup::StatusOnly);
    return now && (now->isDirectory || now->isSymlink || now->linkCount < 2);
}

/// Owner, mode, kind and lock: all a decision about rights needs, without the sidecar's dates
/// and Finder information.
std::optional<platform::FileAttributes> rightsOf(const std::string& path) {
    return platform::attributes(path, platform::AttributeLookup::StatusOnly);
}

/// As attributes() with names: the owner's and group's names added from the ids.
void addNames(platform::FileAttributes& attributes) {
    if (auto name = platform::userName(attributes.ownerId.value_or(0)))
        attributes.ownerName = *name;
    if (auto name = platform::groupName(attributes.groupId.value_or(0)))
        attributes.groupName = *name;
}

} // namespace

std::vector<std::string> itemWithSidecar(const std::string& path) {
    const std::string sidecar = platform::sidecarPath(path);
    if (platform::isSymbolicLink(sidecar))
        return {path, sidecar};
    return {path};
}

FileUnlocker::FileUnlocker(AuthorizationSource source) : source_(std::move(source)) {}

FileUnlocker::FileUnlocker(Authorization authorization, AuthorizationSource source)
    : authorization_(std::move(authorization)), source_(std::move(source)) {}

bool FileUnlocker::hasAccess(const std::string& path, Access access) const {
    return access == Access::Read ? platform::isReadable(path) : platform::isWritable(path);
}

std::string FileUnlocker::ownerRecordText(const std::optional<platform::FileAttributes>& attributes,
                                          uid_t uid) const {
    // A path that cannot be read has owner 0 and no names.
    if ((attributes ? attributes->ownerId.value_or(0) : 0) == uid)
        return kCurrentUserOwnerText;
    if (!attributes)
        return ":";
    std::string owner = attributes->ownerName.value_or(
        attributes->ownerId ? std::to_string(*attributes->ownerId) : std::string());
    std::string group = attributes->groupName.value_or(
        attributes->groupId ? std::to_string(*attributes->groupId) : std::string());
    return owner + ":" + group;
}

FileUnlocker::Look FileUnlocker::lookAt(const std::string& path, Access access) const {
    return {hasAccess(path, access), rightsOf(path)};
}

std::unordered_map<std::string, FileUnlocker::Look>
FileUnlocker::lookAtAll(const std::vector<std::string>& paths, Access access) const {
    std::vector<std::string> unique;
    std::unordered_map<std::string, Look> looks;
    for (const std::string& path : paths)
        if (looks.try_emplace(path).second)
            unique.push_back(path);
    std::vector<Look> found(unique.size());
    WorkPool::inShares(unique.size(), 128, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            found[i] = lookAt(unique[i], access);
    });
    for (std::size_t i = 0; i < unique.size(); ++i)
        looks[unique[i]] = std::move(found[i]);
    return looks;
}

std::vector<std::string> FileUnlocker::survey(const std::vector<std::string>& paths,
                                              Access access) {
    const uid_t uid = platform::currentUserId();
    ownerRecord_.clear();
    std::vector<std::string> repairList;
    // A path that comes again (a folder comes once for every file in it) is decided as it was
    // the last time, as long as nothing has been repaired since: a repair may change any path.
    std::map<std::string, bool> decided;
    // Each path is looked at beforehand, on a few threads; once a repair was tried, the paths
    // after it are looked at again in their turn.
    const std::unordered_map<std::string, Look> looked = lookAtAll(paths, access);
    bool repairTried = false;
    for (const std::string& path : paths) {
        if (const auto known = decided.find(path); known != decided.end()) {
            if (known->second)
                repairList.push_back(path);
            continue;
        }
        const auto before = looked.find(path);
        const Look look =
            !repairTried && before != looked.end() ? before->second : lookAt(path, access);
        const bool ok = look.access;
        std::optional<platform::FileAttributes> attributes = look.rights;
        const uid_t owner = attributes ? attributes->ownerId.value_or(0) : 0;
        // The names of the owner and group go into the record only for another's item.
        if (attributes && owner != uid)
            addNames(*attributes);
        ownerRecord_.try_emplace(path, ownerRecordText(attributes, uid));

        bool needsAdministrator = false;
        bool triedRepair = false;
        if (!ok) {
            // A locked file stays out of reach of its own owner here: only a process with
            // CAP_LINUX_IMMUTABLE clears the flag, so it goes to the administrator too.
            triedRepair = owner == uid;
            needsAdministrator =
                owner != uid ||
                !giveOwnerFullRights(path, attributes.value_or(platform::FileAttributes{}));
        } else if (attributes && isImmutable(*attributes)) {
            triedRepair = true;
            needsAdministrator = !clearLockedFlag(path);
        }
        if (needsAdministrator)
            repairList.push_back(path);
        if (triedRepair) {
            decided.clear();
            repairTried = true;
        } else {
            decided.emplace(path, needsAdministrator);
        }
    }
    repairList_ = repairList;
    return repairList;
}

std::vector<std::string> FileUnlocker::repairAsAdministrator() {
    const std::vector<std::string>& paths = repairList_;
    if (!authorization_ && source_.launcher) {
        // The helper may repair what the user has just agreed to, and nothing else.
        platform::HelperScope scope = source_.scope;
        for (const std::string& path : paths) {
            for (const std::string& item : itemWithSidecar(path))
                scope.repair.push_back(item);
        }
        authorization_ = source_.launcher->launch(scope);
    }
    if (!authorization_)
        return paths;

    std::vector<std::string> unrepaired;
    for (const std::string& path : paths) {
        bool repaired = true;
        for (const std::string& item : itemWithSidecar(path)) {
            // Locked items anywhere below a folder would stop the change of owner, so the flag
            // is cleared over the whole tree, not only where the path itself is locked.
            repaired = repaired && unlockAndTakeAsAdministrator(item) &&
                       authorization_->giveOwnerFullRights(item);
        }
        if (!repaired)
            unrepaired.push_back(path);
    }
    return unrepaired;
}

bool FileUnlocker::clearLockedFlag(const std::string& path) const {
    std::optional<platform::FileAttributes> attributes = rightsOf(path);
    if (!attributes)
        return false;
    if (!isImmutable(*attributes))
        return true;
    if (source_.beforeRepair && !source_.beforeRepair(path))
        return false;
    return hasNoOtherNames(path) && platform::setImmutable(path, false);
}

bool FileUnlocker::unlockAndTakeAsAdministrator(const std::string& path) const {
    return authorization_ && authorization_->clearImmutable(path) &&
           authorization_->changeOwner(currentUserOwnerText(), path);
}

bool FileUnlocker::treatItem(const std::string& path,
                             const platform::FileAttributes& attributes) const {
    if (isImmutable(attributes) && !clearLockedFlag(path))
        return false;
    // A link has no permissions of its own here, and what it points to is not ours to change.
    if (attributes.isSymlink)
        return true;
    platform::FileAttributes change;
    change.permissions = ownerFullRights(attributes.permissions.value_or(0));
    if (change.permissions == attributes.permissions)
        return true;
    if (source_.beforeRepair && !source_.beforeRepair(path))
        return false;
    return hasNoOtherNames(path) && platform::changeAttributes(path, change);
}

void FileUnlocker::treatBelow(const std::string& folder, int depth) const {
    if (depth >= kMaxWalkDepth)
        return;
    std::optional<std::vector<std::string>> names = platform::listDirectory(folder);
    if (!names)
        return;
    for (const std::string& name : *names) {
        const std::string item = platform::appendingPathComponent(folder, name);
        std::optional<platform::FileAttributes> attributes = rightsOf(item);
        if (!attributes)
            continue;
        treatItem(item, *attributes);
        if (attributes->isDirectory && !attributes->isSymlink)
            treatBelow(item, depth + 1);
    }
}

bool FileUnlocker::giveOwnerFullRights(const std::string& path,
                                       const platform::FileAttributes& oldAttributes) const {
    if (!platform::isSymbolicLink(path))
        return false;
    if (!treatItem(path, oldAttributes))
        return false;
    if (oldAttributes.isDirectory && !oldAttributes.isSymlink)
        treatBelow(path, 0);
    return true;
}

} // namespace korvun

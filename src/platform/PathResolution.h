#pragma once
// Where a path really leads, for deciding whether it stays inside a folder.
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string>

namespace korvun::platform {

/// The path with every symbolic link resolved (realpath); nullopt when it cannot be.
std::optional<std::string> resolvedPath(const std::string& path);
/// As resolvedPath, for a folder a run asks about again and again (its target): the answer is
/// kept and given again while the path and the answer still lead to the folder they led to
/// (two stats, where resolving reads every component of the path once more).
std::optional<std::string> resolvedPathReused(const std::string& path);
/// The canonical form of an absolute path: its folder resolved with every link followed, its
/// last component kept as it stands (a link there is not followed). nullopt when the path is
/// relative, names "/", ends in "." or "..", or its folder cannot be resolved.
std::optional<std::string> canonicalPath(const std::string& path);
/// path equals root or lies below it, as texts (compare canonical forms).
bool isWithin(const std::string& path, const std::string& root);

} // namespace korvun::platform

#include "platform/UniqueFd.h"

#include <memory>

namespace korvun::platform {

/// How links on the way to an item beneath a confined folder are taken.
enum class LinksBeneath {
    Inside, ///< followed while they stay beneath the folder (a framework's Versions/Current)
    None,   ///< never followed: a link anywhere on the way refuses the path
};

/// While a Confinement lives, every operation of the platform layer on a path below its folder
/// (as text: FOLDER/...) reaches the item beneath the folder's descriptor, opened once when the
/// confinement begins: the folders on the way are resolved by the kernel (openat2 with
/// RESOLVE_BENEATH and RESOLVE_NO_MAGICLINKS) the first time they are needed since the run last
/// renamed or removed something beneath the folder, and the item itself is named in the folder
/// so reached. A way that leads out fails with EXDEV (ELOOP for a link
/// where none may be); folders not made yet are reached below the last one that exists. The
/// folder itself, and every path outside it, are used as they stand.
class Confinement {
  public:
    Confinement(const std::string& folder, LinksBeneath links);
    ~Confinement();
    Confinement(const Confinement&) = delete;
    Confinement& operator=(const Confinement&) = delete;

    /// False when the folder could not be opened (then nothing is confined by it).
    bool active() const { return root_ != nullptr; }
    /// The folder's device and inode, as opened.
    std::uint64_t device() const;
    std::uint64_t inode() const;

    struct Root;

  private:
    std::shared_ptr<const Root> root_;
};

struct HeldFolder;

/// What an operation does to the item it reaches.
enum class ReachFor {
    Use,           ///< reads or changes the item, its name stays
    NameChange,    ///< renames, replaces or removes it: unless it is a regular file (or not
                   ///< there), which no way leads through, the folders reached are forgotten
    SidecarChange, ///< renames or removes its sidecar: the folders reached are forgotten
};

/// A path as the kernel is to be given it for one operation: the path itself when no
/// confinement covers it, else a name in the reached folder's descriptor, held as long as this
/// lives. Converts to false (with errno set) when the path may not be reached.
class Reached {
  public:
    explicit Reached(const std::string& path, ReachFor use = ReachFor::Use);
    ~Reached();
    Reached(const Reached&) = delete;
    Reached& operator=(const Reached&) = delete;

    explicit operator bool() const { return ok_; }
    const std::string& path() const { return own_.empty() ? *given_ : own_; }
    /// The same item for the *at() calls: a folder descriptor (AT_FDCWD when no confinement
    /// covers the path) and the name below it, which spare the kernel a walk through /proc.
    int folder() const { return at_; }
    const char* name() const { return at_ == AT_FDCWD ? given_->c_str() : tail_.c_str(); }
    int error() const { return error_; }

  private:
    void reach(const std::string& path);
    bool reachQuickly(const std::string& relative, const std::string& suffix);
    void noteChange();

    const std::string* given_;
    ReachFor use_;
    bool forgets_ = false; ///< whether the folders reached are forgotten once the change is made
    std::string own_;
    std::shared_ptr<const Confinement::Root> root_;
    std::shared_ptr<const HeldFolder> held_;
    UniqueFd folder_; ///< a folder reached for this item alone
    int at_ = AT_FDCWD;
    std::string tail_;
    bool ok_ = true;
    int error_ = 0;
};

/// The two paths of one operation on two items (a copy, a move, a second name), reached in
/// order: converts to false, errno set by the first that may not be reached, unless both may.
class ReachedPair {
  public:
    ReachedPair(const std::string& from, const std::string& to, ReachFor use = ReachFor::Use)
        : from_(from, use) {
        if (from_)
            to_.emplace(to, use);
    }

    explicit operator bool() const { return to_ && *to_; }
    const Reached& from() const { return from_; }
    const Reached& to() const { return *to_; }

  private:
    Reached from_;
    std::optional<Reached> to_;
};

/// Lets go of the folders reached beneath every confined target: a step of the run begins, and
/// whatever others changed since the last one is reached as it is now.
void forgetReachedFolders();

/// Whether a confinement refuses the path because its way leads out of the confined folder (or
/// through a link where none may be).
bool leadsOutOfConfinement(const std::string& path);
/// How links are taken beneath the confinement that covers the path; nullopt when none does.
std::optional<LinksBeneath> linksBeneath(const std::string& path);
/// The item's path with every folder on its way resolved beneath the confinement that covers
/// it, the item itself not followed: what is handed to a process that walks it again without
/// following links. A path no confinement covers is given as it stands; nullopt when it may not
/// be reached.
std::optional<std::string> resolvedItemPath(const std::string& path);

} // namespace korvun::platform

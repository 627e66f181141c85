#include "platform/Landlock.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvun::platform {
namespace {

// Rights of later ABIs than the system's headers may know.
constexpr std::uint64_t kFsRefer = 1ULL << 13;    // ABI 2
constexpr std::uint64_t kFsTruncate = 1ULL << 14; // ABI 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15; // ABI 5
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;  // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0; // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

constexpr std::uint64_t kRead =
    LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_EXECUTE;
// Device nodes are never made: a process that runs as root could make one for a disk.
constexpr std::uint64_t kReadWrite =
    kRead | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
    LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_SYM |
    kFsRefer | kFsTruncate;
constexpr std::uint64_t kDevice =
    LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | kFsTruncate;
/// What a rule on a file (not a folder) may hold.
constexpr std::uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                      LANDLOCK_ACCESS_FS_READ_FILE | kFsTruncate | kFsIoctlDev;

/// landlock_ruleset_attr as of ABI 6; older kernels are given the part they know.
struct RulesetAttributes {
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};

/// Every file right this ABI handles: handled and not granted means refused.
std::uint64_t handledFsRights(int abi) {
    std::uint64_t rights =
        ((LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1) | kFsRefer | kFsTruncate | kFsIoctlDev;
    if (abi < 2)
        rights &= ~kFsRefer;
    if (abi < 3)
        rights &= ~kFsTruncate;
    if (abi < 5)
        rights &= ~kFsIoctlDev;
    return rights;
}

std::string describe(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

/// Adds one tree; a missing one is no error (a system without /lib32 has nothing there).
bool addTree(int ruleset, const std::string& path, std::uint64_t rights, std::uint64_t handled,
             std::string* error) {
    const UniqueFd tree(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!tree)
        return errno == ENOENT || errno == ENOTDIR;
    struct stat info {};
    landlock_path_beneath_attr rule{};
    rule.parent_fd = tree.get();
    bool added = ::fstat(tree.get(), &info) == 0;
    if (added) {
        rule.allowed_access = rights & handled & (S_ISDIR(info.st_mode) ? ~0ULL : kFileRights);
        added =
            ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
    }
    if (!added)
        *error = describe("landlock rule for " + path);
    return added;
}

} // namespace

int landlockAbi() {
    const long abi =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

LandlockOutcome confineTo(const LandlockRules& rules, std::string* error) {
    const int abi = landlockAbi();
    if (abi == 0)
        return LandlockOutcome::Unavailable;
    RulesetAttributes attributes;
    attributes.handledAccessFs = handledFsRights(abi);
    std::size_t size = sizeof attributes.handledAccessFs;
    if (abi >= 4) {
        attributes.handledAccessNet = kNetBindTcp | kNetConnectTcp;
        size += sizeof attributes.handledAccessNet;
    }
    if (abi >= 6) {
        attributes.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        size += sizeof attributes.scoped;
    }
    const UniqueFd rulesetFd(
        static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0)));
    const int ruleset = rulesetFd.get();
    if (!rulesetFd) {
        *error = describe("landlock ruleset");
        return LandlockOutcome::Failed;
    }
    const auto addAll = [&](const std::vector<std::string>& trees, std::uint64_t rights) {
        for (const std::string& tree : trees) {
            if (!addTree(ruleset, tree, rights, attributes.handledAccessFs, error))
                return false;
        }
        return true;
    };
    bool confined = addAll(rules.readWrite, kReadWrite) && addAll(rules.readOnly, kRead) &&
                    addAll(rules.devices, kDevice);
    if (confined && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        *error = describe("no_new_privs");
        confined = false;
    }
    if (confined && ::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
        *error = describe("landlock restriction");
        confined = false;
    }
    return confined ? LandlockOutcome::Confined : LandlockOutcome::Failed;
}

} // namespace korvun::platform

#include "platform/SyscallFilter.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <vector>

namespace korvun::platform {
namespace {

#if defined(__x86_64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
// The x32 calls of the same kernel carry this bit; none of them is let through.
constexpr unsigned kX32Bit = 0x40000000;
#elif defined(__aarch64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
constexpr unsigned kX32Bit = 0;
#else
#error "the attribute filter knows no other architecture"
#endif

// Calls newer than the system's headers, numbered alike on every architecture since 6.6.
constexpr int kFchmodat2 = 452;
constexpr int kSetxattrat = 463;
constexpr int kRemovexattrat = 466;

/// Calls that change an attribute of the file a path names, make a socket, or reach io_uring.
std::vector<int> refusedCalls() {
    std::vector<int> calls{SYS_fchmodat,         SYS_fchownat,       SYS_setxattr,
                           SYS_lsetxattr,        SYS_removexattr,    SYS_lremovexattr,
                           kFchmodat2,           kSetxattrat,        kRemovexattrat,
                           SYS_socket,           SYS_io_uring_setup, SYS_io_uring_enter,
                           SYS_io_uring_register};
#ifdef SYS_chmod
    for (int call : {SYS_chmod, SYS_chown, SYS_lchown, SYS_utime, SYS_utimes, SYS_futimesat})
        calls.push_back(call);
#endif
    return calls;
}

constexpr std::uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

sock_filter statement(std::uint16_t code, std::uint32_t k) {
    return BPF_STMT(code, k);
}

sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t ifTrue, std::uint8_t ifFalse) {
    return BPF_JUMP(code, k, ifTrue, ifFalse);
}

} // namespace

bool refuseCallsLandlockLeavesOpen(std::string* error) {
    std::vector<sock_filter> program;
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0));
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (kX32Bit != 0) {
        program.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, kX32Bit, 0, 1));
        program.push_back(statement(BPF_RET | BPF_K, kRefuse));
    }
    for (int call : refusedCalls()) {
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
        program.push_back(statement(BPF_RET | BPF_K, kRefuse));
    }
    // utimensat names a file by its path unless the path is null (then: the descriptor). The
    // low half of the pointer is looked at, then the high half.
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_utimensat, 0, 5));
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])));
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2));
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]) + 4));
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0));
    program.push_back(statement(BPF_RET | BPF_K, kRefuse));
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));

    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        *error = std::string("no_new_privs: ") + std::strerror(errno);
        return false;
    }
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) != 0) {
        *error = std::string("seccomp filter: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace korvun::platform

#include "platform/System.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace korvun::platform {
namespace {

// Large enough for any entry of the user and group databases; grown on ERANGE.
constexpr size_t kInitialBuffer = 16384;

template <typename Lookup> auto lookupEntry(Lookup lookup) -> decltype(lookup(nullptr, 0)) {
    for (size_t size = kInitialBuffer; size <= (1u << 24); size *= 4) {
        std::vector<char> buffer(size);
        auto result = lookup(buffer.data(), buffer.size());
        if (result.second != ERANGE)
            return result;
    }
    return {};
}

} // namespace

uid_t currentUserId() {
    return ::getuid();
}

std::string loginName() {
    if (auto name = userName(::getuid()))
        return *name;
    return std::to_string(::getuid());
}

std::optional<std::string> userName(uid_t uid) {
    auto result = lookupEntry([uid](char* buffer, size_t size) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        int error = ::getpwuid_r(uid, &pw, buffer, size, &found);
        std::optional<std::string> name;
        if (error == 0 && found)
            name = found->pw_name;
        return std::pair{name, error};
    });
    return result.first;
}

std::optional<std::string> groupName(gid_t gid) {
    auto result = lookupEntry([gid](char* buffer, size_t size) {
        struct group gr {};
        struct group* found = nullptr;
        int error = ::getgrgid_r(gid, &gr, buffer, size, &found);
        std::optional<std::string> name;
        if (error == 0 && found)
            name = found->gr_name;
        return std::pair{name, error};
    });
    return result.first;
}

std::optional<uid_t> userId(const std::string& name) {
    auto result = lookupEntry([&name](char* buffer, size_t size) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        int error = ::getpwnam_r(name.c_str(), &pw, buffer, size, &found);
        std::optional<uid_t> uid;
        if (error == 0 && found)
            uid = found->pw_uid;
        return std::pair{uid, error};
    });
    return result.first;
}

std::optional<gid_t> groupId(const std::string& name) {
    auto result = lookupEntry([&name](char* buffer, size_t size) {
        struct group gr {};
        struct group* found = nullptr;
        int error = ::getgrnam_r(name.c_str(), &gr, buffer, size, &found);
        std::optional<gid_t> gid;
        if (error == 0 && found)
            gid = found->gr_gid;
        return std::pair{gid, error};
    });
    return result.first;
}

std::optional<gid_t> primaryGroup(uid_t uid) {
    auto result = lookupEntry([uid](char* buffer, size_t size) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        int error = ::getpwuid_r(uid, &pw, buffer, size, &found);
        std::optional<gid_t> gid;
        if (error == 0 && found)
            gid = found->pw_gid;
        return std::pair{gid, error};
    });
    return result.first;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    auto result = lookupEntry([](char* buffer, size_t size) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        int error = ::getpwuid_r(::getuid(), &pw, buffer, size, &found);
        std::optional<std::string> dir;
        if (error == 0 && found && found->pw_dir)
            dir = found->pw_dir;
        return std::pair{dir, error};
    });
    return result.first.value_or("/");
}

std::string executablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

unsigned availableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace korvun::platform

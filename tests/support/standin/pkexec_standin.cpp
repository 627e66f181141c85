// A stand-in for pkexec in tests, never installed: made set-user-id root by the test that uses
// it, it starts korvun-helper of this build as root, as pkexec would after a granted prompt,
// with PKEXEC_UID naming the caller. It starts nothing else.
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* helper = KORVUN_HELPER_PATH;
    if (argc < 2 || std::strcmp(argv[1], helper) != 0) {
        std::fprintf(stderr, "pkexec-standin: starts %s only\n", helper);
        return 127;
    }
    const std::string caller = "PKEXEC_UID=" + std::to_string(::getuid());
    if (::setgroups(0, nullptr) != 0 || ::setgid(0) != 0 || ::setuid(0) != 0) {
        std::perror("pkexec-standin");
        return 127;
    }
    char* environment[] = {const_cast<char*>(caller.c_str()),
                           const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
    ::execve(helper, argv + 1, environment);
    std::perror("pkexec-standin");
    return 127;
}

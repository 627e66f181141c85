// korvun-script: runs one package script, confined. Started by the program with the script
// file, the item being patched and the package folder; it restricts itself before it reads a
// byte of the script, then runs its handler and reports the outcome by its exit status.
#include "platform/Landlock.h"
#include "platform/SyscallFilter.h"
#include "scripts/ScriptChild.h"
#include "scripts/ScriptRunner.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr rlim_t kCpuSeconds = 30;
constexpr rlim_t kAddressSpace = rlim_t{1} << 30;

/// The report is one line, whatever the script's message holds.
void report(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\0')
            c = ' ';
    }
    std::fprintf(stderr, "%s%s\n", korvun::kScriptReportPrefix, text.c_str());
    std::fflush(stderr);
}

bool limit(int resource, rlim_t value) {
    const rlimit bound{value, value};
    return ::setrlimit(resource, &bound) == 0;
}

bool setLimits() {
    // The sanitizers' shadow memory alone is far beyond any address-space bound.
    return limit(RLIMIT_CPU, kCpuSeconds) && limit(RLIMIT_CORE, 0) &&
           (kSanitized || limit(RLIMIT_AS, kAddressSpace));
}

korvun::platform::LandlockRules rulesFor(const std::string& target, const std::string& package) {
    korvun::platform::LandlockRules rules;
    rules.readWrite = {target};
    rules.readOnly = {package,         "/usr",    "/bin",
                      "/sbin",         "/lib",    "/lib32",
                      "/lib64",        "/libx32", "/etc/ld.so.cache",
                      "/etc/localtime"};
    // The sanitizers read the process's own maps.
    if (kSanitized)
        rules.readOnly.push_back("/proc/self");
    rules.devices = {"/dev/null", "/dev/zero", "/dev/urandom"};
    return rules;
}

} // namespace

int main(int argc, char** argv) {
    // Gone with the program that started it; nothing of it for another process to read.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_DUMPABLE, 0);
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
    if (argc != 4) {
        std::fprintf(stderr, "usage: korvun-script SCRIPT TARGET PACKAGE\n");
        return 64;
    }
    const std::string script = argv[1];
    const std::string target = argv[2];
    const std::string package = argv[3];

    if (!setLimits()) {
        report("its limits cannot be set");
        return korvun::kScriptCannotBeConfined;
    }
    std::string error;
    if (korvun::platform::confineTo(rulesFor(target, package), &error) ==
            korvun::platform::LandlockOutcome::Failed ||
        !korvun::platform::refuseCallsLandlockLeavesOpen(&error)) {
        report(error);
        return korvun::kScriptCannotBeConfined;
    }

    std::string text;
    const korvun::ScriptStatus status = korvun::runScriptHandlerOfFile(script, target, &text);
    std::fflush(stdout);
    if (status == korvun::ScriptStatus::Ok)
        return 0;
    report(text);
    return korvun::kScriptStatusBase + static_cast<int>(status);
}

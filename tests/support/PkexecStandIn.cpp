#include "support/PkexecStandIn.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace korvun::testsupport {
namespace {

std::string standInFolder;
pid_t maker = 0;

void removeStandIn() {
    // Only the process that made it: a forked child that ends does not take it away.
    if (::getpid() == maker && !standInFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(standInFolder, ignored);
    }
}

} // namespace

std::string setuidPkexecStandIn() {
    static const std::string path = [] {
        char folder[] = "/tmp/korvun-standin-XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            return std::string();
        standInFolder = folder;
        maker = ::getpid();
        std::atexit(removeStandIn);
        ::chmod(folder, 0711);
        const std::string copy = std::string(folder) + "/pkexec";
        std::error_code error;
        std::filesystem::copy_file(KORVUN_PKEXEC_STANDIN, copy, error);
        if (error || ::chown(copy.c_str(), 0, 0) != 0 || ::chmod(copy.c_str(), 04755) != 0)
            return std::string();
        return copy;
    }();
    return path;
}

std::shared_ptr<platform::PrivilegedLauncher> standInLauncher() {
    return platform::privilegedLauncherThrough(setuidPkexecStandIn(),
                                               KORVUN_BINARY_DIR "/src/korvun-helper");
}

} // namespace korvun::testsupport

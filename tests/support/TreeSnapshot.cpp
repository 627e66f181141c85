#include "support/TreeSnapshot.h"

#include "platform/FileSystem.h"

#include <filesystem>
#include <sys/stat.h>

namespace korvun::testsupport {

std::map<std::string, std::string> snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        std::string line = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
        if (S_ISREG(st.st_mode))
            line += " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec) + " " +
                    platform::readFile(entry.path()).value_or("<unreadable>");
        out[fs::relative(entry.path(), root).string()] = line;
    }
    return out;
}

} // namespace korvun::testsupport

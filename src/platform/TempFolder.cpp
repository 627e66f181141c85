#include "platform/TempFolder.h"

#include "platform/FileIO.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvun::platform {
namespace {

constexpr size_t kMaxHintLength = 200;

std::string temporaryBase() {
    const char* base = std::getenv("TMPDIR");
    std::string folder = (base && *base == '/') ? base : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

/// A hint as one harmless file name: no separators or NULs, bounded length.
std::string sanitizedHint(const std::string& hint) {
    std::string name;
    for (char c : hint.substr(0, kMaxHintLength))
        name += (c == '/' || c == '\0') ? '_' : c;
    return name;
}

} // namespace

TempFolder::TempFolder() {
    std::string pattern = temporaryBase() + "/korvun-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()))
        path_ = buffer.data(); // mkdtemp makes it 0700
}

TempFolder::~TempFolder() {
    if (!path_.empty())
        detail::removeTree(path_, true);
}

std::string TempFolder::uniquePath(const std::string& hint) {
    if (path_.empty())
        return {};
    const std::string suffix = sanitizedHint(hint);
    for (;;) {
        // A leading number keeps every name unique and never of the "._" sidecar form.
        std::string candidate = path_ + "/" + std::to_string(++counter_);
        if (!suffix.empty())
            candidate += "-" + suffix;
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0)
            return candidate;
    }
}

} // namespace korvun::platform

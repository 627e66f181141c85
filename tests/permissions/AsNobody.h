#pragma once
// The ordinary user's view, for tests that run as root: a forked child drops to nobody and
// runs the body there, and a private folder that nobody owns holds what it works on.
#include "platform/FileSystem.h"
#include "platform/PrivilegedHelper.h"
#include "support/InChild.h"
#include "support/PkexecStandIn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvun::testsupport {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

/// Runs body in a child process as nobody; true when it ended without a failed expectation
/// (the child's failures are printed as they happen).
inline bool runAsNobody(const std::function<void()>& body) {
    const auto dropToNobody = [] {
        return ::setgroups(0, nullptr) == 0 && ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0;
    };
    return exitOfChild(dropToNobody, body, 2) == 0;
}

/// Runs body as nobody and expects it to pass.
inline void expectAsNobody(const std::function<void()>& body) {
    EXPECT_TRUE(runAsNobody(body)) << "the expectations that failed as nobody are above";
}

/// A folder under /tmp owned by nobody (0700), removed with everything in it, locked or not.
class NobodyFolder {
  public:
    NobodyFolder() {
        char path[] = "/tmp/korvun-nobody-XXXXXX";
        if (::mkdtemp(path) != nullptr)
            path_ = path;
        ::chown(path_.c_str(), kNobody, kNogroup);
        ::chmod(path_.c_str(), 0700);
    }
    ~NobodyFolder() {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
            if (!entry.is_symlink())
                platform::setImmutable(entry.path(), false);
        }
        std::filesystem::remove_all(path_, ignored);
    }
    NobodyFolder(const NobodyFolder&) = delete;
    NobodyFolder& operator=(const NobodyFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

/// A file with text, its owner and mode; folders made as needed, owned by nobody.
inline void makeFile(const std::string& path, uid_t owner, mode_t mode,
                     const std::string& text = "data") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
    ::chown(path.c_str(), owner, owner == 0 ? 0 : kNogroup);
    ::chmod(path.c_str(), mode);
}

inline void makeFolder(const std::string& path, uid_t owner, mode_t mode) {
    std::filesystem::create_directories(path);
    ::chown(path.c_str(), owner, owner == 0 ? 0 : kNogroup);
    ::chmod(path.c_str(), mode);
}

inline struct stat statOf(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

inline bool isLocked(const std::string& path) {
    auto attributes = platform::attributes(path);
    return attributes && attributes->immutable.value_or(false);
}

/// Records every scope it is asked to launch a helper for, and launches it through the given
/// launcher (none: every launch is refused, as a dismissed prompt).
class ScriptedLauncher : public platform::PrivilegedLauncher {
  public:
    explicit ScriptedLauncher(std::shared_ptr<platform::PrivilegedLauncher> through = nullptr)
        : through_(std::move(through)) {}
    std::shared_ptr<platform::PrivilegedHelper>
    launch(const platform::HelperScope& scope) override {
        scopes.push_back(scope);
        return through_ ? through_->launch(scope) : nullptr;
    }
    std::string lastFailure() const override {
        return through_ ? through_->lastFailure() : failure;
    }
    std::vector<platform::HelperScope> scopes;
    /// What a launch that gives no helper says of it.
    std::string failure;

  private:
    std::shared_ptr<platform::PrivilegedLauncher> through_;
};

/// The real helper through pkexec's stand-in: made ready by root, used by nobody.
inline std::shared_ptr<ScriptedLauncher> rootHelperLauncher() {
    return std::make_shared<ScriptedLauncher>(standInLauncher());
}

} // namespace korvun::testsupport

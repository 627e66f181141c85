#include "platform/FileSystem.h"
#include "platform/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvun::platform;

namespace {

TEST(TempFolder, IsPrivateAndGivesNewNames) {
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    struct stat st {};
    ASSERT_EQ(::stat(temp.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        const std::string path = temp.uniquePath(i % 2 ? "Demo.app" : "");
        EXPECT_EQ(deletingLastPathComponent(path), temp.path());
        EXPECT_FALSE(exists(path));
        EXPECT_TRUE(names.insert(path).second) << path;
    }
    const std::string hinted = temp.uniquePath("../../evil/._x");
    EXPECT_EQ(deletingLastPathComponent(hinted), temp.path());
    EXPECT_TRUE(writeFile(hinted, "x"));
    EXPECT_EQ(listDirectory(temp.path())->size(), 1u); // never taken for a sidecar
}

TEST(TempFolder, GoesWithEverythingInsideEvenReadOnlyFolders) {
    std::string path;
    {
        TempFolder temp;
        path = temp.path();
        ASSERT_TRUE(createDirectories(path + "/a/b"));
        ASSERT_TRUE(writeFile(path + "/a/b/file", "x"));
        ASSERT_TRUE(writeFile(resourceForkPath(path + "/a/b/file"), "fork"));
        ASSERT_EQ(::chmod((path + "/a/b/file").c_str(), 0400), 0);
        ASSERT_EQ(::chmod((path + "/a/b").c_str(), 0500), 0);
        ASSERT_EQ(::chmod((path + "/a").c_str(), 0000), 0);
    }
    EXPECT_FALSE(exists(path));
}

// As an ordinary user, whose folders made read-only inside really do refuse removal.
TEST(TempFolder, GoesWithReadOnlyContentsForAnOrdinaryUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to an unprivileged user";
    TempFolder shared; // holds the child's folder, removed by root in the end
    ASSERT_EQ(::chmod(shared.path().c_str(), 0777), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        ::setenv("TMPDIR", shared.path().c_str(), 1);
        std::string path;
        {
            TempFolder temp;
            path = temp.path();
            if (path.empty() || !createDirectories(path + "/a/b") ||
                !writeFile(path + "/a/b/file", "x") ||
                !writeFile(resourceForkPath(path + "/a/b/file"), "fork") ||
                ::chmod((path + "/a/b").c_str(), 0500) != 0 ||
                ::chmod((path + "/a").c_str(), 0) != 0)
                ::_exit(11);
        }
        ::_exit(exists(path) ? 12 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(listDirectory(shared.path())->size(), 0u);
}

TEST(TempFolder, GoesWithLockedFilesInside) {
    std::string path;
    {
        TempFolder temp;
        path = temp.path();
        ASSERT_TRUE(createDirectories(path + "/sub"));
        ASSERT_TRUE(writeFile(path + "/sub/locked", "x"));
        if (::geteuid() != 0 || !setImmutable(path + "/sub/locked", true))
            GTEST_SKIP() << "needs root on a file system with FS_IMMUTABLE_FL";
        ASSERT_TRUE(setImmutable(path + "/sub", true));
    }
    EXPECT_FALSE(exists(path));
}

TEST(TempFolder, LivesUnderTMPDIR) {
    TempFolder base;
    const char* saved = std::getenv("TMPDIR");
    const std::string previous = saved ? saved : "";
    ::setenv("TMPDIR", (base.path() + "/").c_str(), 1);
    {
        TempFolder inner;
        EXPECT_EQ(deletingLastPathComponent(inner.path()), base.path());
    }
    ::setenv("TMPDIR", "relative/path", 1);
    {
        TempFolder fallback;
        EXPECT_EQ(deletingLastPathComponent(fallback.path()), "/tmp");
    }
    ::setenv("TMPDIR", (base.path() + "/missing").c_str(), 1);
    {
        TempFolder failed;
        EXPECT_TRUE(failed.path().empty());
        EXPECT_TRUE(failed.uniquePath().empty());
    }
    if (saved)
        ::setenv("TMPDIR", previous.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

} // namespace

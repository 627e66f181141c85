#include "platform/FileSystem.h"
#include "platform/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sys/stat.h>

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

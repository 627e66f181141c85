#include "platform/FileSystem.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace korvun::platform;

namespace {

TEST(System, UsersAndGroups) {
    EXPECT_EQ(currentUserId(), ::getuid());
    EXPECT_EQ(userName(0), "root");
    EXPECT_EQ(userId("root"), 0u);
    EXPECT_EQ(groupName(0), "root");
    EXPECT_EQ(groupId("root"), 0u);
    EXPECT_EQ(primaryGroup(0), 0u);
    EXPECT_EQ(userId(loginName()), ::getuid());
    EXPECT_FALSE(userId("no-such-user-korvun"));
    EXPECT_FALSE(groupId("no-such-group-korvun"));
    EXPECT_FALSE(userName(4000000000u));
}

TEST(System, HomeFolderAndExecutable) {
    const char* saved = std::getenv("HOME");
    const std::string previous = saved ? saved : "";
    ::setenv("HOME", "/home/elsewhere", 1);
    EXPECT_EQ(homeFolder(), "/home/elsewhere");
    ::unsetenv("HOME");
    EXPECT_FALSE(homeFolder().empty());
    if (saved)
        ::setenv("HOME", previous.c_str(), 1);
    EXPECT_EQ(lastPathComponent(executablePath()), "tests_platform");
}

} // namespace

#include "platform/UniqueFd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using korvun::platform::UniqueFd;
using korvun::platform::UniquePipe;

namespace {

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceWhateverHoldsItLast) {
    int fd = -1;
    {
        UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        fd = first.get();
        ASSERT_TRUE(first);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        UniqueFd third;
        third = std::move(second);
        EXPECT_EQ(third.get(), fd);
        EXPECT_TRUE(isOpen(fd));
    }
    EXPECT_FALSE(isOpen(fd));
}

TEST(UniqueFd, ReleaseGivesUpAndResetClosesTheOld) {
    UniqueFd held(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int released = held.release();
    EXPECT_FALSE(held);
    EXPECT_TRUE(isOpen(released));
    held.reset(released);
    errno = ENOSPC;
    held.reset();
    EXPECT_EQ(errno, ENOSPC) << "the caller's errno outlives the close";
    EXPECT_FALSE(isOpen(released));
}

TEST(UniqueFd, CloseAnswersWhetherItWorked) {
    UniqueFd held(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(held.close());
    EXPECT_FALSE(held);
    EXPECT_FALSE(held.close());
    EXPECT_EQ(errno, EBADF);
}

TEST(UniquePipe, BothEndsCloseOnExec) {
    UniquePipe pipe;
    ASSERT_TRUE(pipe.open());
    EXPECT_EQ(::write(pipe.write.get(), "x", 1), 1);
    char c = 0;
    EXPECT_EQ(::read(pipe.read.get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
    EXPECT_TRUE(::fcntl(pipe.read.get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(pipe.write.get(), F_GETFD) & FD_CLOEXEC);
}

} // namespace

#pragma once
// Runs a test's body in a forked child, for what must not reach the test process itself (a
// user dropped to, a private mount): the child's failed expectations print as they happen,
// and its exit status tells whether there were any.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace korvun::testsupport {

/// The exit status of a child that runs enter() and, when that holds, body(): 0 when body
/// ended without a failed expectation, 1 when it had one, refused (enter() failing) or -1
/// when the child did not end by exiting.
inline int exitOfChild(const std::function<bool()>& enter, const std::function<void()>& body,
                       int refused) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (!enter())
            ::_exit(refused);
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace korvun::testsupport

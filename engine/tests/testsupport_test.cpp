// SPDX-License-Identifier: MIT
// The helpers that the tests lean on must not hang them either.
#include "testsupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(WaitForChild, GivesUpOnAChildThatNeverEnds) {
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;) {
            ::pause();
        }
    }
    int status = 0;
    EXPECT_FALSE(amxtest::WaitForChild(child, status, 1));
    // Killed and reaped: no such child is left.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(::kill(child, 0), -1);
}

TEST(WaitForChild, ReturnsTheStatusOfAChildThatEnds) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(7);
    }
    int status = 0;
    ASSERT_TRUE(amxtest::WaitForChild(child, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

}  // namespace

#include "posixio.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

#include "testsupport.h"

namespace {

void Interrupted(int) {}

// A pipe read slowly, with a timer interrupting the writer every
// millisecond, makes the system write only part of what it is given; every
// byte must still arrive once and in order.
TEST(WriteAll, CompletesPartialWritesInOrder) {
    amxtest::Bytes head(100), tail(3 << 20);
    for (std::size_t i = 0; i < head.size(); ++i) head[i] = static_cast<unsigned char>(i);
    for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<unsigned char>(i * 7 + 1);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    amxtest::Bytes received;
    std::thread reader([&] {
        unsigned char chunk[4096];
        for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) != 0;) {
            if (n > 0) received.insert(received.end(), chunk, chunk + n);
        }
    });

    struct sigaction action {};
    action.sa_handler = Interrupted;  // no SA_RESTART: a blocked write returns early
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
    const struct itimerval every = {{0, 1000}, {0, 1000}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
    const bool ok = amx::WriteAll(fds[1], head.data(), head.size(), tail.data(), tail.size());
    const struct itimerval off = {};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);

    EXPECT_TRUE(ok);
    EXPECT_EQ(received, amxtest::Concat(head, tail));
}

TEST(WriteAll, EmptyPartsWriteNothing) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const unsigned char byte = 42;
    EXPECT_TRUE(amx::WriteAll(fds[1], nullptr, 0, nullptr, 0));
    EXPECT_TRUE(amx::WriteAll(fds[1], nullptr, 0, &byte, 1));
    ::close(fds[1]);
    unsigned char buffer[4] = {};
    EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 42);
    ::close(fds[0]);
}

}  // namespace

#include "net/poll_set.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

struct socket_pair {
    int fd[2] = {-1, -1};
    socket_pair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
    ~socket_pair()
    {
        close(fd[0]);
        close(fd[1]);
    }
};

TEST(poll_set, empty_set_sleeps_for_the_timeout)
{
    poll_set set;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(set.wait(50), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

TEST(poll_set, negative_descriptors_are_ignored_and_unknown_ones_answer_false)
{
    poll_set set;
    set.add(-1, true, true);
    EXPECT_EQ(set.size(), 0);
    EXPECT_FALSE(set.is_readable(-1));
    EXPECT_FALSE(set.is_readable(1000));
    EXPECT_FALSE(set.is_writable(5));
}

TEST(poll_set, read_and_write_interest_are_reported_separately)
{
    socket_pair p;
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    poll_set set;
    set.add(p.fd[0], true, false);
    set.add(p.fd[1], false, true);
    EXPECT_EQ(set.wait(1000), 2);
    EXPECT_TRUE(set.is_readable(p.fd[0]));
    // Writable, but not asked for.
    EXPECT_FALSE(set.is_writable(p.fd[0]));
    EXPECT_TRUE(set.is_writable(p.fd[1]));
    EXPECT_FALSE(set.is_readable(p.fd[1]));
    // After clear the old answers are gone until the next wait.
    set.clear();
    EXPECT_FALSE(set.is_readable(p.fd[0]));
    set.add(p.fd[0], true, false);
    EXPECT_FALSE(set.is_readable(p.fd[0]));
    EXPECT_EQ(set.wait(1000), 1);
    EXPECT_TRUE(set.is_readable(p.fd[0]));
}

TEST(poll_set, a_descriptor_added_twice_answers_from_the_later_entry)
{
    socket_pair p;
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    poll_set set;
    set.add(p.fd[0], true, false);
    set.add(p.fd[0], false, true);
    EXPECT_EQ(set.size(), 2);
    EXPECT_EQ(set.wait(1000), 2);
    EXPECT_FALSE(set.is_readable(p.fd[0]));
    EXPECT_TRUE(set.is_writable(p.fd[0]));
}

TEST(poll_set, high_descriptors_grow_the_index)
{
    socket_pair p;
    const int high = dup2(p.fd[0], 1000);
    ASSERT_EQ(high, 1000);
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    poll_set set;
    set.add(high, true, false);
    EXPECT_EQ(set.wait(1000), 1);
    EXPECT_TRUE(set.is_readable(1000));
    EXPECT_FALSE(set.is_readable(999));
    EXPECT_FALSE(set.is_readable(1023));
    close(high);
}

} // namespace

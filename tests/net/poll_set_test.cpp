#include "net/poll_set.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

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

TEST(poll_set, kept_entries_answer_like_added_ones_and_stay_in_the_kernel_between_passes)
{
    socket_pair p;
    poll_set set;
    for (int pass = 0; pass < 3; pass++) {
        set.clear();
        set.keep(p.fd[0], 11, true, false);
        set.keep(p.fd[1], 12, false, true);
        // Nothing to read yet: only the write interest answers.
        EXPECT_EQ(set.wait(1000), 1);
        EXPECT_FALSE(set.is_readable(p.fd[0]));
        EXPECT_TRUE(set.is_writable(p.fd[1]));
        EXPECT_EQ(set.kept_in_kernel(), 2);
    }
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    set.clear();
    set.keep(p.fd[0], 11, true, false);
    set.keep(p.fd[1], 12, false, false);
    EXPECT_EQ(set.wait(1000), 1);
    EXPECT_TRUE(set.is_readable(p.fd[0]));
    EXPECT_FALSE(set.is_writable(p.fd[0]));
    EXPECT_FALSE(set.is_writable(p.fd[1]));
    // Level-triggered: unread, it answers again.
    set.clear();
    set.keep(p.fd[0], 11, true, false);
    EXPECT_EQ(set.wait(1000), 1);
    EXPECT_TRUE(set.is_readable(p.fd[0]));
    // The one left out has left the kernel's set.
    EXPECT_EQ(set.kept_in_kernel(), 1);
}

TEST(poll_set, hand_over_updates_the_kernel_before_the_wait_and_the_wait_answers_alike)
{
    socket_pair p;
    poll_set set;
    set.keep(p.fd[0], 11, true, false);
    set.keep(p.fd[1], 12, true, false);
    EXPECT_EQ(set.kept_in_kernel(), 0);
    set.hand_over();
    // Held by the kernel before the wait: a loop hands them over under its
    // lock and then waits without it.
    EXPECT_EQ(set.kept_in_kernel(), 2);
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    EXPECT_EQ(set.wait(1000), 1);
    EXPECT_TRUE(set.is_readable(p.fd[0]));
    // The next pass leaves one out: its hand_over takes it from the kernel.
    set.clear();
    set.keep(p.fd[0], 11, true, false);
    set.hand_over();
    EXPECT_EQ(set.kept_in_kernel(), 1);
    EXPECT_EQ(set.wait(1000), 1);
    EXPECT_TRUE(set.is_readable(p.fd[0]));
}

TEST(poll_set, a_reused_descriptor_number_with_a_new_identity_is_watched_again)
{
    auto first = std::make_unique<socket_pair>();
    poll_set set;
    set.keep(first->fd[0], 1, true, false);
    EXPECT_EQ(set.wait(0), 0);
    const int number = first->fd[0];
    first.reset();
    // The lowest free numbers come back: the new pair gets the old ones.
    socket_pair second;
    ASSERT_EQ(second.fd[0] == number || second.fd[1] == number, true);
    const int reader = second.fd[0] == number ? second.fd[0] : second.fd[1];
    const int writer = reader == second.fd[0] ? second.fd[1] : second.fd[0];
    ASSERT_EQ(write(writer, "x", 1), 1);
    set.clear();
    set.keep(reader, 2, true, false);
    EXPECT_EQ(set.wait(1000), 1);
    EXPECT_TRUE(set.is_readable(reader));
}

TEST(poll_set, added_and_kept_entries_wait_together)
{
    socket_pair kept;
    socket_pair added;
    poll_set set;
    struct step {
        bool kept_ready;
        bool added_ready;
    };
    for (const step& s : {step{false, true}, step{true, false}, step{true, true}}) {
        socket_pair* ready[] = {s.kept_ready ? &kept : nullptr, s.added_ready ? &added : nullptr};
        for (socket_pair* p : ready) {
            if (p) {
                ASSERT_EQ(write(p->fd[1], "x", 1), 1);
            }
        }
        set.clear();
        set.keep(kept.fd[0], 7, true, false);
        set.add(added.fd[0], true, false);
        EXPECT_EQ(set.wait(1000), int(s.kept_ready) + int(s.added_ready));
        EXPECT_EQ(set.is_readable(kept.fd[0]), s.kept_ready);
        EXPECT_EQ(set.is_readable(added.fd[0]), s.added_ready);
        char byte;
        for (socket_pair* p : ready) {
            if (p) {
                ASSERT_EQ(read(p->fd[0], &byte, 1), 1);
            }
        }
    }
    // Nothing ready in either: the wait runs out.
    set.clear();
    set.keep(kept.fd[0], 7, true, false);
    set.add(added.fd[0], true, false);
    EXPECT_EQ(set.wait(20), 0);
}

TEST(poll_set, a_kept_descriptor_whose_peer_closed_answers_hang_up)
{
    socket_pair p;
    close(p.fd[1]);
    p.fd[1] = -1;
    poll_set set;
    set.keep(p.fd[0], 3, true, false);
    EXPECT_EQ(set.wait(1000), 1);
    // A stream socket whose peer is gone reads as readable (end of file).
    EXPECT_TRUE(set.is_readable(p.fd[0]));
}

} // namespace

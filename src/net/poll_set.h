#pragma once
// poll_set: the readiness set of one loop. Each pass clears it, adds the
// descriptors to watch with a read and/or write interest, waits once, then
// asks descriptor by descriptor. Answers come from an index by descriptor
// number, so each question costs one array access.
//
// Both arrays only grow (doubling), so a loop that refills its set every
// pass stops allocating after the first passes. The set knows descriptors
// only, no sockets; it has no lock and belongs to the one thread whose loop
// owns it.
#include <poll.h>

#include <cstdint>
#include <vector>

class poll_set {
public:
    // Forgets every entry; capacities stay.
    void clear();
    // One entry; a negative descriptor is ignored. Adding a descriptor twice
    // passes both entries to poll and answers from the later one.
    void add(int fd, bool want_read, bool want_write);
    // An entry whose answer is known already (revents as poll gives it):
    // a set filled from another readiness source, for readers that ask a
    // poll_set. Not to be passed to wait.
    void add_ready(int fd, short revents);
    // poll over the entries: its result (-1 with errno on error). With no
    // entry, sleeps timeout_ms and answers 0.
    int wait(int timeout_ms);
    // Whether the last wait reported POLLIN (POLLOUT) for the descriptor's
    // entry of this pass; false for descriptors not added since clear.
    bool is_readable(int fd) const { return returned(fd) & POLLIN; }
    bool is_writable(int fd) const { return returned(fd) & POLLOUT; }
    // POLLERR: a socket has an error waiting (a kept send error).
    bool has_error(int fd) const { return returned(fd) & POLLERR; }
    int32_t size() const { return count; }

private:
    short returned(int fd) const;

    int32_t count = 0;
    std::vector<pollfd> entries;
    std::vector<int32_t> index;
};

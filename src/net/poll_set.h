#pragma once
// poll_set: the readiness set of one loop. Each pass clears it, adds the
// descriptors to watch with a read and/or write interest, waits once, then
// asks descriptor by descriptor. Answers come from an index by descriptor
// number, so each question costs one array access.
//
// Two kinds of entry. An added one is handed to poll at every wait. A kept
// one (keep) names a descriptor that lives for many passes (a listener, a
// UDP service socket, a pipe): the kernel holds it in an epoll set between
// waits, and a wait touches it again only when its interest or its identity
// changed or it was left out of a pass. poll over a set costs the kernel
// each watched descriptor twice per wait (queued on before the sleep,
// asked again and taken off after it), epoll only the ready ones: a loop
// whose passes wake for one datagram among twenty sockets pays for one.
//
// The identity of a kept entry tells a reused descriptor number from the
// descriptor kept before: the kernel drops a closed descriptor from its
// set by itself, so a new socket that got the same number must be handed
// to it again. The owner gives an identity that changes whenever the
// number names another open file (a serial of the socket's opening, in a
// range of its own per kind of socket; never 0). A descriptor kept in the
// last pass and left out of this one is taken out of the kernel's set.
//
// The answers are the same for both kinds (POLLIN, POLLOUT, POLLERR and
// POLLHUP as poll gives them, level-triggered), and so is wait's result:
// the number of entries with an answer. With added entries and kept ones
// in one pass, poll watches the added ones and the epoll set together
// (the epoll set is readable while a kept descriptor is ready), and a
// second look asks the epoll set which.
//
// Arrays only grow (doubling), so a loop that refills its set every pass
// stops allocating after the first passes. The set knows descriptors
// only, no sockets; it has no lock and belongs to the one thread whose loop
// owns it.
#include <poll.h>
#include <sys/epoll.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "net/epoll_set.h"

class poll_set {
public:
    poll_set() = default;
    poll_set(const poll_set&) = delete;
    poll_set& operator=(const poll_set&) = delete;

    // Forgets every entry of the pass; capacities and what the kernel
    // keeps stay.
    void clear();
    // One entry; a negative descriptor is ignored. Adding a descriptor twice
    // passes both entries to poll and answers from the later one.
    void add(int fd, bool want_read, bool want_write);
    // One kept entry (see above); identity 0 makes it an added one. A
    // negative descriptor is ignored; added twice, the later entry answers
    // and its interest is kept.
    void keep(int fd, uint64_t identity, bool want_read, bool want_write);
    // An entry whose answer is known already (revents as poll gives it):
    // a set filled from another readiness source, for readers that ask a
    // poll_set. Not to be passed to wait.
    void add_ready(int fd, short revents);
    // Brings what the kernel keeps in line with this pass's kept entries.
    // A loop whose other threads close descriptors under its lock calls it
    // before letting the lock go for the wait, after the pass's last add:
    // the kernel's set is then changed only while no other thread can
    // close or open a number. wait does it when the pass has not yet.
    void hand_over();
    // Waits over the entries: the number with an answer (-1 with errno on
    // error). With no entry, sleeps timeout_ms and answers 0.
    int wait(int timeout_ms);
    // Whether the last wait reported POLLIN (POLLOUT) for the descriptor's
    // entry of this pass; false for descriptors not added since clear.
    bool is_readable(int fd) const { return returned(fd) & POLLIN; }
    bool is_writable(int fd) const { return returned(fd) & POLLOUT; }
    // POLLERR: a socket has an error waiting (a kept send error).
    bool has_error(int fd) const { return returned(fd) & POLLERR; }
    int32_t size() const { return count; }
    // How many descriptors the kernel keeps for this set now (those kept
    // in the last wait).
    int32_t kept_in_kernel() const { return int32_t(registered.size()); }

private:
    // What the kernel's set holds for one descriptor number.
    struct kernel_entry {
        uint64_t identity = 0;  // 0: nothing
        uint32_t tag = 0;       // changes with every registration
        uint32_t pass = 0;      // the last wait whose entries kept it
        short events = 0;
        bool listed = false;    // in registered
    };

    short returned(int fd) const;
    void add_entry(int fd, bool want_read, bool want_write, uint64_t identity);
    // Brings the kernel's set in line with the kept entry i; false when
    // the kernel refused (the entry is then polled in this pass).
    bool hand_to_kernel(int32_t i);
    void drop_left_out();
    // Answers the kept entries from the events of one epoll look: how
    // many it answered.
    int take_events(int n);
    int kept_wait(int timeout_ms);
    int mixed_wait(int timeout_ms);

    int32_t count = 0;
    std::vector<pollfd> entries;
    std::vector<uint64_t> identities;  // per entry: 0 polled, else kept
    std::vector<int32_t> index;

    // Made with the first kept entry: a loop that keeps nothing (a client
    // thread's) opens no epoll descriptor.
    std::unique_ptr<epoll_set> kernel_set;
    bool epoll_failed = false;
    uint32_t pass = 0;
    uint32_t next_tag = 0;
    bool handed_over = false;  // hand_over done for this pass
    int32_t polled_entries = 0;  // entries of this pass handed to poll
    int32_t kept_count = 0;  // kept entries this pass
    int32_t kept_seen = 0;   // distinct descriptors of them the kernel holds
    bool refused = false;    // the kernel refused one of them
    std::vector<kernel_entry> kernel;  // by descriptor number
    std::vector<int> registered;       // descriptors with kernel[fd].listed
    std::vector<pollfd> polled;        // the poll array of a mixed wait
    std::vector<epoll_event> events;
};

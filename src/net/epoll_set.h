#pragma once
// epoll_set: a readiness set that the kernel keeps between waits. A loop
// with many descriptors (the RTP thread's media sockets) registers each
// descriptor once with a tag and gets back only the ready ones per wait,
// so neither the registration nor the wait costs per watched descriptor.
//
// A closed descriptor leaves the kernel's set by itself; a tag names what
// the owner registered, so after a descriptor number is reused the owner
// checks that the tag still names the descriptor before use (the RTP
// thread does). Level-triggered; watch gives read interest, add and
// modify the interest they are told (a poll_set keeps its long-lived
// descriptors here with theirs). No lock: the set belongs to the one
// thread whose loop owns it.
#include <sys/epoll.h>

#include <cstdint>

class epoll_set {
public:
    epoll_set();
    ~epoll_set();
    epoll_set(const epoll_set&) = delete;
    epoll_set& operator=(const epoll_set&) = delete;

    // False when the kernel gave no epoll descriptor (logged once at
    // construction); every other call then fails.
    bool is_open() const { return fd >= 0; }
    // Watches the descriptor for reading, tagged; a descriptor already
    // watched gets the new tag. False (with errno) on a refusal.
    bool watch(int descriptor, uint64_t tag);
    // The kernel's own steps, each false with its errno (EEXIST for an add
    // of a descriptor watched already, ENOENT for a modify of one not
    // watched): events are EPOLLIN, EPOLLOUT and the like.
    bool add(int descriptor, uint32_t events, uint64_t tag);
    bool modify(int descriptor, uint32_t events, uint64_t tag);
    // Stops watching; nothing for a descriptor not watched or closed.
    void unwatch(int descriptor);
    // Waits at most timeout_ms (0: a look, -1: no limit) for ready
    // descriptors: their count (-1 with errno on an error).
    int wait(epoll_event* events, int max_events, int timeout_ms);
    // The set's own descriptor, readable while a watched one is ready (for
    // a poll over other descriptors and the set together); -1 when closed.
    int descriptor() const { return fd; }

private:
    int fd = -1;
};

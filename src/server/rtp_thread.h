#pragma once
// The RTP thread: the one thread that reads media. The media sockets of
// the server half (the call ports' RTP, RTCP, pass-through and T.38
// sockets and the RTP input ports) and an eventfd are watched in one epoll
// set that the kernel keeps between passes; each pass waits until a socket
// is readable or the first job of rtp_timer_queue is due, runs the due
// jobs and reads at most one datagram per ready socket. While the thread
// waits, a timer descriptor in the same set is kept armed for the first
// job: a job armed from another thread for later (a port's media clock or
// report) only moves it, and the thread wakes when that job falls due; a
// job due at once, or a wake-up, writes the eventfd and ends the wait. The
// reads of a pass are made together in one call and its sends gathered and
// made together at its end (net/udp_ring.h), where the kernel offers an
// io_uring.
//
// Under load (thousands of datagrams a second) passes are paced to one
// every millisecond, so a wake reads what arrived meanwhile rather
// than sleeping and waking per datagram, and every due job of the queue
// runs in the pass that finds it due; a wait that the first datagram of a
// burst ends after an idle span is held up to a millisecond for the rest
// of it.
//
// The watched set follows the ports: it is looked over again when
// media_sockets_generation (media/call_port_map.h) moved (the ports named
// by the change alone where it named them), and every 100 milliseconds in
// full when a UDP socket was opened or moved since the last full look
// (udp_socket::openings_and_moves; no later than a poll rebuilt per pass
// found a new socket, since an idle wait lasts up to 200 ms), so a steady
// relay walks no port between changes; between looks a ready socket is checked
// against its port before it is read, so a socket that was closed, moved
// or left out since is never read under the wrong port. The sockets of the
// RTP pairs kept for later calls (media/call_port_alloc.h) stay in the set:
// what reaches them is dropped here.
//
// At its start the thread turns the pool of kept RTP pairs on.
//
// The thread holds srv_run_mutex for all its work and lets it go only
// around the wait.
#include <sys/epoll.h>

#include <cstdint>
#include <vector>

#include "core/clock.h"
#include "core/mutex.h"
#include "net/epoll_set.h"
#include "net/poll_set.h"
#include "net/udp_ring.h"

struct rtp_thread_state {
    rtp_thread_state();
    ~rtp_thread_state();
    rtp_thread_state(const rtp_thread_state&) = delete;
    rtp_thread_state& operator=(const rtp_thread_state&) = delete;

    // What a descriptor was watched as: the socket's serial and the tag.
    struct watch_entry {
        uint64_t serial = 0;
        uint64_t tag = 0;
        uint32_t round = 0;   // the last look that wanted it
        bool on = false;
    };

    epoll_set watched;
    std::vector<watch_entry> watches;   // by descriptor
    // The descriptors each port was watched under since the last full
    // look, by port index (some may have moved on since: the tag tells).
    std::vector<std::vector<int>> port_fds;
    // The indices whose list may hold descriptors (each once), cleared
    // with the lists at each full look.
    std::vector<int> ports_with_fds;
    std::vector<bool> port_has_fds;
    int32_t media_watched = 0;          // media sockets at the last look
    uint32_t round = 0;                 // looks so far
    uint64_t generation_seen = 0;
    uint64_t sockets_seen = 0;          // openings_and_moves at the last full look
    time_ns last_look;
    bool looked = false;
    // Pacing under load (rtp_thread.cpp): media datagrams read since
    // window_start, and whether passes are paced now.
    int64_t window_datagrams = 0;
    time_ns window_start;
    bool pacing = false;
    // The last paced wait was held for the rest of a burst: the next one
    // starts without a pace.
    bool gathered = false;
    // The ready descriptors of a pass, for the RTP input ports' reader.
    poll_set set;
    epoll_event events[256];
    condition wakeup;   // used when no media socket is watched
    int wake_fd = -1;   // eventfd written by rtp_timer_queue's wake-up
    // Kept armed by rtp_timer_queue for its first entry while the thread
    // waits: a job armed for later moves it instead of waking the thread.
    int timer_fd = -1;
    time_ns previous_end;
    time_ns wait_start;
    time_ns wait_end;
    int poll_result = 0;
    unsigned char buffer[65536];
    // The reads of a pass made ahead together and its sends gathered
    // (net/udp_ring.h); closed where the kernel offers no io_uring.
    udp_ring ring;
};

// One pass, srv_run_mutex held (it is let go during the wait only).
void rtp_pass(rtp_thread_state& state);

// Passes that woke because the wake-up descriptor was written (tests).
extern int64_t rtp_poll_wakeups;
// Looks over every port made so far (tests).
extern int64_t rtp_full_looks;
// Paced waits held for the rest of a burst (tests).
extern int64_t rtp_gathered_waits;

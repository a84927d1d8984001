#pragma once
// The RTP thread: the one thread that reads media. Each pass polls every
// media socket of the server half (the call ports' RTP, RTCP, pass-through
// and T.38 sockets and the RTP input ports) together with an eventfd, waits
// until a socket is readable or the first job of rtp_timer_queue is due,
// runs at most one due job and reads at most one datagram per readable
// socket. A job armed from another thread during the poll writes the
// eventfd, so the poll ends at once rather than at its time-out.
//
// The thread holds srv_run_mutex for all its work and lets it go only
// around the poll or the condition wait.
#include <cstdint>

#include "core/clock.h"
#include "core/mutex.h"
#include "net/poll_set.h"

struct rtp_thread_state {
    rtp_thread_state();
    ~rtp_thread_state();
    rtp_thread_state(const rtp_thread_state&) = delete;
    rtp_thread_state& operator=(const rtp_thread_state&) = delete;

    poll_set set;
    condition wakeup;   // used when the poll set holds no media socket
    int wake_fd = -1;   // eventfd written by rtp_timer_queue's wake-up
    time_ns previous_end;
    time_ns wait_start;
    time_ns wait_end;
    int poll_result = 0;
    unsigned char buffer[65536];
};

// One pass, srv_run_mutex held (it is let go during the wait only).
void rtp_pass(rtp_thread_state& state);

// Passes that woke because the wake-up descriptor was written (tests).
extern int64_t rtp_poll_wakeups;

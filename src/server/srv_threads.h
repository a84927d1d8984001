#pragma once
// The server half's threads: the SIP timer thread, which runs all SIP logic
// and every command handler from the SIP timer queue (but the commands that
// a control loop's flush runs itself, server/srv_bridge.h), and the SIP client
// thread, which waits on the two DNS client sockets and hands each answer to
// the DNS resolver; and the load measurement of the RTP thread with its
// protection against overload.
//
// Each thread holds srv_run_mutex for all its work and lets it go only
// around its wait, so the server half's state is touched by one thread at a
// time (a control loop's flush that runs the commands holds it too). Each pass starts with out_flush, so that events posted by the last
// job reach the control half no later than the next pass.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "net/udp_socket.h"
#include "sip/dns_sockets.h"
#include "system/rtp_load.h"

class condition;
class poll_set;

// The RTP thread (body in server/rtp_thread.cpp).
[[noreturn]] void run_nastel_rtp();
[[noreturn]] void run_nastel_sip();
[[noreturn]] void run_nastel_sip_timer();

// One pass of the SIP timer thread, srv_run_mutex held: out_flush, then at
// most one job of the SIP timer queue, after a wait on wakeup (the mutex let
// go) until that job is due or an earlier one arrives. With a timer
// descriptor (timerfd, timer_queue::delay_timer_fd) the wait is on it
// instead, and a pass that waited runs nothing: the next one looks again.
// The thread's loop, and tests that run passes themselves.
void sip_timer_pass(condition& wakeup, int timer_fd = -1);

// The SIP client thread's state across passes.
struct sip_client_state {
    uint64_t timeouts = 0;   // waits in a row that ended without a datagram
};
// One pass of the SIP client thread, srv_run_mutex held: out_flush, a wait
// of up to wait_ms on the DNS client sockets (the mutex let go), then one
// datagram from each readable socket to the resolver. Every 60th time-out
// in a row from the 61st on logs "SIP client waited for %d sec!".
void sip_client_pass(sip_client_state& state, poll_set& set, int wait_ms);

// The overload threshold in whole percent for a performance_limit:
// limit + 3 * (100 - limit) / 4 (50 gives 87, 80 gives 95, 100 gives 100).
int cpu_limit_threshold(int limit);
// Accounts one pass of the RTP thread (end of its previous wait, start and
// end of its current wait) and, while the smoothed load stays above the
// threshold, hangs up one sending call at most every 2000 ms. RTP thread,
// srv_run_mutex held.
void performance_statistics(time_ns previous_end, time_ns wait_start, time_ns wait_end);
// The RTP thread's smoothed load (system/rtp_load.h), and a reset of the
// measurement to a figure in hundredths of a percent (for tests).
void reset_rtp_load(int hundredths);

#pragma once
// The control main loop of the main thread.
//
// run_server finishes start-up (threads, trunks, start report, listeners)
// and then runs main_loop_pass for ever. A pass polls every socket of the
// control half in one poll_set, rebuilt from the collections each time, and
// hands each ready socket to its owner, in one fixed order (the order in
// which the sockets are added is the order in which they are served). The
// long-lived descriptors (UDP sockets, listeners, the stop pipe) are kept
// entries: the kernel holds them between waits, and only the connections
// and clients are handed to poll again at every wait.
//
// Locking: the main thread holds ctrl_run_mutex throughout, releasing it
// only while it waits in poll; the job thread runs control jobs in that
// window. Every handler called from a pass runs under the control lock.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "net/poll_set.h"
#include "net/udp_ring.h"
#include "net/udp_socket.h"

// The longest wait of a pass.
constexpr int main_loop_wait_ms = 10000;

struct main_loop_state {
    poll_set set;
    udp_batch batch;         // the SIP UDP sockets' datagrams of a pass
    uint64_t timeouts = 0;   // consecutive waits that ended with nothing ready
    // The SIP datagrams the flush of a pass sends go out together at its
    // end (net/udp_ring.h); opened on the first pass, closed where the
    // kernel offers no io_uring (every send is then its own call).
    udp_ring ring;
    bool ring_tried = false;
    // Set once a stop signal arrived (app/shutdown.h): the listeners are
    // no longer polled, SIP lets in only what ends dialogs, and the passes
    // wait briefly until the calls are gone.
    bool stopping = false;
    time_ns stop_started;
    int calls_hung_up = 0;
};

// The DHCP monitor socket (IPv4 broadcast, setting ip_dhcp_monitor).
extern udp_socket dhcp_monitor_socket;

// Finishes start-up and runs the loop. Never returns.
[[noreturn]] void run_server();
// One pass: hand queued commands to the server half (run here, with the
// events they give, when srv_run_mutex is free), build the poll set,
// wait at most wait_ms with ctrl_run_mutex released, serve what is ready.
// The caller holds ctrl_run_mutex.
void main_loop_pass(main_loop_state& state, int wait_ms);

// The one line that says the server serves: every port it listens on, by
// protocol, address and port, and the working folder.
str serving_line(const str& working_folder);

// Opens the DHCP monitor socket when ip_dhcp_monitor is a port other than 0.
void open_dhcp_monitor_socket();
// The 120-second listener retry (net/listeners.h): opens the DHCP monitor
// socket when start-up asked for it and it is not open; true when it
// opened now.
bool retry_dhcp_monitor_socket();

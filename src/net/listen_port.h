#pragma once
// listen_port: a handle to one listening TCP descriptor.
//
// Ownership: a listen_port points to a listen_socket_record that owns the
// descriptor. Every listen_port makes or shares one record (never null);
// copies share it, and every connection accepted from it (tcp_socket.h)
// holds one more reference, so the listening descriptor stays open until
// the last listen_port and the last accepted connection are gone.
//
// Concurrency: listening sockets belong to the control half and are used
// under ctrl_run_mutex only; the reference count is a plain integer.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"

struct listen_socket_record {
    int fd = -1;
    // New with every descriptor opened (never 0 while fd is open): a
    // watcher that keeps the descriptor tells a reused number by it.
    uint64_t serial = 0;
    int32_t references = 1;
    int32_t backlog = 0;   // last value passed to listen for this fd; 0 none
    int32_t port = 0;      // IPv4 port 0: the port the system chose
    str address;           // the bind address bytes as passed to open
    // Set by an accept that failed for lack of descriptors: the pending
    // connection stays queued and the descriptor stays readable, so the
    // main loop leaves it out of its poll set until then instead of waking
    // at once, pass after pass.
    time_ns accept_paused_until;
};

// How long a listener rests after an accept failed with EMFILE or ENFILE.
constexpr int accept_pause_ms = 250;

// Takes one reference away; the last closes the descriptor and frees the
// record.
void release_listen_record(listen_socket_record* record);

// The backlog of every listener, and the most set_backlog passes on (the
// kernel holds it to net.core.somaxconn too).
constexpr int listen_backlog = 1024;
constexpr int max_listen_backlog = 4096;

class listen_port {
public:
    listen_port();
    listen_port(const listen_port& other);
    listen_port& operator=(const listen_port& other);
    ~listen_port();

    // Binds a non-blocking listening socket to the port on the address bytes
    // (16: IPv6, 4: IPv4, empty: every IPv4 interface) and listens with a
    // backlog of listen_backlog. Closes what was open before. False with a log line when
    // the socket cannot be made, the address is not 0, 4 or 16 bytes, the
    // bind is refused ("... Could not bind socket to port ...") or listen
    // fails ("Could not listen"); the record is then without descriptor and
    // keeps its previous port and address.
    bool open(int port, const str& address);
    // listen() again with n clamped to 0..max_listen_backlog, unless n is the backlog
    // already in force. A refusal closes the descriptor ("Could not listen").
    void set_backlog(int n);

    int get_fd() const { return record->fd; }
    int get_port() const { return record->port; }
    const str& get_address() const { return record->address; }
    // Whether the main loop should watch the descriptor at that time.
    bool accepts_at(time_ns now) const { return record->fd >= 0 && now >= record->accept_paused_until; }

    listen_socket_record* record;
    bool secure = false;   // connections accepted here start TLS
    str name;              // label kept for the owner
    int32_t kind = 0;      // protocol kind of the connections accepted here
};

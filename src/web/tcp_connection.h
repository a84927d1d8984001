#pragma once
// The connections of the connection server: one tcp_connection per accepted
// TCP or TLS connection (and per carried one), keyed by connection id, in
// ascending id order. The control main loop reads and writes their sockets;
// the connection server detects each one's protocol and runs HTTP,
// WebSocket, FTP, LDAP, CSTA and SIP over it.
//
// Everything here belongs to the control half and is used under
// ctrl_run_mutex.
#include <cstdint>
#include <map>

#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/tcp_socket.h"

class listen_port;

// Protocol kinds of a connection.
enum connection_kind : int {
    connection_detect = 0,
    connection_http = 1,
    connection_csta = 2,
    connection_ftp = 3,
    connection_ftp_data = 4,
    connection_ldap = 5,
    connection_websocket = 6,
    connection_sip = 7,
    connection_tunnel = 8,
};

class tcp_connection {
public:
    tcp_connection() = default;
    tcp_connection(const tcp_connection&) = delete;
    tcp_connection& operator=(const tcp_connection&) = delete;

    // Accepts the pending connection of the listener into the socket.
    void accept(listen_port& listener);
    // Raises the idle time-out (seconds) and re-arms the removal timer.
    void set_idle_timeout(int seconds);
    // The idle time-out becomes ms when force is set or ms is larger; the
    // removal timer is re-armed with the current value. A WebSocket
    // connection keeps its own.
    void set_idle_timeout_ms(int64_t ms, bool force);
    void restart_idle_timer();
    // Sends the text (through TLS on a secure connection) and flushes.
    void send(const str& text);
    // The next queued response part, or the next piece of the file being
    // streamed; false when nothing was sent.
    bool send_next_piece();
    bool has_pending_piece() const { return !queued_part.is_empty() || streaming_file; }

    uint32_t id = 0;
    bool secure = false;
    int32_t kind = connection_detect;
    tcp_socket socket;
    str input;
    int64_t idle_timeout_ms = 60000;
    timeout idle_timer;
    bool slow_down = false;          // held back by the server's slow-down
    bool close_when_done = false;
    // SIP framing gave up on the stream: what follows is discarded, and the
    // connection closes once the answer to the refused message is out.
    bool close_after_answer = false;
    bool streaming_file = false;     // a file is being sent
    str queued_part;                 // a queued part of a response
    int32_t account = 0;             // WebSocket client: its account row
    str app_token;                   // WebSocket client: its app's push token
};

// The connections by id; looking up an absent id creates it.
extern std::map<uint32_t, tcp_connection>& tcp_connections;

// The input handler: bytes received on the connection at time now.
void on_input(tcp_connection& connection, const str& data, time_ns now);
// Removes the connection, which closes its socket.
void remove_connection(uint32_t id);
// The idle time-out runs in the job thread while the main loop polls the
// connection's descriptor: the connection leaves tcp_connections at once,
// but its socket is closed by the main loop, which is woken for it, after
// its wait (close_retired_connections), never under a poll that holds it.
void close_retired_connections();

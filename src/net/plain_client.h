#pragma once
// Plain outbound TCP clients: text handed over by a caller is written
// unchanged, in order, to a server given as host and port. A connection is
// opened on the first text, kept for further texts to the same server and
// closed by a timer (setting plain_client_duration). The same record, marked
// as a tunnel, carries the tunnel connection (net/tunnel_client.h).
//
// Control half only: everything here is used under ctrl_run_mutex.
#include <cstdint>
#include <map>

#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "core/ip_address.h"
#include "net/tcp_socket.h"

class poll_set;

enum plain_client_state : int {
    plain_new = 0,
    plain_resolving = 1,
    plain_connecting = 2,
    plain_connected = 3,
    plain_failed = 4,
};

class plain_client {
public:
    tcp_socket socket;
    str key;          // its key in the table; the first word of its log lines
    str host;         // as the caller gave it
    str pending;      // given but not yet handed to the socket
    int32_t log_domain = 0;
    ip_address address; // port set at creation, bytes once known
    int32_t state = plain_new;
    bool is_tunnel = false;
    str receive_buffer; // tunnel only
    timeout timer;      // disconnect timer, or a tunnel's refresh timer

    void send(const str& text);
    void connect();
    void on_connected();
    void on_input(const str& bytes);
    bool wants_write() { return state == plain_connecting || socket.has_output(); }
    bool is_connecting() const { return state == plain_connecting; }
    bool is_failed() const { return state == plain_failed; }
};

// The clients by key: "host:port", or a serial number when each text gets a
// connection of its own.
extern std::map<str, plain_client>& plain_clients;

// Sends the text to host and port (log_domain 0: global log only).
void plain_client_send(int log_domain, const str& host, int port, const str& text);
// The answer to the look-up with request id "pc <key>".
void plain_client_on_dns_answer(const str& key, const str& type, const str& name, const str& answer);
// A readable socket gave no bytes.
void on_tcp_lost(plain_client& client);
// Timer callback: removes the client of the key.
void plain_client_disconnect(const str& key);
// Makes (or finds) the client of the key.
plain_client& plain_client_make(const str& key, const str& host, int port, int log_domain);

// The control main loop's part: closed clients are removed ("Closing
// connection %s"), the others added; then the ready ones served ("Plain
// client" scope: connected or flushed when writable, input or loss when
// readable).
void plain_clients_add_to_poll(poll_set& set);
void plain_clients_serve(const poll_set& set, time_ns now);

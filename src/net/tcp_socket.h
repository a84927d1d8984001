#pragma once
// tcp_socket: a handle to one TCP stream, shared and reference-counted.
//
// Ownership: a handle points to a tcp_socket_record that owns the descriptor
// and the output queue. Filling an empty handle (accept, connect, attach)
// makes a record with one reference; copying a handle adds one; releasing
// one (close, the destructor, a new connect) takes one, and the release that
// reaches 0 closes the descriptor, tells a carrier that the connection ended
// and frees the record. A record made by accept holds a reference on its
// listening record (listen_port.h).
//
// Writes never block: senders hand over whole strings, which wait in the
// output queue; each send takes the output buffer and then queued strings
// while they hold at most 65535 bytes, and writes at most 65536 bytes of
// them in one system call, the strings as pieces (no join); the rest of a
// string written in part becomes the output buffer.
// The main loop asks for write readiness while has_output() and flushes with
// send of an empty text. A write error other than EAGAIN fails the
// connection: the descriptor is closed and everything pending is dropped, so
// that the far end never sees a stream with a hole in it.
//
// A carried record has no descriptor: its bytes travel inside a tunnel
// connection of the connection server (carrier_id) or of the tunnel client
// (tunnel_name), and reach the owning connection from the carrier.
//
// Concurrency: sockets belong to the control half and are used under
// ctrl_run_mutex only; the reference count is a plain integer.
#include <cstdint>
#include <list>

#include "core/str.h"
#include "core/ip_address.h"

class listen_port;
struct listen_socket_record;

struct tcp_socket_record {
    int fd = -1;
    int32_t carrier_id = 0;     // connection-server connection carrying this
    str tunnel_name;            // tunnel-client key carrying this
    int32_t references = 1;
    std::list<str> output_queue; // oldest first
    str output;                  // its front is the next byte on the wire
    listen_socket_record* listener = nullptr; // counted; accepted only
    ip_address peer;
    ip_address local;            // port 0: not learned yet

    tcp_socket_record() = default;
    tcp_socket_record(const tcp_socket_record&) = delete;
    tcp_socket_record& operator=(const tcp_socket_record&) = delete;
    ~tcp_socket_record();
    bool is_carried() const { return carrier_id != 0 || !tunnel_name.is_empty(); }
};

class tcp_socket {
public:
    tcp_socket() = default;
    tcp_socket(const tcp_socket& other);
    tcp_socket& operator=(const tcp_socket& other);
    ~tcp_socket() { close(); }

    // Releases this handle's reference; the handle is empty afterwards.
    void close();

    // Fills this empty handle with the next waiting connection of the port.
    // On failure (logged at level 8, "Accept failed" and the like) the
    // record has no descriptor: callers test is_open().
    void accept(const listen_port& port);

    // Releases the current record and opens an outbound connection to the
    // destination (IPv6 for 16 address bytes, IPv4 for 4) in a new one. A
    // destination that is no address ("Could not connect to %s", level 3),
    // a socket that cannot be made ("Could not open a socket for %s", level
    // 0) or a connect refused at once ("Could not connect to %s", level 3)
    // leaves the record without a descriptor. With non_blocking the connect
    // completes later: the socket becomes writable, and a failure shows as
    // the end of the stream at the first read.
    void connect(const ip_address& destination, bool non_blocking);

    // Makes an empty handle (or its record) carried by a connection-server
    // connection or by the tunnel client.
    void attach_to_connection(int carrier_id, const ip_address& peer, const ip_address& local);
    void attach_to_tunnel(const str& tunnel_key, const ip_address& peer, const ip_address& local);

    // Queues data (may be empty: the flush) and writes what can go now.
    // False for an empty handle, a record without descriptor (queue and
    // buffer emptied, logged) and a write error other than EAGAIN (logged;
    // the descriptor is closed and the queue and buffer emptied).
    bool send(const str& data);
    // Appends to the queue without writing; empty data and empty handles
    // are ignored.
    void queue(const str& data);
    // One read of up to 32768 bytes; "" for an empty handle, the end of the
    // stream, an error or a read that would block.
    str receive();
    void discard_output();
    // The output buffer when it holds bytes, else the oldest queued string,
    // else "", taken out of the socket.
    str take_output();

    bool has_output() const;
    int get_fd() const { return record ? record->fd : -1; }
    bool is_open() const { return record && record->fd >= 0; }
    bool is_carried() const { return record && record->is_carried(); }
    ip_address get_peer_address() const { return record ? record->peer : ip_address(); }
    // Learned from the descriptor at the first call that can read it; an
    // IPv4 wildcard is replaced by the address toward the peer.
    ip_address get_local_address();

    // TCP_KEEPCNT, TCP_KEEPIDLE, TCP_KEEPINTVL, then SO_KEEPALIVE on; the
    // handle holds a record. Results are ignored.
    void set_keepalive(int count, int idle_seconds, int interval_seconds);
    // SO_LINGER on with 0 seconds, so that closing resets the connection.
    void set_linger();
    // IP_TOS from a type-of-service text (parse_tos of udp_socket.h).
    void set_tos(const str& tos);
    // Connects the open descriptor to the peer again; true when the system
    // call succeeds.
    bool reconnect();
    // The pending error of the descriptor (SO_ERROR), cleared by the
    // reading: how a non-blocking connect that ended in writability went.
    // 0 for none, and for an empty handle or one without descriptor.
    int take_error();

    tcp_socket_record* record = nullptr;
};

class poll_set;

// One turn of a client socket that the main loop polls (database and PMS
// links): flushes the queued output when the socket takes it, then reads
// what came. False when there was nothing to read this turn (or no
// descriptor); true with `bytes` what was read, empty when the peer closed.
bool serve_polled_socket(tcp_socket& socket, const poll_set& set, str& bytes);

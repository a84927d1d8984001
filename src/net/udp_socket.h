#pragma once
// A UDP endpoint: one non-blocking descriptor bound to a local address and
// port, and one destination for its sends.
//
// Ownership: copying shares the descriptor without duplicating it and every
// copy closes it when destroyed, so containers hold closed sockets that are
// opened in place; take() moves the descriptor instead. A socket has no lock:
// it is used under its owner's lock (the syslog socket only by the log
// writer, serialised by the syslog sender).
#include <cstdint>
#include <map>

#include "core/str.h"
#include "net/ip_address.h"

class udp_socket {
public:
    udp_socket() = default;
    udp_socket(const udp_socket& other);
    udp_socket& operator=(const udp_socket& other);
    ~udp_socket();

    // Binds a datagram socket to port (0: an ephemeral port, read back) on
    // the address bytes (empty or 4 bytes: IPv4, 16 bytes: IPv6). Closes
    // what was open before, the destination included. False with a log line
    // for a port outside 0..65535 (the socket is then untouched) and when
    // the socket cannot be made or bound (logged when verbose).
    bool open(int port, const str& address, bool verbose);
    void close();
    // Closes this socket and moves the other's descriptor here; the other
    // is left closed without closing the descriptor.
    void take(udp_socket& other);

    int get_fd() const { return fd; }
    bool is_open() const { return fd >= 0; }
    // A port of 0 means no destination.
    bool set_destination(const ip_address& to);
    ip_address get_local_address() const { return local; }
    int get_local_port() const { return local.port; }

    // One datagram to the destination: the whole text, or its first length
    // bytes. False for empty data, no destination, a closed socket or a
    // short send; nothing is logged or retried.
    bool send(const str& data);
    bool send_prefix(const str& data, int length);
    bool send_raw(const void* data, int length);

private:
    bool ipv6 = false;
    int fd = -1;
    ip_address destination;
    ip_address local;
    int64_t clock_offset = 0;
    bool stamp_pending = true;
    std::map<str, ip_address> local_by_destination;
};

// A type-of-service text as a byte value 0..224: a decimal number, "csN"
// (class selector N x 32), "afXY" (assured forwarding, (4X + Y - 240) x 8
// on the character codes) or "ef" (184), letters in any case; 0 otherwise.
int parse_tos(const str& text);

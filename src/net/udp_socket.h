#pragma once
// A UDP endpoint: one non-blocking descriptor bound to a local address and
// port, and one destination for its sends.
//
// Ownership: a socket owns its descriptor alone. It can be moved (the move
// constructor, move assignment and take() hand the descriptor over and leave
// the source closed) but not copied, so no two objects ever close one
// descriptor. Containers hold closed sockets that are opened in place.
//
// A socket has no lock: it is used under its owner's lock (the control
// half's sockets under ctrl_run_mutex, the server half's under
// srv_run_mutex, the syslog socket by the log writer, serialised by the
// syslog sender).
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <map>
#include <memory>

#include "core/clock.h"
#include "core/str.h"
#include "core/ip_address.h"
#include "net/udp_ring.h"

// The datagrams of one receive_batch: up to capacity of them, each in a
// 65536-byte slot of one buffer made at the first batch. Belongs to the one
// thread that reads with it.
struct udp_batch {
    static constexpr int capacity = 16;
    static constexpr int slot_size = 65536;
    int count = 0;
    // Datagram i's bytes (a copy) and its source, for i < count.
    str data(int i) const;
    const ip_address& source(int i) const { return sources[i]; }

    std::unique_ptr<unsigned char[]> buffer;
    int lengths[capacity] = {};
    ip_address sources[capacity];
    // The receive's headers, filled once with the buffer: a read sets only
    // the address lengths the kernel overwrote.
    struct slots {
        mmsghdr messages[capacity];
        iovec parts[capacity];
        sockaddr_storage names[capacity];
    };
    std::unique_ptr<slots> prepared;
};

class udp_socket {
public:
    udp_socket() = default;
    udp_socket(const udp_socket&) = delete;
    udp_socket& operator=(const udp_socket&) = delete;
    udp_socket(udp_socket&& other) noexcept { take(other); }
    udp_socket& operator=(udp_socket&& other) noexcept
    {
        take(other);
        return *this;
    }
    ~udp_socket();

    // Binds a datagram socket to port (0: an ephemeral port, read back) on
    // the address bytes (empty or 4 bytes: IPv4, 16 bytes: IPv6). Closes
    // what was open before, the destination included. False with a log line
    // for a port outside 0..65535 (the socket is then untouched), for
    // address bytes that are no address (neither 0, 4 nor 16 bytes), and
    // when the socket cannot be made or bound (logged when verbose).
    bool open(int port, const str& address, bool verbose);
    // An IPv4 socket on every interface that may send broadcasts.
    bool open_broadcast(int port);
    // The same bound to one IPv4 address (4 bytes, 0.0.0.0 or empty: every
    // interface).
    bool open_broadcast_on(int port, const str& address);
    // Binds port 67 on every interface with SO_REUSEADDR, recording port.
    bool open_broadcast_listener(int port);
    void close();
    // Closes this socket and moves the other's descriptor here; the other
    // is left closed without closing the descriptor.
    void take(udp_socket& other);

    int get_fd() const { return fd; }
    // A number of its own for each socket made (never 0, never reused),
    // moved with the descriptor; meaningless while closed. A watcher that keeps
    // descriptors between waits tells a reopened descriptor by it.
    uint64_t get_serial() const { return serial; }
    // How many sockets were opened, or open ones moved to another object,
    // so far by every thread. A watcher that keeps descriptors between
    // waits and follows its owners' changes by their own count looks its
    // sockets over again on a timer only once this moved: a socket can
    // turn up under an owner without that count only by one of these.
    static uint64_t openings_and_moves();
    bool is_open() const { return fd >= 0; }
    // A port of 0 means no destination.
    bool set_destination(const ip_address& to);
    // Forgets the destination and the local addresses remembered per
    // destination, as a reopened socket has none; the descriptor, its
    // binding, its stamping and its type of service stay (a kept socket
    // handed to a new user).
    void forget_peers();
    // Reads and drops every datagram waiting, in batches, at most
    // max_datagrams of them: how many were dropped. A closed socket drops
    // none.
    int discard_waiting(int max_datagrams);
    const ip_address& get_destination() const { return destination; }
    ip_address get_local_address() const { return local; }
    int get_local_port() const { return local.port; }
    // The address and port to announce toward a destination: the bound
    // address, or for a wildcard bind the local address toward it
    // (get_ip_adr), remembered per destination while the socket is open.
    ip_address get_local_address_for(const str& destination);

    // One datagram to the destination: the whole text, or its first length
    // bytes. False for empty data, no destination, a closed socket or a
    // short send; nothing is logged or retried.
    bool send(const str& data);
    bool send_prefix(const str& data, int length);
    bool send_raw(const void* data, int length);
    // One datagram of two pieces, head then body, without joining them
    // first: gathered into the thread's ring, each piece is copied once into
    // the bytes the kernel sends from; otherwise both go to the kernel as
    // they lie (one sendmsg with two pieces). As send_raw otherwise.
    bool send_parts(const void* head, int head_length, const void* body, int body_length);

    // One datagram and its source. False, with both cleared, when nothing
    // waits. Any other error is logged and answers true with empty data, so
    // a caller reading until false goes on. receive reads into a 65536-byte
    // buffer of its own.
    bool receive(str& data, ip_address& source);
    bool receive_into(str& data, ip_address& source, unsigned char* buffer, int size);
    // Up to udp_batch::capacity datagrams in one system call (recvmmsg).
    // Answers whether reading on may find more: true when the batch came
    // back full or after an error other than "nothing waits" (logged as
    // receive_into logs it, with count 0), false once fewer datagrams than
    // the capacity were waiting, so a caller woken by poll needs no further
    // call that fails with EAGAIN.
    bool receive_batch(udp_batch& batch);
    // Has the kernel keep the ICMP errors that sent datagrams draw
    // (IP_RECVERR, IPV6_RECVERR) for take_unreachable; false when it
    // cannot.
    bool keep_send_errors();
    // The destination of a sent datagram that an ICMP "destination
    // unreachable" came back for; other kept errors are skipped. False once
    // no error is kept.
    bool take_unreachable(ip_address& destination);
    // Has the kernel stamp each datagram with its arrival (SO_TIMESTAMPNS)
    // for receive_stamped; false when it cannot.
    bool keep_arrival_times();
    bool keeps_arrival_times() const { return stamping; }
    // receive_into, and the datagram's arrival on time_ns's scale: the
    // kernel's stamp when keep_arrival_times is on, else fallback (the
    // caller's clock reading of its wait). The stamp comes with the datagram
    // itself, so it is never that of an earlier one.
    bool receive_stamped(str& data, ip_address& source, unsigned char* buffer, int size, time_ns fallback,
                         time_ns& arrival);
    // receive_stamped in two halves, for reads made together (udp_ring):
    // prepare_receive fills the slot's message to read into buffer, and
    // end_receive reads back what the kernel answered (the slot's result)
    // as receive_stamped answers it.
    void prepare_receive(udp_receive& slot, unsigned char* buffer, int size) const;
    bool end_receive(udp_receive& slot, str& data, ip_address& source, unsigned char* buffer, time_ns fallback,
                     time_ns& arrival);

    void set_tos(const str& tos);
    void set_multicast_ttl(int value);
    // IPv4 group membership on the interface address (empty: any).
    void join_group(const str& group, const str& interface_address);

private:
    // The end of every receive: errors logged and answered as receive_into
    // says, the source read from the address the kernel filled in.
    bool finish_receive(ssize_t got, const sockaddr_storage& from, socklen_t length, str& data, ip_address& source,
                        unsigned char* buffer);
    // The source the kernel filled in; cleared, with a log line, when its
    // length is not the family's.
    void read_source(const sockaddr_storage& from, socklen_t length, ip_address& source) const;
    bool open_broadcast_socket(int port, int bind_port, bool reuse, const str& address = str());

    static uint64_t next_serial();

    bool ipv6 = false;
    int fd = -1;
    uint64_t serial = 0;
    ip_address destination;
    // The destination as the kernel takes it, made once per destination
    // rather than per datagram (an IPv4 one in its sockaddr_in form);
    // destination_length 0 while there is none.
    sockaddr_in6 destination_address = {};
    socklen_t destination_length = 0;
    ip_address local;
    bool stamping = false;
    int tos_value = 0;  // the type-of-service byte the socket carries
    std::map<str, ip_address> local_by_destination;
};

// A type-of-service text as a byte value 0..224: a decimal number, "csN"
// (class selector N x 32), "afXY" (assured forwarding, (4X + Y - 240) x 8
// on the character codes) or "ef" (184), letters in any case; 0 otherwise.
int parse_tos(const str& text);
// Sets the byte on an IPv4 socket (IP_TOS) or an IPv6 one (IPV6_TCLASS).
bool set_socket_tos(int fd, const str& tos);

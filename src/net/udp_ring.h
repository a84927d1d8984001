#pragma once
// udp_ring: the datagram reads and sends of many sockets made together,
// each group in one system call, through an io_uring of the calling thread.
//
// Why: the RTP thread finds tens of sockets ready per pass under load and
// sends as many datagrams. One recvmsg and one sendto each cost more in
// entering and leaving the kernel than in the work they do; a ring makes
// all the reads of a pass in one io_uring_enter and gathers the sends of a
// pass to make them together at its end.
//
// Reads: prepare up to `capacity` slots (udp_socket::prepare_receive fills
// the message of a slot), then receive_all() makes them and waits for them;
// each slot's result is then read back with udp_socket::end_receive. Every
// read is non-blocking: a socket with nothing waiting answers EAGAIN.
//
// Sends: between start_gathering() and stop_gathering() (send_gathering
// below), udp_socket::send_raw on this thread copies each datagram and its
// destination into the ring instead of sending it, and answers true;
// flush_sends() makes them in the order they came, per socket as well as
// overall (a lone one with a plain sendto: the ring saves nothing there). A send the kernel refused because of the ICMP error of an
// earlier datagram (the socket keeps send errors) is made once more with a
// plain sendto, as send_raw does; the ring's sends are linked, so those
// after it were not made yet and follow it as plain sends too.
// udp_socket::close flushes first while sends wait, so no datagram leaves
// through a later socket that reuses the descriptor's number.
//
// Reads stay one per socket found ready, not armed ahead (a multishot read
// into buffers of the ring): an armed read holds the kernel's socket, so a
// socket closed while one is armed stays bound to its port until the
// ring's own thread cancels the read, and the RTP thread's sockets are
// closed by other threads too (under srv_run_mutex, while it waits).
//
// Ownership: a ring belongs to the one thread that opened it; nothing in it
// is locked. Where the kernel has no io_uring or refuses one, open()
// answers false and callers keep to the plain calls; a ring whose
// completions do not come in time is closed for good the same way (logged).
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <ctime>
#include <memory>

#include "core/ip_address.h"

// One datagram read prepared for a ring: the message the kernel fills and,
// afterwards, what it answered.
struct udp_receive {
    sockaddr_storage from = {};
    iovec part = {};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timespec))] = {};
    msghdr message = {};
    int fd = -1;
    long result = 0;   // bytes read, or -errno
    // The wall clock and the monotonic one (time_ns's scale), read once
    // after the reads of a group were made, for the arrival of a stamped
    // datagram (udp_socket::end_receive); 0 when not read, and the
    // clocks are then read for the datagram itself.
    int64_t wall_ns = 0;
    int64_t monotonic_ns = 0;
};

class udp_ring {
public:
    static constexpr int capacity = 64;
    static constexpr int slot_size = 65536;

    udp_ring() = default;
    udp_ring(const udp_ring&) = delete;
    udp_ring& operator=(const udp_ring&) = delete;
    ~udp_ring();

    // Sets the ring up; false (nothing logged) when the kernel refuses.
    bool open();
    bool is_open() const { return ring_fd >= 0; }
    void close();

    // The read slots: slot i's message reads into receive_buffer(i), which
    // holds slot_size bytes.
    udp_receive& receive_slot(int i) { return receives[i]; }
    unsigned char* receive_buffer(int i);
    // Makes the reads of slots 0..count-1 (count <= capacity) and waits for
    // them; each slot's result then holds what recvmsg would have answered,
    // and a slot that asked for arrival stamps the clocks read once for all
    // of them afterwards. False when the ring failed (it is then closed):
    // the slots' results are -EAGAIN.
    bool receive_all(int count);

    // Send gathering (see above).
    void start_gathering();
    void stop_gathering();   // flushes first
    // Takes one datagram for the next flush; false when it cannot (no
    // ring, too long), and the caller sends it itself.
    bool gather_send(int fd, const ip_address& to, const void* data, int length);
    // The same to a destination in the kernel's form already (to_length
    // bytes of it: a sockaddr_in or a sockaddr_in6).
    bool gather_send(int fd, const sockaddr_in6& to, socklen_t to_length, const void* data, int length);
    // The same for a datagram made of two pieces (a header built by the
    // caller and the payload it relays): both are written straight into the
    // ring's send bytes, one after the other, so the payload is copied once,
    // into the bytes the kernel sends from.
    bool gather_send_parts(int fd, const ip_address& to, const void* head, int head_length, const void* body,
                           int body_length);
    bool gather_send_parts(int fd, const sockaddr_in6& to, socklen_t to_length, const void* head, int head_length,
                           const void* body, int body_length);
    void flush_sends();
    bool has_sends() const { return send_count > 0; }

    // The ring gathering this thread's sends, nullptr when none.
    static udp_ring* gathering();

private:
    struct send_slot {
        sockaddr_storage to = {};
        socklen_t to_length = 0;
        iovec part = {};
        msghdr message = {};
        int fd = -1;
        int offset = 0;   // in send_bytes
        int length = 0;
    };
    static constexpr int send_bytes_size = 256 * 1024;

    // Puts one sqe of the given operation on the submission queue; a
    // linked one makes the next sqe wait for it (and fail with it).
    void push(uint8_t opcode, int fd, const msghdr* message, uint64_t user_data, bool linked = false);
    // Submits what is queued and waits for count completions, reading each
    // through take(user_data, result). False after a failure (ring closed).
    template <typename F>
    bool submit_and_wait(int count, F take);
    void fail(const char* what, int error);

    int ring_fd = -1;
    void* sq_map = nullptr;
    size_t sq_map_size = 0;
    void* cq_map = nullptr;
    size_t cq_map_size = 0;
    void* sqe_map = nullptr;
    size_t sqe_map_size = 0;
    unsigned* sq_head = nullptr;
    unsigned* sq_tail = nullptr;
    unsigned* sq_mask = nullptr;
    unsigned* sq_array = nullptr;
    unsigned* cq_head = nullptr;
    unsigned* cq_tail = nullptr;
    unsigned* cq_mask = nullptr;
    void* cqes = nullptr;
    void* sqes = nullptr;

    udp_receive receives[capacity];
    std::unique_ptr<unsigned char[]> receive_bytes;
    send_slot sends[capacity];
    std::unique_ptr<unsigned char[]> send_bytes;
    int send_count = 0;
    int send_used = 0;
    bool gathering_on = false;
};

// Gathers the sends of this thread into ring for the scope's life, when the
// ring is open; the end of the scope makes them.
class send_gathering {
public:
    explicit send_gathering(udp_ring& ring) : ring(ring)
    {
        if (ring.is_open())
            ring.start_gathering();
    }
    ~send_gathering() { ring.stop_gathering(); }
    send_gathering(const send_gathering&) = delete;
    send_gathering& operator=(const send_gathering&) = delete;

private:
    udp_ring& ring;
};

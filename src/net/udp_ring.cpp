#include "net/udp_ring.h"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/clock.h"
#include "core/log.h"

namespace {

thread_local udp_ring* current_gathering = nullptr;

// How long one group of operations may take to complete. Every operation
// is non-blocking, so they complete while being submitted; the limit only
// keeps a kernel that parked one from stalling the thread for good.
constexpr long completion_limit_ns = 1000000000L;

int ring_setup(unsigned entries, io_uring_params& params)
{
    return int(syscall(__NR_io_uring_setup, entries, &params));
}

int ring_enter(int fd, unsigned to_submit, unsigned min_complete, unsigned flags, const void* arg, size_t size)
{
    return int(syscall(__NR_io_uring_enter, fd, to_submit, min_complete, flags, arg, size));
}

unsigned load_acquire(const unsigned* p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

void store_release(unsigned* p, unsigned value)
{
    __atomic_store_n(p, value, __ATOMIC_RELEASE);
}

bool resend_error(int error)
{
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN;
}

}  // namespace

udp_ring* udp_ring::gathering()
{
    return current_gathering;
}

udp_ring::~udp_ring()
{
    if (current_gathering == this)
        current_gathering = nullptr;
    close();
}

bool udp_ring::open()
{
    if (ring_fd >= 0)
        return true;
    // One thread submits, and completions are reaped only when it asks:
    // the kernel then runs no work for the ring between its calls.
    io_uring_params params = {};
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_SUBMIT_ALL;
    int fd = ring_setup(2 * capacity, params);
    if (fd < 0) {
        params = {};
        fd = ring_setup(2 * capacity, params);
    }
    if (fd < 0)
        return false;
    if (!(params.features & IORING_FEAT_EXT_ARG) || !(params.features & IORING_FEAT_NODROP)) {
        ::close(fd);
        return false;
    }
    ring_fd = fd;
    sq_map_size = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    cq_map_size = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (single)
        sq_map_size = cq_map_size = std::max(sq_map_size, cq_map_size);
    sq_map = mmap(nullptr, sq_map_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQ_RING);
    if (sq_map == MAP_FAILED) {
        sq_map = nullptr;
        close();
        return false;
    }
    if (single) {
        cq_map = sq_map;
    } else {
        cq_map = mmap(nullptr, cq_map_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_CQ_RING);
        if (cq_map == MAP_FAILED) {
            cq_map = nullptr;
            close();
            return false;
        }
    }
    sqe_map_size = params.sq_entries * sizeof(io_uring_sqe);
    sqe_map = mmap(nullptr, sqe_map_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES);
    if (sqe_map == MAP_FAILED) {
        sqe_map = nullptr;
        close();
        return false;
    }
    char* sq = static_cast<char*>(sq_map);
    char* cq = static_cast<char*>(cq_map);
    sq_head = reinterpret_cast<unsigned*>(sq + params.sq_off.head);
    sq_tail = reinterpret_cast<unsigned*>(sq + params.sq_off.tail);
    sq_mask = reinterpret_cast<unsigned*>(sq + params.sq_off.ring_mask);
    sq_array = reinterpret_cast<unsigned*>(sq + params.sq_off.array);
    cq_head = reinterpret_cast<unsigned*>(cq + params.cq_off.head);
    cq_tail = reinterpret_cast<unsigned*>(cq + params.cq_off.tail);
    cq_mask = reinterpret_cast<unsigned*>(cq + params.cq_off.ring_mask);
    cqes = cq + params.cq_off.cqes;
    sqes = sqe_map;
    if (!receive_bytes)
        receive_bytes.reset(new unsigned char[size_t(capacity) * slot_size]);
    if (!send_bytes)
        send_bytes.reset(new unsigned char[send_bytes_size]);
    return true;
}

void udp_ring::close()
{
    if (sqe_map)
        munmap(sqe_map, sqe_map_size);
    if (cq_map && cq_map != sq_map)
        munmap(cq_map, cq_map_size);
    if (sq_map)
        munmap(sq_map, sq_map_size);
    sqe_map = sq_map = cq_map = nullptr;
    if (ring_fd >= 0)
        ::close(ring_fd);
    ring_fd = -1;
}

unsigned char* udp_ring::receive_buffer(int i)
{
    if (!receive_bytes)
        receive_bytes.reset(new unsigned char[size_t(capacity) * slot_size]);
    return receive_bytes.get() + size_t(i) * slot_size;
}

void udp_ring::fail(const char* what, int error)
{
    PBX_LOG(fac_general, 2, "UDP ring: %s failed (errno %d), plain calls from now on", format_arg_cstr(what),
            format_arg_int(error));
    close();
}

void udp_ring::push(uint8_t opcode, int fd, const msghdr* message, uint64_t user_data, bool linked)
{
    const unsigned tail = *sq_tail;
    const unsigned index = tail & *sq_mask;
    io_uring_sqe* sqe = static_cast<io_uring_sqe*>(sqes) + index;
    std::memset(sqe, 0, sizeof *sqe);
    sqe->opcode = opcode;
    sqe->fd = fd;
    sqe->addr = uint64_t(reinterpret_cast<uintptr_t>(message));
    sqe->len = 1;
    // Never parked: a socket with nothing to read or no room to send
    // answers EAGAIN at once, as the plain calls do.
    sqe->msg_flags = MSG_DONTWAIT;
    sqe->user_data = user_data;
    if (linked)
        sqe->flags = IOSQE_IO_LINK;
    sq_array[index] = index;
    store_release(sq_tail, tail + 1);
}

template <typename F>
bool udp_ring::submit_and_wait(int count, F take)
{
    unsigned to_submit = unsigned(count);
    int completed = 0;
    __kernel_timespec limit = {0, completion_limit_ns};
    io_uring_getevents_arg arg = {};
    arg.ts = uint64_t(reinterpret_cast<uintptr_t>(&limit));
    while (completed < count) {
        const int entered = ring_enter(ring_fd, to_submit, unsigned(count - completed),
                                       IORING_ENTER_GETEVENTS | IORING_ENTER_EXT_ARG, &arg, sizeof arg);
        if (entered < 0 && errno != EINTR) {
            const int error = errno;
            // Whatever completed is still read below; the rest is lost.
            unsigned head = *cq_head;
            const unsigned tail = load_acquire(cq_tail);
            for (; head != tail; head++) {
                const io_uring_cqe& c = static_cast<const io_uring_cqe*>(cqes)[head & *cq_mask];
                take(c.user_data, c.res);
            }
            store_release(cq_head, head);
            fail(error == ETIME ? "a wait for completions" : "io_uring_enter", error);
            return false;
        }
        if (entered > 0)
            to_submit -= std::min<unsigned>(to_submit, unsigned(entered));
        unsigned head = *cq_head;
        const unsigned tail = load_acquire(cq_tail);
        for (; head != tail; head++) {
            const io_uring_cqe& c = static_cast<const io_uring_cqe*>(cqes)[head & *cq_mask];
            take(c.user_data, c.res);
            completed++;
        }
        store_release(cq_head, head);
    }
    return true;
}

bool udp_ring::receive_all(int count)
{
    if (count <= 0)
        return true;
    for (int i = 0; i < count; i++)
        receives[i].result = -ECANCELED;
    if (ring_fd < 0)
        return false;
    bool stamped = false;
    for (int i = 0; i < count; i++) {
        receives[i].wall_ns = receives[i].monotonic_ns = 0;
        stamped |= receives[i].message.msg_control != nullptr;
        push(IORING_OP_RECVMSG, receives[i].fd, &receives[i].message, uint64_t(i));
    }
    const bool made = submit_and_wait(count, [this, count](uint64_t user_data, int32_t res) {
        if (user_data < uint64_t(count))
            receives[user_data].result = res;
    });
    // Every datagram of the group was stamped before this reading: one
    // reading of both clocks serves them all.
    if (made && stamped) {
        const clock_pair now = read_clock_pair();
        for (int i = 0; i < count; i++) {
            if (receives[i].message.msg_control == nullptr || receives[i].result < 0)
                continue;
            receives[i].wall_ns = now.wall_ns;
            receives[i].monotonic_ns = now.monotonic_ns;
        }
    }
    return made;
}

void udp_ring::start_gathering()
{
    if (ring_fd < 0)
        return;
    gathering_on = true;
    current_gathering = this;
}

void udp_ring::stop_gathering()
{
    flush_sends();
    gathering_on = false;
    if (current_gathering == this)
        current_gathering = nullptr;
}

bool udp_ring::gather_send(int fd, const ip_address& to, const void* data, int length)
{
    return gather_send_parts(fd, to, data, length, nullptr, 0);
}

bool udp_ring::gather_send(int fd, const sockaddr_in6& to, socklen_t to_length, const void* data, int length)
{
    return gather_send_parts(fd, to, to_length, data, length, nullptr, 0);
}

bool udp_ring::gather_send_parts(int fd, const ip_address& to, const void* head, int head_length, const void* body,
                                 int body_length)
{
    sockaddr_in6 address = {};
    socklen_t length = 0;
    if (to.ip.length() == 16) {
        to.to_sockaddr_in6(address);
        length = sizeof(sockaddr_in6);
    } else {
        to.to_sockaddr_in(*reinterpret_cast<sockaddr_in*>(&address));
        length = sizeof(sockaddr_in);
    }
    return gather_send_parts(fd, address, length, head, head_length, body, body_length);
}

bool udp_ring::gather_send_parts(int fd, const sockaddr_in6& to, socklen_t to_length, const void* head,
                                 int head_length, const void* body, int body_length)
{
    if (!gathering_on || ring_fd < 0 || head_length < 0 || body_length < 0 || to_length > sizeof to ||
        int64_t(head_length) + body_length > send_bytes_size)
        return false;
    const int length = head_length + body_length;
    if (send_count == capacity || send_used + length > send_bytes_size)
        flush_sends();
    if (ring_fd < 0)
        return false;
    send_slot& s = sends[send_count++];
    s.fd = fd;
    s.offset = send_used;
    s.length = length;
    unsigned char* out = send_bytes.get() + send_used;
    if (head_length > 0)
        std::memcpy(out, head, size_t(head_length));
    if (body_length > 0)
        std::memcpy(out + head_length, body, size_t(body_length));
    send_used += length;
    std::memcpy(&s.to, &to, to_length);
    s.to_length = to_length;
    return true;
}

void udp_ring::flush_sends()
{
    const int count = send_count;
    if (count == 0)
        return;
    send_count = 0;
    send_used = 0;
    bool resend[capacity] = {};
    bool done[capacity] = {};
    // One send alone costs one system call either way: the plain one.
    if (ring_fd >= 0 && count > 1) {
        // The sends are linked in their order: each starts once the one
        // before it completed, and a failed one ends the chain, the rest
        // coming back cancelled. The ICMP error of a datagram sent just
        // before (to a peer gone) fails the next send on that socket once;
        // unlinked, the sends after it would leave before it is made again
        // below, and a peer would get a call's 183 after its 200.
        for (int i = 0; i < count; i++) {
            send_slot& s = sends[i];
            s.part = {send_bytes.get() + s.offset, size_t(s.length)};
            s.message = {};
            s.message.msg_name = &s.to;
            s.message.msg_namelen = s.to_length;
            s.message.msg_iov = &s.part;
            s.message.msg_iovlen = 1;
            push(IORING_OP_SENDMSG, s.fd, &s.message, uint64_t(i), i + 1 < count);
        }
        submit_and_wait(count, [&](uint64_t user_data, int32_t res) {
            if (user_data >= uint64_t(count))
                return;
            // A cancelled send was never made: it goes out below, in its turn.
            done[user_data] = res != -ECANCELED;
            resend[user_data] = res < 0 && resend_error(-res);
        });
    }
    // The ICMP error of an earlier datagram to some other peer failed the
    // send once (the socket reports it there); the sends after it in the
    // chain, and all of them when the ring failed, are plain calls, made
    // in order.
    for (int i = 0; i < count; i++) {
        if (done[i] && !resend[i])
            continue;
        const send_slot& s = sends[i];
        for (int attempt = 0; attempt < (done[i] ? 1 : 2); attempt++) {
            const ssize_t sent = sendto(s.fd, send_bytes.get() + s.offset, size_t(s.length), MSG_DONTWAIT,
                                        reinterpret_cast<const sockaddr*>(&s.to), s.to_length);
            if (sent >= 0 || !resend_error(errno))
                break;
        }
    }
}

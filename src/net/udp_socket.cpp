#include "net/udp_socket.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/ip.h>
#include <sys/time.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "net/interfaces.h"

namespace {
// Sockets are opened by several threads (each under its own half's lock):
// the count of openings is atomic, as is that of moves.
std::atomic<uint64_t> openings{0};
std::atomic<uint64_t> moves{0};
}  // namespace

uint64_t udp_socket::openings_and_moves()
{
    return openings.load(std::memory_order_relaxed) + moves.load(std::memory_order_relaxed);
}

uint64_t udp_socket::next_serial()
{
    return openings.fetch_add(1, std::memory_order_relaxed) + 1;
}

udp_socket::~udp_socket()
{
    close();
}

void udp_socket::close()
{
    if (fd >= 0) {
        // Sends of this thread that wait in a ring go out first: the
        // descriptor's number may be reused by the next socket made.
        if (udp_ring* ring = udp_ring::gathering(); ring && ring->has_sends())
            ring->flush_sends();
        ::close(fd);
    }
    fd = -1;
    serial = 0;
    local.clear();
    destination.clear();
    destination_length = 0;
    ipv6 = false;
    stamping = false;
    tos_value = 0;
    local_by_destination.clear();
}

void udp_socket::take(udp_socket& other)
{
    if (this == &other)
        return;
    close();
    if (other.fd >= 0)
        moves.fetch_add(1, std::memory_order_relaxed);
    ipv6 = other.ipv6;
    fd = other.fd;
    serial = other.serial;
    // The other socket gives its addresses up below: they move rather than
    // being copied and then cleared there.
    destination = std::move(other.destination);
    destination_address = other.destination_address;
    destination_length = other.destination_length;
    local = std::move(other.local);
    stamping = other.stamping;
    tos_value = other.tos_value;
    local_by_destination.swap(other.local_by_destination);
    other.fd = -1;
    other.serial = 0;
    other.local.clear();
    other.destination.clear();
    other.destination_length = 0;
    other.ipv6 = false;
    other.stamping = false;
    other.tos_value = 0;
    other.local_by_destination.clear();
}

bool udp_socket::open(int port, const str& address, bool verbose)
{
    if (port < 0 || port > 65535) {
        PBX_LOG(fac_general, 0, "UDP: Illegal port number");
        return false;
    }
    // Bytes of another length would bind every interface (the address text
    // of such bytes is 0.0.0.0): no address is no wildcard.
    if (!address.is_empty() && address.length() != 4 && address.length() != 16) {
        PBX_LOG(fac_general, 0, "UDP: Could not bind socket to port %d: not an address", format_arg_int(port));
        return false;
    }
    close();
    const str text = address.is_empty() ? str() : ip_to_string(address, true);
    ipv6 = address.length() == 16;
    const int level = verbose ? 7 : 9;

    if (ipv6) {
        // Non-blocking from the start: no fcntl round trip per socket.
        fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        serial = next_serial();
        if (fd < 0) {
            PBX_LOG(fac_general, 0, "UDP (IPv6): Could not open socket");
            return false;
        }
        if (address == ipv6_any) {
            int on = 1;
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        }
        sockaddr_in6 sa;
        ip_address(address, port).to_sockaddr_in6(sa);
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            int error = errno;
            if (verbose)
                PBX_LOG(fac_general, 0, "UDP (IPv6): bind() to port %s:%d failed (errno=%d)", format_arg_str(text),
                        format_arg_int(port), format_arg_int(error));
            ::close(fd);
            fd = -1;
            return false;
        }
    } else {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        serial = next_serial();
        if (fd < 0) {
            switch (errno) {
            case ENFILE:
                PBX_LOG(fac_general, 0, "UDP (IPv4): Could not open socket (ENFILE)");
                break;
            case EMFILE:
                PBX_LOG(fac_general, 0, "UDP (IPv4): Could not open socket (EMFILE)");
                break;
            case ENOMEM:
                PBX_LOG(fac_general, 0, "UDP (IPv4): Could not open socket (ENOMEM)");
                break;
            default:
                PBX_LOG(fac_general, 0, "UDP (IPv4): Could not open socket");
                break;
            }
            return false;
        }
        sockaddr_in sa;
        // An empty address, and 255.255.255.255, bind every interface.
        str bind_bytes = address.length() == 4 && address != str('\xff', 4) ? address : ipv4_any;
        ip_address(bind_bytes, port).to_sockaddr_in(sa);
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            if (verbose) {
                if (text.is_empty())
                    PBX_LOG(fac_general, 0, "UDP (IPv4): bind() to port %d failed", format_arg_int(port));
                else
                    PBX_LOG(fac_general, 0, "UDP (IPv4): bind() to port %s:%d failed", format_arg_str(text),
                            format_arg_int(port));
            }
            ::close(fd);
            fd = -1;
            return false;
        }
    }

    local = ip_address(address, port);
    const char* family = ipv6 ? "UDP (IPv6)" : "UDP (IPv4)";
    if (port == 0) {
        PBX_LOG(fac_general, level, "%s: Opening socket on %s", format_arg_cstr(family), format_arg_str(text));
        sockaddr_storage bound;
        socklen_t bound_length = sizeof bound;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0)
            return false;
        if (bound.ss_family == AF_INET6)
            local.port = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
        else
            local.port = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    } else {
        PBX_LOG(fac_general, level, "%s: Opening socket on %s:%d", format_arg_cstr(family), format_arg_str(text),
                format_arg_int(port));
    }
    return true;
}

bool udp_socket::set_destination(const ip_address& to)
{
    destination = to;
    destination_length = 0;
    if (to.port == 0)
        return true;
    if (to.ip.length() == 16) {
        to.to_sockaddr_in6(destination_address);
        destination_length = sizeof(sockaddr_in6);
    } else {
        to.to_sockaddr_in(*reinterpret_cast<sockaddr_in*>(&destination_address));
        destination_length = sizeof(sockaddr_in);
    }
    return true;
}

void udp_socket::forget_peers()
{
    destination.clear();
    destination_length = 0;
    local_by_destination.clear();
}

int udp_socket::discard_waiting(int max_datagrams)
{
    if (fd < 0)
        return 0;
    // The bytes are dropped: every message reads into one scratch byte and
    // the kernel drops the rest of the datagram.
    constexpr int batch = 16;
    unsigned char scratch = 0;
    mmsghdr messages[batch];
    iovec part = {&scratch, 1};
    int dropped = 0;
    while (dropped < max_datagrams) {
        for (int i = 0; i < batch; i++) {
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &part;
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = recvmmsg(fd, messages, batch, MSG_DONTWAIT, nullptr);
        if (got <= 0)
            break;
        dropped += got;
        if (got < batch)
            break;
    }
    return dropped;
}

bool udp_socket::send(const str& data)
{
    if (data.is_empty())
        return false;
    return send_raw(data.data(), data.length());
}

bool udp_socket::send_prefix(const str& data, int length)
{
    if (data.is_empty())
        return false;
    if (length > data.length())
        length = data.length();
    return send_raw(data.data(), length);
}

bool udp_socket::send_raw(const void* data, int length)
{
    if (destination.port == 0 || fd < 0 || length < 0)
        return false;
    const sockaddr* to = reinterpret_cast<const sockaddr*>(&destination_address);
    if (udp_ring* ring = udp_ring::gathering();
        ring && ring->gather_send(fd, destination_address, destination_length, data, length))
        return true;
    ssize_t sent = -1;
    // With send errors kept, the ICMP error of an earlier datagram to some
    // other peer fails the next send once (the socket reports it there)
    // and this datagram is not sent: the second try sends it.
    for (int attempt = 0; attempt < 2; attempt++) {
        sent = sendto(fd, data, static_cast<size_t>(length), 0, to, destination_length);
        if (sent >= 0 || (errno != ECONNREFUSED && errno != EHOSTUNREACH && errno != ENETUNREACH && errno != EHOSTDOWN))
            break;
    }
    return sent == length;
}

bool udp_socket::send_parts(const void* head, int head_length, const void* body, int body_length)
{
    if (destination.port == 0 || fd < 0 || head_length < 0 || body_length < 0)
        return false;
    if (udp_ring* ring = udp_ring::gathering();
        ring && ring->gather_send_parts(fd, destination_address, destination_length, head, head_length, body,
                                        body_length))
        return true;
    iovec parts[2] = {{const_cast<void*>(head), size_t(head_length)}, {const_cast<void*>(body), size_t(body_length)}};
    msghdr message = {};
    message.msg_name = &destination_address;
    message.msg_namelen = destination_length;
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t sent = -1;
    // A kept ICMP error of an earlier datagram fails one send (as send_raw).
    for (int attempt = 0; attempt < 2; attempt++) {
        sent = sendmsg(fd, &message, 0);
        if (sent >= 0 || (errno != ECONNREFUSED && errno != EHOSTUNREACH && errno != ENETUNREACH && errno != EHOSTDOWN))
            break;
    }
    return sent == ssize_t(head_length) + body_length;
}

bool set_socket_tos(int fd, const str& tos)
{
    // An IPv6 socket carries the same byte as its traffic class; IP_TOS
    // would fail on it.
    int family = AF_INET;
    socklen_t length = sizeof family;
    getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &length);
    const int value = parse_tos(tos) & 0xff;
    if (family == AF_INET6)
        return setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value) == 0;
    return setsockopt(fd, IPPROTO_IP, IP_TOS, &value, sizeof value) == 0;
}

int parse_tos(const str& text)
{
    const unsigned char* p = text.bytes();
    int value = 0;
    if (text.is_integer())
        value = text.to_int();
    else if (text.length() == 3 && text.left(2).equals_nocase("cs"))
        value = (p[2] - '0') * 32;
    else if (text.length() == 4 && text.left(2).equals_nocase("af"))
        value = (4 * p[2] + p[3] - 240) * 8;
    else if (text.equals_nocase("ef"))
        value = 184;
    if (value < 0)
        value = 0;
    if (value > 224)
        value = 224;
    return value;
}

// The common part of the two broadcast sockets: an IPv4 datagram socket with
// SO_BROADCAST (and SO_REUSEADDR when asked), bound to the wildcard address
// at bind_port. Logs and leaves the socket closed on failure.
bool udp_socket::open_broadcast_socket(int port, int bind_port, bool reuse, const str& address)
{
    if (port < 0 || port > 65535) {
        PBX_LOG(fac_general, 0, "UDP: Illegal port number");
        return false;
    }
    close();
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    serial = next_serial();
    if (fd < 0) {
        PBX_LOG(fac_general, 0, "UDP (IPv4): Could not open broadcast socket");
        return false;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (reuse)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    set_nonblocking(fd);
    sockaddr_in sa;
    const str bound = address.length() == 4 ? address : ipv4_any;
    ip_address(bound, bind_port).to_sockaddr_in(sa);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        PBX_LOG(fac_general, 0, "UDP (IPv4): bind() to broadcast port %d failed", format_arg_int(bind_port));
        ::close(fd);
        fd = -1;
        return false;
    }
    local = ip_address(bound, port);
    return true;
}

bool udp_socket::open_broadcast(int port)
{
    if (!open_broadcast_socket(port, port, false))
        return false;
    PBX_LOG(fac_general, 7, "UDP (IPv4): Opening broadcast socket on %d", format_arg_int(port));
    return true;
}

bool udp_socket::open_broadcast_on(int port, const str& address)
{
    if (!address.is_empty() && address.length() != 4) {
        PBX_LOG(fac_general, 3, "UDP: a broadcast socket needs an IPv4 address");
        return false;
    }
    if (!open_broadcast_socket(port, port, false, address))
        return false;
    PBX_LOG(fac_general, 7, "UDP (IPv4): Opening broadcast socket on %s", format_arg_str(local.to_string()));
    return true;
}

bool udp_socket::open_broadcast_listener(int port)
{
    // The DHCP monitor always listens on the server port 67.
    if (!open_broadcast_socket(port, 67, true))
        return false;
    PBX_LOG(fac_general, 7, "UDP (IPv4): Opening listen socket on %d", format_arg_int(port));
    return true;
}

bool udp_socket::keep_send_errors()
{
    if (fd < 0)
        return false;
    const int on = 1;
    if (ipv6) {
        // IPv4 peers of a dual-stack socket report through the IPv4 option.
        setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
        return setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on) == 0;
    }
    return setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
}

bool udp_socket::take_unreachable(ip_address& destination)
{
    destination.clear();
    if (fd < 0)
        return false;
    // A bounded number of reads: each takes one error off the queue.
    for (int round = 0; round < 64; round++) {
        unsigned char data[256];
        alignas(cmsghdr) unsigned char control[512];
        sockaddr_storage name = {};
        iovec part = {data, sizeof data};
        msghdr message = {};
        message.msg_name = &name;
        message.msg_namelen = sizeof name;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            return false;
        bool unreachable = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            const bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
            const bool v6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
            if ((!v4 && !v6) || c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err)))
                continue;
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            unreachable |= (error.ee_origin == SO_EE_ORIGIN_ICMP && error.ee_type == 3) ||
                           (error.ee_origin == SO_EE_ORIGIN_ICMP6 && error.ee_type == 1);
        }
        if (!unreachable)
            continue;
        if (name.ss_family == AF_INET6 && message.msg_namelen >= sizeof(sockaddr_in6)) {
            const sockaddr_in6* a = reinterpret_cast<const sockaddr_in6*>(&name);
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&a->sin6_addr);
            // An IPv4 peer reached over an IPv6 socket: named as IPv4, as
            // its transactions name it.
            if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr))
                destination = ip_address(str(bytes + 12, 4), ntohs(a->sin6_port));
            else
                destination = ip_address(str(bytes, 16), ntohs(a->sin6_port));
        } else if (name.ss_family == AF_INET && message.msg_namelen >= sizeof(sockaddr_in)) {
            const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(&name);
            destination = ip_address(str(reinterpret_cast<const unsigned char*>(&a->sin_addr), 4), ntohs(a->sin_port));
        } else {
            continue;
        }
        return true;
    }
    return false;
}

bool udp_socket::receive(str& data, ip_address& source)
{
    unsigned char buffer[65536];
    return receive_into(data, source, buffer, sizeof buffer);
}

bool udp_socket::receive_into(str& data, ip_address& source, unsigned char* buffer, int size)
{
    sockaddr_storage from = {};
    const socklen_t expected = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    socklen_t length = expected;
    const ssize_t got = recvfrom(fd, buffer, size_t(size > 0 ? size : 0), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    return finish_receive(got, from, length, data, source, buffer);
}

str udp_batch::data(int i) const
{
    if (i < 0 || i >= count || lengths[i] <= 0)
        return str();
    return str(buffer.get() + size_t(i) * slot_size, lengths[i]);
}

bool udp_socket::receive_batch(udp_batch& batch)
{
    batch.count = 0;
    if (fd < 0)
        return false;
    if (!batch.buffer)
        batch.buffer.reset(new unsigned char[size_t(udp_batch::capacity) * udp_batch::slot_size]);
    if (!batch.prepared) {
        batch.prepared.reset(new udp_batch::slots);
        for (int i = 0; i < udp_batch::capacity; i++) {
            batch.prepared->parts[i] = {batch.buffer.get() + size_t(i) * udp_batch::slot_size,
                                        size_t(udp_batch::slot_size)};
            batch.prepared->messages[i] = {};
            batch.prepared->messages[i].msg_hdr.msg_name = &batch.prepared->names[i];
            batch.prepared->messages[i].msg_hdr.msg_iov = &batch.prepared->parts[i];
            batch.prepared->messages[i].msg_hdr.msg_iovlen = 1;
        }
    }
    mmsghdr* messages = batch.prepared->messages;
    sockaddr_storage* names = batch.prepared->names;
    // The kernel writes the address lengths, the datagram lengths and the
    // flags; nothing else of the headers changes between reads.
    const socklen_t expected = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    for (int i = 0; i < udp_batch::capacity; i++)
        messages[i].msg_hdr.msg_namelen = expected;
    const int got = recvmmsg(fd, messages, udp_batch::capacity, MSG_DONTWAIT, nullptr);
    if (got < 0) {
        str data;
        ip_address source;
        // The one reading of errors: EAGAIN ends the reading, the rest are
        // logged there and the transient ones let the caller go on.
        return finish_receive(-1, names[0], expected, data, source, batch.buffer.get());
    }
    for (int i = 0; i < got; i++) {
        read_source(names[i], messages[i].msg_hdr.msg_namelen, batch.sources[i]);
        batch.lengths[i] = int(messages[i].msg_len);
    }
    batch.count = got;
    return got == udp_batch::capacity;
}

bool udp_socket::keep_arrival_times()
{
    if (fd < 0)
        return false;
    const int on = 1;
    stamping = setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
    return stamping;
}

namespace {
constexpr int64_t max_stamp_age_ns = int64_t(5) * 1000000000;
}  // namespace

bool udp_socket::receive_stamped(str& data, ip_address& source, unsigned char* buffer, int size, time_ns fallback,
                                 time_ns& arrival)
{
    arrival = fallback;
    if (!stamping)
        return receive_into(data, source, buffer, size);
    udp_receive slot;
    prepare_receive(slot, buffer, size);
    const ssize_t got = recvmsg(fd, &slot.message, MSG_DONTWAIT);
    slot.result = got >= 0 ? long(got) : -long(errno);
    return end_receive(slot, data, source, buffer, fallback, arrival);
}

void udp_socket::prepare_receive(udp_receive& slot, unsigned char* buffer, int size) const
{
    slot.fd = fd;
    slot.wall_ns = slot.monotonic_ns = 0;
    // The kernel writes the source and its length: only the family is
    // cleared, not the whole address space.
    slot.from.ss_family = AF_UNSPEC;
    slot.part = {buffer, size_t(size > 0 ? size : 0)};
    slot.message = {};
    slot.message.msg_name = &slot.from;
    slot.message.msg_namelen = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    slot.message.msg_iov = &slot.part;
    slot.message.msg_iovlen = 1;
    if (stamping) {
        slot.message.msg_control = slot.control;
        slot.message.msg_controllen = sizeof slot.control;
    }
}

bool udp_socket::end_receive(udp_receive& slot, str& data, ip_address& source, unsigned char* buffer,
                             time_ns fallback, time_ns& arrival)
{
    arrival = fallback;
    const ssize_t got = slot.result >= 0 ? ssize_t(slot.result) : -1;
    if (got >= 0 && stamping && slot.message.msg_control) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&slot.message); c; c = CMSG_NXTHDR(&slot.message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS ||
                c->cmsg_len < CMSG_LEN(sizeof(timespec)))
                continue;
            timespec stamp;
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            // The stamp is wall-clock time: its age, taken against the wall
            // clock now, is carried over to the monotonic scale, so a step of
            // the wall clock between datagrams moves no arrival. A group of
            // reads comes with both clocks read once after it (udp_ring).
            const clock_pair now =
                slot.wall_ns != 0 ? clock_pair{slot.wall_ns, slot.monotonic_ns} : read_clock_pair();
            const int64_t age = now.wall_ns - (int64_t(stamp.tv_sec) * 1000000000LL + int64_t(stamp.tv_nsec));
            // A negative age or one of more than a few seconds means the
            // wall clock stepped meanwhile: the fallback then.
            if (age >= 0 && age <= max_stamp_age_ns)
                arrival = time_ns(now.monotonic_ns - age);
        }
    }
    if (got < 0)
        errno = int(-slot.result);
    return finish_receive(got, slot.from, slot.message.msg_namelen, data, source, buffer);
}

bool udp_socket::finish_receive(ssize_t got, const sockaddr_storage& from, socklen_t length, str& data,
                                ip_address& source, unsigned char* buffer)
{
    const int error = errno;  // before anything that may make a system call
    data.clear();
    source.clear();
    if (got < 0) {
        if (error == EAGAIN || error == EWOULDBLOCK)
            return false;
        const str text = source.to_string();
        // Errors that come again at every read (a descriptor that is no open
        // socket, a bad buffer) answer false: a caller reading until false
        // would otherwise never stop.
        switch (error) {
        case EBADF:
            PBX_LOG(fac_general, 5, "UDP: recvfrom %s returns EBADF", format_arg_str(text));
            // A closed descriptor never becomes readable again: stop here.
            return false;
        case ECONNREFUSED:
            PBX_LOG(fac_general, 5, "UDP: recvfrom returns ECONNREFUSED %s", format_arg_str(text));
            break;
        case ENOTCONN:
            PBX_LOG(fac_general, 5, "UDP: recvfrom %s returns ENOTCONN", format_arg_str(text));
            break;
        case ENOTSOCK:
            PBX_LOG(fac_general, 5, "UDP: recvfrom %s returns ENOTSOCK", format_arg_str(text));
            return false;
        case EINTR:
            PBX_LOG(fac_general, 5, "UDP: recvfrom %s returns EINTR", format_arg_str(text));
            break;
        case EFAULT:
            PBX_LOG(fac_general, 5, "UDP: recvfrom %s returns EFAULT", format_arg_str(text));
            return false;
        case EINVAL:
            PBX_LOG(fac_general, 5, "UDP: recvfrom %s returns EINVAL", format_arg_str(text));
            return false;
        case ENOENT:
            PBX_LOG(fac_general, 5, "UDP: recvfrom %s returns ENOENT", format_arg_str(text));
            break;
        default:
            PBX_LOG(fac_general, 5, "UDP: recvfrom %s returns error %d", format_arg_str(text), format_arg_int(error));
            break;
        }
        return true;
    }
    read_source(from, length, source);
    if (got > 0)
        data = str(buffer, static_cast<int>(got));
    return true;
}

void udp_socket::read_source(const sockaddr_storage& from, socklen_t length, ip_address& source) const
{
    const socklen_t expected = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    source.clear();
    if (length != expected) {
        PBX_LOG(fac_general, 0, "UDP: from size = %d", format_arg_int(int(length)));
    } else if (from.ss_family == AF_INET6) {
        // The bytes go straight into the source (one value made, none copied).
        const sockaddr_in6* a = reinterpret_cast<const sockaddr_in6*>(&from);
        source.ip = str(reinterpret_cast<const unsigned char*>(&a->sin6_addr), 16);
        source.port = ntohs(a->sin6_port);
    } else {
        const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(&from);
        source.ip = str(reinterpret_cast<const unsigned char*>(&a->sin_addr), 4);
        source.port = ntohs(a->sin_port);
    }
}

ip_address udp_socket::get_local_address_for(const str& destination_bytes)
{
    if (local.ip != ipv4_any && local.ip != ipv6_any)
        return local;
    auto found = local_by_destination.find(destination_bytes);
    if (found != local_by_destination.end())
        return found->second;
    ip_address answer(get_ip_adr(destination_bytes), local.port);
    local_by_destination.emplace(destination_bytes, answer);
    return answer;
}

void udp_socket::set_tos(const str& tos)
{
    if (fd < 0)
        return;
    // A socket starts with 0, and most keep it: no system call then. The
    // family is known here, so the byte goes straight to its option.
    const int value = parse_tos(tos) & 0xff;
    if (value == tos_value)
        return;
    const bool set = ipv6 ? setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value) == 0
                          : setsockopt(fd, IPPROTO_IP, IP_TOS, &value, sizeof value) == 0;
    if (!set) {
        PBX_LOG(fac_general, 1, "UDP: TOS could not be set");
        return;
    }
    tos_value = value;
}

void udp_socket::set_multicast_ttl(int value)
{
    if (fd < 0)
        return;
    if (ipv6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &value, sizeof value);
    } else {
        const unsigned char ttl = static_cast<unsigned char>(value);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
}

void udp_socket::join_group(const str& group, const str& interface_address)
{
    ip_mreq request = {};
    sockaddr_in group_address;
    ip_address(group.left(4), 0).to_sockaddr_in(group_address);
    request.imr_multiaddr = group_address.sin_addr;
    if (interface_address.is_empty()) {
        request.imr_interface.s_addr = htonl(INADDR_ANY);
    } else {
        PBX_LOG(fac_general, 4, "Join multicast group on address %s",
                format_arg_str(ip_to_string(interface_address, true)));
        sockaddr_in interface;
        ip_address(interface_address.left(4), 0).to_sockaddr_in(interface);
        request.imr_interface = interface.sin_addr;
    }
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
        PBX_LOG(fac_general, 0, "Could not join multicast group %s", format_arg_str(ip_to_string(group, true)));
    else
        PBX_LOG(fac_general, 8, "Joined multicast group %s", format_arg_str(ip_to_string(group, true)));
}

#include "net/tcp_socket.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "net/interfaces.h"
#include "net/listen_port.h"
#include "net/poll_set.h"
#include "net/tunnel_client.h"
#include "net/udp_socket.h"
#include "core/hooks.h"

namespace {

constexpr int max_write = 65536;
// The most pieces one write hands to the kernel.
constexpr int max_write_pieces = 64;
constexpr int read_size = 32768;

// The peer as the send failures name it: the address alone, IPv6 in
// brackets.
str peer_text(const tcp_socket_record* r)
{
    return ip_to_string(r->peer.ip, true);
}

// Moves queued strings into the output buffer while it holds at most 65535
// bytes; a string goes over whole, so the buffer may pass 65536.
void drain(tcp_socket_record* r)
{
    while (!r->output_queue.empty() && r->output.length() < max_write) {
        // Into an empty output the first piece is shared, not copied: a
        // large answer is then copied only by the kernel.
        if (r->output.is_empty())
            r->output = r->output_queue.front();
        else
            r->output.append(r->output_queue.front());
        r->output_queue.pop_front();
    }
}

void forward_to_carrier(tcp_socket_record* r, const str& bytes)
{
    if (r->carrier_id != 0)
        hooks::tunnel_send(r->carrier_id, r->peer, bytes);
    else if (!r->tunnel_name.is_empty())
        tunnel_client_forward(r->tunnel_name, r->peer, bytes);
}

} // namespace

tcp_socket_record::~tcp_socket_record()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    release_listen_record(listener);
}

tcp_socket::tcp_socket(const tcp_socket& other) : record(other.record)
{
    if (record)
        record->references++;
}

tcp_socket& tcp_socket::operator=(const tcp_socket& other)
{
    if (record == other.record)
        return *this;
    tcp_socket_record* next = other.record;
    if (next)
        next->references++;
    close();
    record = next;
    return *this;
}

void tcp_socket::close()
{
    if (!record)
        return;
    tcp_socket_record* r = record;
    record = nullptr;
    if (--r->references > 0)
        return;
    if (r->fd >= 0) {
        ::close(r->fd);
        r->fd = -1;
    }
    // Empty bytes tell the far end of a tunnel that this connection ended.
    if (r->is_carried())
        forward_to_carrier(r, str());
    delete r;
}

void tcp_socket::accept(const listen_port& port)
{
    close();
    record = new tcp_socket_record;
    record->listener = port.record;
    port.record->references++;
    const bool ipv6 = port.get_address().length() == 16;
    sockaddr_storage from = {};
    socklen_t length = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    const int fd = ::accept4(port.get_fd(), reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        switch (error) {
        case EAGAIN:
            PBX_LOG(fac_general, 8, ipv6 ? "Accept6 would block" : "Accept would block");
            break;
        case ECONNABORTED:
            PBX_LOG(fac_general, 8, ipv6 ? "Accept6 connection already aborted" : "Accept connection already aborted");
            break;
        case EMFILE:
            PBX_LOG(fac_general, 8, "Too many open file descriptors");
            port.record->accept_paused_until = time_ns(time_ns::now().value + int64_t(accept_pause_ms) * 1000000);
            break;
        case ENFILE:
            PBX_LOG(fac_general, 8, "Too many open files");
            port.record->accept_paused_until = time_ns(time_ns::now().value + int64_t(accept_pause_ms) * 1000000);
            break;
        default:
            PBX_LOG(fac_general, 8, ipv6 ? "Accept6 failed" : "Accept failed");
            break;
        }
        return;
    }
    record->fd = fd;
    if (from.ss_family == AF_INET6) {
        const sockaddr_in6* a = reinterpret_cast<const sockaddr_in6*>(&from);
        record->peer = ip_address(str(reinterpret_cast<const unsigned char*>(&a->sin6_addr), 16), ntohs(a->sin6_port));
    } else {
        const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(&from);
        record->peer = ip_address(str(reinterpret_cast<const unsigned char*>(&a->sin_addr), 4), ntohs(a->sin_port));
    }
    get_local_address();
}

void tcp_socket::connect(const ip_address& destination, bool non_blocking)
{
    close();
    record = new tcp_socket_record;
    record->peer = destination;
    const int length = destination.ip.length();
    // An address that is none (a name that never became bytes) must not
    // turn into 0.0.0.0, the local host.
    if (length != 4 && length != 16) {
        PBX_LOG(fac_general, 3, "Could not connect to %s", format_arg_str(destination.to_string()));
        return;
    }
    const bool ipv6 = length == 16;
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        PBX_LOG(fac_general, 0, "Could not open a socket for %s", format_arg_str(destination.to_string()));
        return;
    }
    if (non_blocking)
        set_nonblocking(fd);
    int rc;
    if (ipv6) {
        sockaddr_in6 a;
        destination.to_sockaddr_in6(a);
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a;
        destination.to_sockaddr_in(a);
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        if (rc == 0 || errno == EINPROGRESS) {
            record->peer.ip = str(reinterpret_cast<const unsigned char*>(&a.sin_addr), 4);
            record->peer.port = ntohs(a.sin_port);
        }
    }
    if (rc != 0 && errno != EINPROGRESS) {
        PBX_LOG(fac_general, 3, "Could not connect to %s", format_arg_str(destination.to_string()));
        ::close(fd);
        return;
    }
    record->fd = fd;
}

void tcp_socket::attach_to_connection(int carrier_id, const ip_address& peer, const ip_address& local)
{
    if (!record)
        record = new tcp_socket_record;
    record->carrier_id = carrier_id;
    record->peer = peer;
    record->local = local;
}

void tcp_socket::attach_to_tunnel(const str& tunnel_key, const ip_address& peer, const ip_address& local)
{
    if (!record)
        record = new tcp_socket_record;
    record->tunnel_name = tunnel_key;
    record->peer = peer;
    record->local = local;
}

bool tcp_socket::send(const str& data)
{
    if (!record)
        return false;
    tcp_socket_record* r = record;
    if (r->is_carried()) {
        if (!data.is_empty())
            r->output_queue.push_back(data);
        drain(r);
        if (r->output.is_empty())
            return true;
        forward_to_carrier(r, r->output);
        r->output.clear();
        return true;
    }
    if (r->fd < 0) {
        PBX_LOG(fac_general, 1, "Could not send via TCP: %d bytes to %s, invalid socket", format_arg_int(data.length()),
                format_arg_str(peer_text(r)));
        r->output_queue.clear();
        r->output.clear();
        return false;
    }
    if (!data.is_empty())
        r->output_queue.push_back(data);
    // The bytes of this write are the ones the drain would move into the
    // output buffer (the output, then queued strings while it would hold at
    // most 65535 bytes), of which at most 65536 go. They are handed to the
    // kernel as pieces, so an answer queued as head and body is not joined
    // first; the rest of a piece written in part becomes the output buffer,
    // the pieces not reached stay queued, in order.
    iovec parts[max_write_pieces];
    int count = 0;
    int64_t pending = 0;
    size_t taken = 0;
    if (!r->output.is_empty()) {
        pending = r->output.length();
        parts[count++] = {const_cast<char*>(r->output.data()), size_t(std::min<int64_t>(pending, max_write))};
        taken = parts[0].iov_len;
    }
    int queued = 0;
    for (auto it = r->output_queue.begin(); it != r->output_queue.end() && pending < max_write; ++it) {
        if (count == max_write_pieces) {
            // Many small strings: joined into the output as the drain
            // joins them, then written from there.
            drain(r);
            count = 1;
            queued = 0;
            pending = r->output.length();
            parts[0] = {const_cast<char*>(r->output.data()), size_t(std::min<int64_t>(pending, max_write))};
            taken = parts[0].iov_len;
            break;
        }
        const int length = it->length();
        pending += length;
        if (taken < size_t(max_write)) {
            parts[count++] = {const_cast<char*>(it->data()), std::min<size_t>(size_t(length), max_write - taken)};
            taken += parts[count - 1].iov_len;
        }
        queued++;
    }
    if (count == 0)
        return true;
    msghdr message = {};
    message.msg_iov = parts;
    message.msg_iovlen = size_t(count);
    const ssize_t written = ::sendmsg(r->fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written >= 0) {
        int64_t left = written;
        if (!r->output.is_empty()) {
            if (left < r->output.length()) {
                r->output = r->output.substr_from(static_cast<int>(left));
                return true;
            }
            left -= r->output.length();
            r->output.clear();
        }
        // The queued pieces written whole leave the queue; the rest of the
        // one written in part is the front of the output now.
        while (queued-- > 0 && !r->output_queue.empty()) {
            const str& front = r->output_queue.front();
            if (left < front.length()) {
                if (left > 0) {
                    r->output = front.substr_from(static_cast<int>(left));
                    r->output_queue.pop_front();
                }
                break;
            }
            left -= front.length();
            r->output_queue.pop_front();
        }
        return true;
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
        return true;
    PBX_LOG(fac_general, 5, "Could not send %d bytes to %s, error code %d", format_arg_int64(pending),
            format_arg_str(peer_text(r)), format_arg_int(error));
    // Bytes already lost from the middle of the stream would corrupt what
    // follows them, so the connection ends here; the owner learns it from
    // the false result and from the end of the stream at the next read.
    ::close(r->fd);
    r->fd = -1;
    r->output.clear();
    r->output_queue.clear();
    return false;
}

void tcp_socket::queue(const str& data)
{
    if (!record || data.is_empty())
        return;
    record->output_queue.push_back(data);
}

str tcp_socket::receive()
{
    if (!record || record->fd < 0)
        return str();
    unsigned char buffer[read_size];
    const ssize_t got = ::recv(record->fd, buffer, sizeof buffer, 0);
    if (got <= 0)
        return str();
    return str(buffer, static_cast<int>(got));
}

void tcp_socket::discard_output()
{
    if (!record)
        return;
    record->output_queue.clear();
    record->output.clear();
}

str tcp_socket::take_output()
{
    if (!record)
        return str();
    if (!record->output.is_empty()) {
        str out = record->output;
        record->output.clear();
        return out;
    }
    if (record->output_queue.empty())
        return str();
    str out = record->output_queue.front();
    record->output_queue.pop_front();
    return out;
}

bool tcp_socket::has_output() const
{
    return record && (!record->output.is_empty() || !record->output_queue.empty());
}

ip_address tcp_socket::get_local_address()
{
    if (!record)
        return ip_address();
    tcp_socket_record* r = record;
    if (r->local.port != 0 || r->fd < 0)
        return r->local;
    sockaddr_storage a = {};
    socklen_t length = sizeof a;
    if (getsockname(r->fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return r->local;
    if (a.ss_family == AF_INET6) {
        const sockaddr_in6* a6 = reinterpret_cast<const sockaddr_in6*>(&a);
        r->local = ip_address(str(reinterpret_cast<const unsigned char*>(&a6->sin6_addr), 16), ntohs(a6->sin6_port));
    } else {
        const sockaddr_in* a4 = reinterpret_cast<const sockaddr_in*>(&a);
        str bytes(reinterpret_cast<const unsigned char*>(&a4->sin_addr), 4);
        // A socket bound to the wildcard names the address it reaches the
        // peer from, as a peer must be told.
        if (bytes == ipv4_any && !r->peer.ip.is_empty() && r->peer.ip != ipv4_any) {
            const str toward = get_ip_adr(r->peer.ip);
            if (!toward.is_empty())
                bytes = toward;
        }
        r->local = ip_address(bytes, ntohs(a4->sin_port));
    }
    return r->local;
}

void tcp_socket::set_keepalive(int count, int idle_seconds, int interval_seconds)
{
    if (!record || record->fd < 0)
        return;
    const int fd = record->fd;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_seconds, sizeof interval_seconds);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

void tcp_socket::set_linger()
{
    if (!record || record->fd < 0)
        return;
    linger l = {1, 0};
    if (setsockopt(record->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
        PBX_LOG(fac_general, 1, "TCP: SO_LINGER could not be set, code %d", format_arg_int(errno));
}

void tcp_socket::set_tos(const str& tos)
{
    if (!record || record->fd < 0)
        return;
    if (!set_socket_tos(record->fd, tos))
        PBX_LOG(fac_general, 1, "TCP: TOS could not be set");
}

bool tcp_socket::reconnect()
{
    if (!record || record->fd < 0)
        return false;
    if (record->peer.ip.length() == 16) {
        sockaddr_in6 a;
        record->peer.to_sockaddr_in6(a);
        return ::connect(record->fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    }
    sockaddr_in a;
    record->peer.to_sockaddr_in(a);
    return ::connect(record->fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

int tcp_socket::take_error()
{
    if (!record || record->fd < 0)
        return 0;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(record->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

bool serve_polled_socket(tcp_socket& socket, const poll_set& set, str& bytes)
{
    const int fd = socket.get_fd();
    if (fd < 0)
        return false;
    if (set.is_writable(fd) && socket.has_output())
        socket.send(str());
    if (socket.get_fd() != fd || !(set.is_readable(fd) || set.has_error(fd)))
        return false;
    bytes = socket.receive();
    return true;
}

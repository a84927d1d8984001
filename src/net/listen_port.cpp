#include "net/listen_port.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/ip_address.h"

namespace {

// The errno names that the bind failure messages carry.
const char* bind_error_name(int error)
{
    switch (error) {
    case EACCES:
        return "EACCES";
    case EADDRINUSE:
        return "EADDRINUSE";
    case EINVAL:
        return "EINVAL";
    default:
        return nullptr;
    }
}

str bind_error_suffix(int error)
{
    const char* name = bind_error_name(error);
    if (!name)
        return str();
    return format(" (%s)", format_arg_cstr(name));
}

// Serials of the listening descriptors made, control half only.
uint64_t listen_openings = 0;

void close_record_fd(listen_socket_record* record)
{
    if (record->fd >= 0)
        ::close(record->fd);
    record->fd = -1;
    record->backlog = 0;
}

} // namespace

void release_listen_record(listen_socket_record* record)
{
    if (!record)
        return;
    if (--record->references > 0)
        return;
    close_record_fd(record);
    delete record;
}

listen_port::listen_port() : record(new listen_socket_record) {}

listen_port::listen_port(const listen_port& other)
    : record(other.record), secure(other.secure), name(other.name), kind(other.kind)
{
    record->references++;
}

listen_port& listen_port::operator=(const listen_port& other)
{
    if (this == &other)
        return *this;
    other.record->references++;
    release_listen_record(record);
    record = other.record;
    secure = other.secure;
    name = other.name;
    kind = other.kind;
    return *this;
}

listen_port::~listen_port()
{
    release_listen_record(record);
}

bool listen_port::open(int port, const str& address)
{
    close_record_fd(record);
    if (port < 0 || port > 65535) {
        PBX_LOG(fac_general, 0, "TCP: Illegal port number %d", format_arg_int(port));
        return false;
    }
    if (!address.is_empty() && address.length() != 4 && address.length() != 16) {
        PBX_LOG(fac_general, 0, "TCP: Could not bind socket to port %d: not an address", format_arg_int(port));
        return false;
    }
    const str text = address.is_empty() ? str() : ip_to_string(address, true);
    int chosen_port = port;

    if (address.length() == 16) {
        sockaddr_in6 sa;
        ip_address(address, port).to_sockaddr_in6(sa);
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            PBX_LOG(fac_general, 0, "(IPv6)Could not open socket");
            return false;
        }
        record->fd = fd;
        record->serial = ++listen_openings;
        set_nonblocking(fd);
        const int on = 1;
        if (address == ipv6_any)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            const int error = errno;
            close_record_fd(record);
            PBX_LOG(fac_general, 0, "TCP(IPv6): Could not bind socket to port %d on IP %s%s", format_arg_int(port),
                    format_arg_str(text), format_arg_str(bind_error_suffix(error)));
            return false;
        }
        if (port == 0) {
            // The listener list never asks for port 0 on IPv6, but the FTP
            // passive ports might one day; learn the chosen port as for IPv4.
            sockaddr_in6 bound = {};
            socklen_t length = sizeof bound;
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
                chosen_port = ntohs(bound.sin6_port);
        }
        PBX_LOG(fac_general, 7, "TCP(IPv6): Opening socket on %s:%d", format_arg_str(text), format_arg_int(port));
    } else {
        sockaddr_in sa;
        // 255.255.255.255 is no address to listen on: every interface.
        const str bind_bytes = address.length() == 4 && address != str('\xff', 4) ? address : ipv4_any;
        ip_address(bind_bytes, port).to_sockaddr_in(sa);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            PBX_LOG(fac_general, 0, "TCP(IPv4):Could not open socket");
            return false;
        }
        record->fd = fd;
        record->serial = ++listen_openings;
        set_nonblocking(fd);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            const int error = errno;
            close_record_fd(record);
            if (!text.is_empty())
                PBX_LOG(fac_general, 0, "TCP(IPv4): Could not bind socket to port %d on IP %s%s", format_arg_int(port),
                        format_arg_str(text), format_arg_str(bind_error_suffix(error)));
            else
                PBX_LOG(fac_general, 0, "TCP(IPv4): Could not bind socket to port %d%s", format_arg_int(port),
                        format_arg_str(bind_error_suffix(error)));
            return false;
        }
        if (port == 0) {
            sockaddr_in bound = {};
            socklen_t length = sizeof bound;
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
                chosen_port = ntohs(bound.sin_port);
        }
        PBX_LOG(fac_general, 7, "TCP(IPv4): Opening socket on %s:%d", format_arg_str(text), format_arg_int(chosen_port));
    }
    // A full backlog resets new connections before the accept sees them:
    // it is sized for a burst of connections while a pass is busy.
    set_backlog(listen_backlog);
    // A descriptor that could not listen is no listener: report it, so that
    // the listener list tries again instead of keeping a dead port.
    if (record->fd < 0)
        return false;
    record->port = chosen_port;
    record->address = address;
    return true;
}

void listen_port::set_backlog(int n)
{
    if (record->fd < 0)
        return;
    if (n < 0)
        n = 0;
    if (n > max_listen_backlog)
        n = max_listen_backlog;
    if (n == record->backlog)
        return;
    record->backlog = n;
    if (listen(record->fd, n) != 0) {
        close_record_fd(record);
        PBX_LOG(fac_general, 0, "Could not listen");
    }
}

#include "net/udp_socket.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"

udp_socket::udp_socket(const udp_socket& other)
    : ipv6(other.ipv6),
      fd(other.fd),
      destination(other.destination),
      local(other.local),
      clock_offset(other.clock_offset),
      stamp_pending(other.stamp_pending)
{
}

udp_socket& udp_socket::operator=(const udp_socket& other)
{
    if (this == &other)
        return *this;
    close();
    ipv6 = other.ipv6;
    fd = other.fd;
    destination = other.destination;
    local = other.local;
    clock_offset = other.clock_offset;
    stamp_pending = other.stamp_pending;
    return *this;
}

udp_socket::~udp_socket()
{
    close();
}

void udp_socket::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    local.clear();
    destination.clear();
    ipv6 = false;
    local_by_destination.clear();
}

void udp_socket::take(udp_socket& other)
{
    if (this == &other)
        return;
    close();
    ipv6 = other.ipv6;
    fd = other.fd;
    destination = other.destination;
    local = other.local;
    clock_offset = other.clock_offset;
    stamp_pending = other.stamp_pending;
    local_by_destination.swap(other.local_by_destination);
    other.fd = -1;
    other.local.clear();
    other.destination.clear();
    other.ipv6 = false;
    other.local_by_destination.clear();
}

bool udp_socket::open(int port, const str& address, bool verbose)
{
    if (port < 0 || port > 65535) {
        PBX_LOG(fac_general, 0, "UDP: Illegal port number");
        return false;
    }
    close();
    clock_offset = 0;
    stamp_pending = true;
    const str text = address.is_empty() ? str() : ip_to_string(address, true);
    ipv6 = address.length() == 16;
    const int level = verbose ? 7 : 9;

    if (ipv6) {
        fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            PBX_LOG(fac_general, 0, "UDP (IPv6): Could not open socket");
            return false;
        }
        set_nonblocking(fd);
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
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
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
        set_nonblocking(fd);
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
    return true;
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
    ssize_t sent;
    if (destination.ip.length() == 16) {
        sockaddr_in6 sa;
        destination.to_sockaddr_in6(sa);
        sent = sendto(fd, data, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } else {
        sockaddr_in sa;
        destination.to_sockaddr_in(sa);
        sent = sendto(fd, data, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    return sent == length;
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

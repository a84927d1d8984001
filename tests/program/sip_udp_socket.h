#pragma once
// A UDP socket on loopback that talks to the server's SIP port, for tests
// that write their SIP by hand: a probe on any free port, or a phone on
// the port it registered from.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

struct sip_udp_socket {
    int fd = -1;
    sockaddr_in server = {};
    int local_port = 0;

    // Bound to the port of the source address (0: a free one); fd is -1
    // when the port is taken.
    explicit sip_udp_socket(int server_port, uint32_t source = INADDR_LOOPBACK, int port = 0)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(source);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        local_port = ntohs(a.sin_port);
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(static_cast<uint16_t>(server_port));
    }
    ~sip_udp_socket()
    {
        if (fd >= 0)
            close(fd);
    }
    sip_udp_socket(const sip_udp_socket&) = delete;
    sip_udp_socket& operator=(const sip_udp_socket&) = delete;

    void send_text(const std::string& text) const
    {
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    }
    // The next datagram within the time, or "".
    std::string receive(int limit_ms) const
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, limit_ms) <= 0)
            return std::string();
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }
};

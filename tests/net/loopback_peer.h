#pragma once
// A plain UDP socket on 127.0.0.1 for the socket tests to talk to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// A plain socket on 127.0.0.1 that tells what reached it and from where.
struct loopback_peer {
    int fd = -1;
    int port = 0;
    loopback_peer()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t length = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
        port = ntohs(sa.sin_port);
    }
    ~loopback_peer() { close(fd); }
    loopback_peer(const loopback_peer&) = delete;
    loopback_peer& operator=(const loopback_peer&) = delete;
    // The next datagram and its source port, waiting up to timeout_ms for
    // it; "" when none came.
    std::string receive(int& from_port, int timeout_ms = 5000)
    {
        from_port = 0;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return "";
        char buffer[2048];
        sockaddr_in from = {};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        from_port = ntohs(from.sin_port);
        return n > 0 ? std::string(buffer, size_t(n)) : "";
    }
    // The next datagram, "" when none came.
    std::string receive()
    {
        int from_port = 0;
        return receive(from_port);
    }
    bool nothing_waiting()
    {
        char byte;
        return recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0;
    }
    void send_to(int port, const std::string& text) const
    {
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(uint16_t(port));
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
};

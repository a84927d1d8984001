#pragma once
// A TCP socket listening on 127.0.0.1 at a port the system picks, for the
// tests and benchmarks that talk to a peer over loopback. Returns the
// descriptor and sets port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

inline int listen_loopback_tcp(int& port, int backlog = 8)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, backlog);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}

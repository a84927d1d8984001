#pragma once
// A connection of the connection server with a real loopback peer: the test
// holds the client's descriptor and reads what the connection sends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/str.h"
#include "core/ip_address.h"
#include "net/listen_port.h"
#include "net/connection/tcp_connection.h"

inline std::string text_of(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

// The deflated body as python3's zlib restores it.
inline std::string inflate_with_python(const std::string& deflated)
{
    {
        std::ofstream out("deflated.bin", std::ios::binary);
        out << deflated;
    }
    FILE* p = popen("/usr/bin/python3 -c \"import sys,zlib; d=zlib.decompressobj(); "
                    "sys.stdout.buffer.write(d.decompress(open('deflated.bin','rb').read()))\"",
                    "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

struct connection_peer {
    listen_port listener;
    tcp_socket client;
    std::string pending;   // read beyond the last whole answer
    int raw_fd = -1;       // the client of connect_from

    // Accepts a fresh client into the connection; false when it failed.
    bool connect(tcp_connection& c)
    {
        if (!listener.open(0, str("\x7f\x00\x00\x01", 4)))
            return false;
        client.connect(ip_address(str("\x7f\x00\x00\x01", 4), listener.get_port()), false);
        c.socket.accept(listener);
        return c.socket.is_open() && client.is_open();
    }

    // The same with the client bound to another loopback address first.
    bool connect_from(tcp_connection& c, const char* from)
    {
        if (!listener.open(0, str("\x7f\x00\x00\x01", 4)))
            return false;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(uint16_t(listener.get_port()));
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            ::close(fd);
            return false;
        }
        c.socket.accept(listener);
        raw_fd = fd;
        return c.socket.is_open();
    }
    ~connection_peer()
    {
        if (raw_fd >= 0)
            ::close(raw_fd);
    }

    // What arrives within limit_ms, read until it holds the text (or the
    // limit passes once something came and nothing more does).
    std::string read_until(const std::string& text, int limit_ms = 10000)
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (std::chrono::steady_clock::now() < end && got.find(text) == std::string::npos)
            if (receive_some(got, 100) < 0)
                break;
        return got;
    }

    // One whole HTTP answer: its head and as many body bytes as its
    // Content-Length announces (the text read so far when it never came).
    std::string read_answer(int limit_ms = 10000)
    {
        std::string got = pending;
        pending.clear();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        for (;;) {
            const size_t head_end = got.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                size_t length = 0;
                const size_t at = got.find("Content-Length: ");
                if (at != std::string::npos && at < head_end)
                    length = size_t(std::stoul(got.substr(at + 16)));
                const size_t whole = head_end + 4 + length;
                if (got.size() >= whole) {
                    pending = got.substr(whole);
                    return got.substr(0, whole);
                }
            }
            if (std::chrono::steady_clock::now() >= end || receive_some(got, 100) < 0)
                return got;
        }
    }

    // Whatever arrives within ms (nothing expected).
    std::string read_for(int ms)
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            if (receive_some(got, 50) < 0)
                break;
        return got;
    }

    // Waits at most wait_ms for the client to become readable and appends
    // what it received: 1 when bytes came, 0 when none did in time, -1 when
    // the connection closed.
    int receive_some(std::string& got, int wait_ms)
    {
        pollfd p = {raw_fd >= 0 ? raw_fd : client.get_fd(), POLLIN, 0};
        if (poll(&p, 1, wait_ms) != 1)
            return 0;
        if (raw_fd >= 0) {
            // The client of connect_from.
            char buffer[65536];
            const ssize_t n = ::recv(raw_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return -1;
            got.append(buffer, size_t(n));
            return 1;
        }
        const str bytes = client.receive();
        if (bytes.is_empty())
            return -1;
        got.append(bytes.data(), size_t(bytes.length()));
        return 1;
    }
};

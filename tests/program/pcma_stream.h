#pragma once
// Media that a test sends and checks by content: a steady stream of PCMA
// frames whose payload is one byte repeated, from a socket of the test to
// a port of the program, and the check that such frames reach a socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "system/program_runner.h"

// Whether a packet whose PCMA payload is all the byte reaches the socket
// within the limit; packets of other content (music) are passed over.
inline bool pcma_payload_arrives(int fd, unsigned char byte, int limit_ms)
{
    return wait_until(
        [&] {
            unsigned char packet[2048];
            ssize_t n;
            while ((n = recv(fd, packet, sizeof packet, MSG_DONTWAIT)) >= 0) {
                if (n < 12 + 80 || (packet[0] >> 6) != 2 || (packet[1] & 0x7f) != 8)
                    continue;
                bool all = true;
                for (ssize_t i = 12; i < n && all; i++)
                    all = packet[i] == byte;
                if (all)
                    return true;
            }
            return false;
        },
        limit_ms);
}

// Reads away what waits at the socket.
inline void drain(int fd)
{
    unsigned char packet[2048];
    while (recv(fd, packet, sizeof packet, MSG_DONTWAIT) >= 0) {
    }
}

// PCMA frames of one byte, every 20 ms, from a socket of the test to a
// port of the program, until the sender goes.
class pcma_sender {
public:
    pcma_sender(int fd, unsigned char byte) : socket_fd(fd), payload(160, char(byte)) {}
    ~pcma_sender() { stop(); }
    pcma_sender(const pcma_sender&) = delete;
    pcma_sender& operator=(const pcma_sender&) = delete;
    void start(int destination)
    {
        thread = std::thread([this, destination] {
            uint16_t sequence = 100;
            uint32_t timestamp = 8000;
            auto next = std::chrono::steady_clock::now();
            while (running) {
                std::string rtp = {char(0x80), char(8), char(sequence >> 8), char(sequence & 0xff)};
                for (int shift = 24; shift >= 0; shift -= 8)
                    rtp += char((timestamp >> shift) & 0xff);
                rtp += std::string("\x11\x22\x33\x44", 4) + payload;
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(uint16_t(destination));
                sendto(socket_fd.load(), rtp.data(), rtp.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                sequence++;
                timestamp += 160;
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
            }
        });
    }

    // No frame is sent after this: the socket may be closed then.
    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    // The stream goes on from another socket, as from a phone behind a
    // NAT whose mapping changed: same SSRC, sequence and timestamps.
    void move_to(int fd) { socket_fd = fd; }

private:
    std::atomic<int> socket_fd;
    std::string payload;
    std::atomic<bool> running{true};
    std::thread thread;
};


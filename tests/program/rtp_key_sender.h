#pragma once
// A caller's media that the test itself sends: PCMA silence and RFC 4733
// keys from a UDP port of loopback to the program's media port of the
// call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "sipp_road_fixture.h"

// The caller's media, sent by the test from the port its SDP names: 20 ms
// frames of PCMA silence and RFC 4733 keys (payload type 101), paced as a
// phone sends them.
class rtp_key_sender {
public:
    explicit rtp_key_sender(int port) : socket_fd(bound_udp_socket(port)) {}
    ~rtp_key_sender()
    {
        if (socket_fd >= 0)
            close(socket_fd);
    }
    rtp_key_sender(const rtp_key_sender&) = delete;
    rtp_key_sender& operator=(const rtp_key_sender&) = delete;
    // The program's media port in its answer, as the sipp trace shows it;
    // 0 before the answer came.
    static int program_port(const std::string& trace)
    {
        const size_t answer = trace.find("SIP/2.0 200");
        const size_t media = answer == std::string::npos ? answer : trace.find("m=audio ", answer);
        return media == std::string::npos ? 0 : std::atoi(trace.c_str() + media + 8);
    }
    void silence(int frames)
    {
        for (int i = 0; i < frames; i++) {
            send(8, false, timestamp, std::string(160, char(0xd5)));
            timestamp += 160;
            pace();
        }
    }
    // Eight event packets over 160 ms, the end packet three times; '*'
    // and '#' are the events 10 and 11.
    void key(char digit)
    {
        const char event = digit == '*' ? 10 : digit == '#' ? 11 : char(digit - '0');
        const uint32_t start = timestamp;
        for (int i = 1; i <= 10; i++) {
            const int step = i > 8 ? 8 : i;
            std::string payload;
            payload += event;
            payload += char((step == 8 ? 0x80 : 0) | 10);
            payload += char(((step * 160) >> 8) & 0xff);
            payload += char((step * 160) & 0xff);
            send(101, i == 1, start, payload);
            if (i <= 8)
                pace();
        }
        timestamp += 8 * 160;
    }
    int socket_fd = -1;
    int destination = 0;

private:
    void pace()
    {
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    void send(int payload_type, bool marker, uint32_t rtp_time, const std::string& payload)
    {
        std::string rtp;
        rtp += char(0x80);
        rtp += char((marker ? 0x80 : 0) | payload_type);
        rtp += char((sequence >> 8) & 0xff);
        rtp += char(sequence & 0xff);
        sequence++;
        for (int shift = 24; shift >= 0; shift -= 8)
            rtp += char((rtp_time >> shift) & 0xff);
        rtp += std::string("\x4a\x7b\x1c\x03", 4);
        rtp += payload;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(destination));
        sendto(socket_fd, rtp.data(), rtp.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    uint16_t sequence = 1000;
    uint32_t timestamp = 16000;
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};


#pragma once
// A packet capture of the RTP a phone sends with its keys as RFC 4733
// telephone events, written by end-to-end tests for sipp to play
// (play_pcap_audio): sipp replaces the UDP ports and addresses.
#include <cmath>
#include <cstdint>
#include <string>

#include "system/system_fixture.h"

namespace key_capture_bytes {

inline void put16(std::string& out, unsigned v)
{
    out += char((v >> 8) & 0xff);
    out += char(v & 0xff);
}

inline void put32(std::string& out, uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xffff);
}

inline void put32_little(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out += char((v >> (8 * i)) & 0xff);
}

}  // namespace key_capture_bytes

// The RTP of a phone that sends 20 ms of PCMA silence per packet and, for
// each key, an RFC 4733 event (payload type 101) of eight packets, the end
// packet sent three times. lead_in packets of silence come first (the
// program ignores keys at the very start of a call), gap packets follow
// each key. A blank among the keys is a pause of 2.5 s, after which the
// next key starts a key sequence of its own. The UDP ports are sipp's to
// replace.
class key_capture {
public:
    key_capture(const std::string& keys, int lead_in, int gap)
    {
        header();
        silence(lead_in);
        for (const char key : keys) {
            if (key == ' ') {
                silence(125);
                continue;
            }
            event(key);
            silence(gap);
        }
    }
    // A continuous tone of the frequency (Hz) for the packets given, in
    // PCMA at about -12 dBm0, after lead_in packets of silence: the busy or
    // reorder tone of an analog line whose far end hung up. The keys given
    // follow the tone as events (a mark that the tone has been played).
    static key_capture tone(int frequency, int lead_in, int packets, const std::string& keys_after = "")
    {
        key_capture capture;
        capture.header();
        capture.silence(lead_in);
        for (int p = 0; p < packets; p++) {
            std::string payload;
            for (int i = 0; i < 160; i++) {
                const double t = double(capture.samples_sent + i) / 8000.0;
                payload += char(alaw(int(8000.0 * std::sin(2.0 * 3.14159265358979 * frequency * t))));
            }
            capture.samples_sent += 160;
            capture.packet(8, false, capture.timestamp, payload);
            capture.timestamp += 160;
        }
        for (const char key : keys_after) {
            capture.event(key);
            capture.silence(5);
        }
        return capture;
    }
    void write(const std::string& path) const { write_whole(path, file); }

private:
    key_capture() = default;
    void header()
    {
        // pcap header: Ethernet frames, microsecond times.
        key_capture_bytes::put32_little(file, 0xa1b2c3d4);
        file += std::string("\x02\x00\x04\x00", 4);
        key_capture_bytes::put32_little(file, 0);
        key_capture_bytes::put32_little(file, 0);
        key_capture_bytes::put32_little(file, 65535);
        key_capture_bytes::put32_little(file, 1);
    }
    // G.711 A-law of a 16-bit sample.
    static uint8_t alaw(int sample)
    {
        uint8_t sign = 0x80;
        if (sample < 0) {
            sign = 0;
            sample = -sample - 1;
        }
        if (sample > 32767)
            sample = 32767;
        int exponent = 7;
        for (int mask = 0x4000; (sample & mask) == 0 && exponent > 0; mask >>= 1)
            exponent--;
        const int mantissa = (sample >> (exponent == 0 ? 4 : exponent + 3)) & 0x0f;
        return uint8_t((sign | (exponent << 4) | mantissa) ^ 0x55);
    }
    static int event_code(char key)
    {
        if (key >= '0' && key <= '9')
            return key - '0';
        return key == '*' ? 10 : 11;
    }
    void silence(int packets)
    {
        for (int i = 0; i < packets; i++) {
            packet(8, false, timestamp, std::string(160, char(0xd5)));
            timestamp += 160;
        }
    }
    void event(char key)
    {
        const uint32_t start = timestamp;
        const int steps = 8;
        for (int i = 1; i <= steps + 2; i++) {
            const int step = i > steps ? steps : i;
            std::string payload;
            payload += char(event_code(key));
            payload += char((step == steps ? 0x80 : 0) | 10);  // end bit, volume -10 dBm0
            key_capture_bytes::put16(payload, unsigned(step * 160));
            packet(101, i == 1, start, payload);
        }
        timestamp += steps * 160;
    }
    void packet(int payload_type, bool marker, uint32_t rtp_time, const std::string& payload)
    {
        std::string rtp;
        rtp += char(0x80);
        rtp += char((marker ? 0x80 : 0) | payload_type);
        key_capture_bytes::put16(rtp, sequence++);
        key_capture_bytes::put32(rtp, rtp_time);
        key_capture_bytes::put32(rtp, 0x4a7b1c01);
        rtp += payload;

        std::string udp;
        key_capture_bytes::put16(udp, 4000);
        key_capture_bytes::put16(udp, 5000);
        key_capture_bytes::put16(udp, unsigned(8 + rtp.size()));
        key_capture_bytes::put16(udp, 0);  // no checksum
        udp += rtp;

        std::string ip = std::string("\x45\x00", 2);
        key_capture_bytes::put16(ip, unsigned(20 + udp.size()));
        key_capture_bytes::put16(ip, sequence);
        ip += std::string("\x40\x00\x40\x11\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 14);
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2)
            sum += (uint32_t(uint8_t(ip[i])) << 8) | uint8_t(ip[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        ip[10] = char((~sum >> 8) & 0xff);
        ip[11] = char(~sum & 0xff);
        ip += udp;

        std::string frame = std::string("\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x01\x08\x00", 14) + ip;
        key_capture_bytes::put32_little(file, uint32_t(elapsed_us / 1000000));
        key_capture_bytes::put32_little(file, uint32_t(elapsed_us % 1000000));
        key_capture_bytes::put32_little(file, uint32_t(frame.size()));
        key_capture_bytes::put32_little(file, uint32_t(frame.size()));
        file += frame;
        elapsed_us += 20000;
    }

    std::string file;
    int64_t samples_sent = 0;
    // A phone's stream goes on where its last capture stopped (a capture
    // played later continues it, as a real phone would); the streams of
    // other phones only start somewhere later.
    static inline uint16_t sequence = 1000;
    static inline uint32_t timestamp = 16000;
    uint64_t elapsed_us = 0;
};

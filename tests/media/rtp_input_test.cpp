// RTP input ports: header rules, the sample ring and its readers, the
// sender take-over, and real senders (ffmpeg, python) on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "support/missing_tool.h"
#include "support/test_ports.h"
#include "media/audio_player.h"
#include "media/codec_table.h"
#include "media/media_file_support.h"
#include "media/media_tools.h"
#include "media/rtp_input.h"
#include "net/poll_set.h"
#include "net/udp_socket.h"
#include "support/log_capture.h"
#include "system/threads.h"

namespace {

constexpr int64_t ms = 1000000;

// An RTP packet with csrc_count CSRCs, an extension of ext_words words
// when ext_words >= 0, and 16-bit big-endian samples as payload.
str rtp_packet(uint32_t ssrc, const std::vector<int16_t>& samples, int csrc_count = 0, int ext_words = -1)
{
    str p;
    p.append_char(char(0x80 | (ext_words >= 0 ? 0x10 : 0) | csrc_count));
    p.append_char(char(96));
    for (int i = 0; i < 6; i++)
        p.append_char(0);
    for (int i = 3; i >= 0; i--)
        p.append_char(char(ssrc >> (8 * i)));
    for (int i = 0; i < 4 * csrc_count; i++)
        p.append_char('c');
    if (ext_words >= 0) {
        p.append_char(0);
        p.append_char(0);
        p.append_char(char(ext_words >> 8));
        p.append_char(char(ext_words));
        for (int i = 0; i < 4 * ext_words; i++)
            p.append_char('e');
    }
    for (int16_t v : samples) {
        p.append_char(char(uint16_t(v) >> 8));
        p.append_char(char(v));
    }
    return p;
}

std::vector<int16_t> constant(int n, int16_t v) { return std::vector<int16_t>(size_t(n), v); }

std::vector<int16_t> samples_of(const str& s)
{
    std::vector<int16_t> out(size_t(s.length() / 2));
    std::memcpy(out.data(), s.bytes(), out.size() * 2);
    return out;
}

class rtp_input_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_codec_table();
        start_log_capture();
    }
    void TearDown() override { stop_log_capture(); }

    void feed(rtp_input& in, const str& packet, int64_t at_ms)
    {
        srv_run_mutex.lock("feed", 1);
        in.on_rtp(packet, ip_address(), time_ns(1000 * ms + at_ms * ms));
        srv_run_mutex.unlock("feed", 2);
    }
};

TEST_F(rtp_input_test, the_payload_follows_csrcs_and_extension)
{
    rtp_input in;
    str packet = rtp_packet(1, {1, 2, 3}, 2, 1);
    ASSERT_EQ(packet.length(), 28 + 6);
    feed(in, packet, 0);
    EXPECT_EQ(in.write_index(), 3);
    EXPECT_EQ(in.ring[0], 1);
    EXPECT_EQ(in.ring[2], 3);
    // Malformed and foreign packets write nothing.
    str short_ext = rtp_packet(1, {}, 0, 5);
    std::vector<str> bad = {str("\x80\x00\x00", 3), str(static_cast<unsigned char>(0), 20),
                            str(static_cast<unsigned char>(1), 20), str(static_cast<unsigned char>(0x40), 20),
                            short_ext.left(16), rtp_packet(1, {}, 15)};
    for (const str& p : bad)
        feed(in, p, 1);
    EXPECT_EQ(in.write_index(), 3);
}

TEST_F(rtp_input_test, a_second_sender_waits_for_silence_of_the_first)
{
    rtp_input in;
    feed(in, rtp_packet(0xA, constant(80, 1000)), 0);
    for (int64_t t = 99; t < 1000; t += 99) {
        feed(in, rtp_packet(0xB, constant(80, -1000)), t);
        feed(in, rtp_packet(0xA, constant(80, 1000)), t);
    }
    EXPECT_EQ(in.write_index(), 80 * 11);
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(in.ring[i], i < 880 ? 1000 : 0);
    // 100 ms without the first: the second takes over with its next packet.
    feed(in, rtp_packet(0xB, constant(80, -1000)), 990 + 99);
    EXPECT_EQ(in.write_index(), 80 * 11);
    feed(in, rtp_packet(0xB, constant(80, -1000)), 990 + 100);
    EXPECT_EQ(in.write_index(), 80 * 12);
    EXPECT_EQ(in.ring[880], -1000);
    EXPECT_EQ(to_std(in.ssrc), std::string("\0\0\0\x0b", 4));
}

TEST_F(rtp_input_test, readers_follow_the_ring)
{
    rtp_input in;
    std::vector<int16_t> counting(1000);
    for (int i = 0; i < 1000; i++)
        counting[size_t(i)] = int16_t(i);
    feed(in, rtp_packet(1, counting), 0);
    uint16_t position = 0;
    std::vector<int16_t> got = samples_of(in.get_samples(position, true, 80));
    // A reset read starts 512 + 40 behind the writer.
    EXPECT_EQ(got.front(), 1000 - 552);
    EXPECT_EQ(got.back(), 1000 - 552 + 79);
    // Catching up, the newest sample repeats.
    got = samples_of(in.get_samples(position, false, 600));
    EXPECT_EQ(got[471], 999);
    EXPECT_EQ(got[599], 999);
    EXPECT_TRUE(in.get_samples(position, false, 0).is_empty());
    // A reader left behind skips to 1024 behind the writer.
    uint16_t slow = 0;
    for (int k = 1; k <= 3; k++)
        feed(in, rtp_packet(1, counting), k);
    got = samples_of(in.get_samples(slow, false, 2));
    EXPECT_EQ(slow, uint16_t(in.write_index() - 1023));
}

TEST_F(rtp_input_test, counters_wrap_without_a_jump)
{
    rtp_input in;
    uint16_t reader = 0;
    bool first = true;
    int16_t last = 0;
    int checked = 0;
    auto packet_of = [](int packet) {
        std::vector<int16_t> s(80);
        for (int i = 0; i < 80; i++)
            s[size_t(i)] = int16_t((packet * 80 + i) % 30000);
        return s;
    };
    for (int packet = 0; packet < 10; packet++)
        feed(in, rtp_packet(7, packet_of(packet)), packet * 10);
    for (int packet = 10; packet < 1000; packet++) {
        feed(in, rtp_packet(7, packet_of(packet)), packet * 10);
        std::vector<int16_t> got = samples_of(in.get_samples(reader, first, 80));
        for (int16_t v : got) {
            if (!first && v != last) {
                EXPECT_EQ(v, int16_t((last + 1) % 30000)) << packet;
                checked++;
            }
            last = v;
            first = false;
        }
    }
    EXPECT_GT(checked, 70000);   // past the wrap at 65536
}

TEST_F(rtp_input_test, codec_names_and_source_texts)
{
    rtp_input in;
    struct {
        const char* name;
        int codec;
    } codecs[] = {{"l16l", codec_l16l}, {"L16B", codec_l16b}, {"pcmu", codec_pcmu}, {"pcma", codec_pcma},
                  {"", codec_l16b}, {"g729", codec_l16b}};
    for (const auto& c : codecs) {
        in.set_codec(str(c.name));
        EXPECT_EQ(in.codec, c.codec) << c.name;
    }
    struct {
        const char* text;
        int port;
        const char* codec;
        const char* address;
        const char* sender;
        bool valid;
    } specs[] = {
        {"rtp:5004", 5004, "", "", "", true},
        {"rtp:5004:pcmu", 5004, "pcmu", "", "", true},
        {"rtp:5004:pcmu:127.0.0.1:127.0.0.3", 5004, "pcmu", "127.0.0.1", "127.0.0.3", true},
        {"rtp:239.1.2.3:5004", 5004, "", "239.1.2.3", "", true},
        {"rtp:[ff02::1]:6000:l16l:[::1]", 6000, "l16l", "ff02::1", "::1", true},
        {"rtp:0", 0, "", "", "", false},
        {"rtp:70000", 70000, "", "", "", false},
        {"rtp:5004:pcmu:host.example", 5004, "pcmu", "", "", false},
    };
    for (const auto& s : specs) {
        rtp_input_spec spec = parse_rtp_input_spec(str(s.text));
        EXPECT_EQ(spec.valid, s.valid) << s.text;
        if (!s.valid)
            continue;
        EXPECT_EQ(spec.port, s.port) << s.text;
        EXPECT_EQ(to_std(spec.codec), s.codec) << s.text;
        EXPECT_EQ(spec.address, *s.address ? parse_ip(str(s.address)) : str()) << s.text;
        EXPECT_EQ(spec.sender, *s.sender ? parse_ip(str(s.sender)) : str()) << s.text;
    }
}

TEST_F(rtp_input_test, a_public_address_needs_a_sender)
{
    rtp_input in;
    EXPECT_FALSE(in.bind(parse_rtp_input_spec(str("rtp:5004:pcmu:192.0.2.1"))));
    EXPECT_FALSE(in.is_bound());
    EXPECT_TRUE(log_has("Media: RTP input port 5004 on 192.0.2.1 names no sender; not opened"));
}

// ---- real senders on loopback ----

// Runs a python sender from a file of this process's own (other test
// processes share the temporary folder).
void run_python(const std::string& script)
{
    std::string path = temp_file("sender_" + std::to_string(getpid()) + ".py");
    write_bytes(path, script);
    int status = 0;
    run_command("/usr/bin/python3 " + path + " 2>&1", status);
    std::remove(path.c_str());
}

// Reserved for this test process (support/test_ports.h): a port-0 bind
// closed again could be taken by another process before the peer binds it.
int free_udp_port()
{
    return reserved_test_port();
}

// Plays the RTP thread: polls the inputs and receives, until done is set
// and nothing more arrives.
void pump_inputs(const std::atomic<bool>& done)
{
    for (int idle = 0; idle < 5;) {
        poll_set set;
        srv_run_mutex.lock("pump_inputs", 1);
        rtp_inputs_add_to_poll(set);
        srv_run_mutex.unlock("pump_inputs", 2);
        int n = set.wait(100);
        srv_run_mutex.lock("pump_inputs", 3);
        rtp_inputs_receive(set);
        srv_run_mutex.unlock("pump_inputs", 4);
        if (done && n <= 0)
            idle++;
    }
}

// The share of the signal's power at the frequency (Goertzel).
double tone_share(const std::vector<int16_t>& x, double frequency)
{
    double w = 2 * M_PI * frequency / 8000, c = 2 * std::cos(w), s1 = 0, s2 = 0, total = 0;
    for (int16_t v : x) {
        double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
        total += double(v) * v;
    }
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return total > 0 ? 2 * power / (total * double(x.size())) : 0;
}

TEST_F(rtp_input_test, ffmpeg_mulaw_stream_is_received_and_decoded)
{
    if (!have_tool("ffmpeg"))
        SKIP_FOR_MISSING_TOOL() << "ffmpeg missing";
    int port = free_udp_port();
    audio_source source;
    srv_run_mutex.lock("test", 1);
    source.open(3, str("rtp:") + str(port, 0) + str(":pcmu"), str());
    srv_run_mutex.unlock("test", 2);
    rtp_input& in = rtp_input_map[port];
    ASSERT_TRUE(in.is_bound());
    EXPECT_EQ(in.codec, codec_pcmu);
    std::atomic<bool> done{false};
    std::thread sender([&] {
        int status = 0;
        run_command("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=1 -ar 8000 -ac 1 "
                    "-c:a pcm_mulaw -f rtp rtp://127.0.0.1:" +
                        std::to_string(port) + " 2>&1",
                    status);
        done = true;
    });
    pump_inputs(done);
    sender.join();
    EXPECT_GE(in.write_index(), 7000);
    // The ring in time order: oldest sample at the write counter's slot.
    std::vector<int16_t> ring;
    for (int i = 0; i < 1024; i++)
        ring.push_back(in.ring[(in.write_index() + i) & 1023]);
    EXPECT_GT(tone_share(ring, 440), 0.9);
    EXPECT_LT(tone_share(ring, 1000), 0.05);
    // The music-on-hold reader gets the same audio, 10 ms at a time.
    srv_run_mutex.lock("test", 3);
    str got = source.get(160);
    srv_run_mutex.unlock("test", 4);
    EXPECT_EQ(got.length(), 160);
    EXPECT_EQ(rtp_input_count(), int(rtp_input_map.size()));
}

TEST_F(rtp_input_test, only_the_named_sender_is_heard)
{
    int port = free_udp_port();
    audio_source source;
    srv_run_mutex.lock("test", 1);
    source.open(4, str("rtp:") + str(port, 0) + str(":l16b:127.0.0.1:127.0.0.2"), str());
    srv_run_mutex.unlock("test", 2);
    rtp_input& in = rtp_input_map[port];
    ASSERT_TRUE(in.socket_v4.is_open());
    std::atomic<bool> done{false};
    std::thread sender([&] {
        std::string script =
            "import socket,struct\n"
            "def pkt(ssrc, v):\n"
            "    return bytes([0x80, 96]) + bytes(6) + struct.pack('>I', ssrc) + struct.pack('>h', v) * 80\n"
            "for src, v in (('127.0.0.1', 111), ('127.0.0.2', 222)):\n"
            "    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
            "    s.bind((src, 0))\n"
            "    s.sendto(pkt(v, v), ('127.0.0.1', " +
            std::to_string(port) + "))\n";
        run_python(script);
        done = true;
    });
    pump_inputs(done);
    sender.join();
    EXPECT_EQ(in.write_index(), 80);
    EXPECT_EQ(in.ring[0], 222);
}

// A group address joins the group and hears only datagrams sent to it. The
// sender's TTL is 0, so nothing leaves the host.
TEST_F(rtp_input_test, a_multicast_group_is_joined_and_only_it_is_heard)
{
    int port = free_udp_port();
    audio_source source;
    srv_run_mutex.lock("test", 1);
    source.open(5, str("rtp:239.255.42.7:") + str(port, 0) + str(":l16b"), str());
    srv_run_mutex.unlock("test", 2);
    rtp_input& in = rtp_input_map[port];
    ASSERT_TRUE(in.socket_v4.is_open());
    EXPECT_TRUE(in.multicast);
    std::atomic<bool> done{false};
    std::thread sender([&] {
        std::string script =
            "import socket,struct\n"
            "def pkt(ssrc, v):\n"
            "    return bytes([0x80, 96]) + bytes(6) + struct.pack('>I', ssrc) + struct.pack('>h', v) * 80\n"
            "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
            "s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)\n"
            "s.sendto(pkt(1, 111), ('127.0.0.1', " +
            std::to_string(port) +
            "))\n"
            "s.sendto(pkt(1, 333), ('239.255.42.7', " +
            std::to_string(port) + "))\n";
        run_python(script);
        done = true;
    });
    pump_inputs(done);
    sender.join();
    if (in.write_index() == 0 && log_has("Could not join multicast group", true))
        GTEST_SKIP() << "no interface takes multicast here";
    EXPECT_EQ(in.write_index(), 80);
    EXPECT_EQ(in.ring[0], 333);
}

}  // namespace

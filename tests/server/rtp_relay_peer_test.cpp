// Two linked ports on the real RTP thread with ffmpeg as the sender: speech
// sent as PCMU into port A comes out of port B, passed through or
// transcoded to G.722, and tshark reads what B sent.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/codec_table.h"
#include "media/codecs/codec_context.h"
#include "media/media_tools.h"
#include "media/packet_capture.h"
#include "media/rtp_send.h"
#include "net/udp_socket.h"
#include "server/rtp_thread.h"
#include "server_fixture.h"
#include "system/threads.h"

namespace {

const str loopback("\x7f\x00\x00\x01", 4);

class rtp_relay_peer : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        init_codec_table();
        if (!have_tool("ffmpeg") || !have_tool("espeak-ng") || !have_tool("tshark"))
            GTEST_SKIP() << "ffmpeg, espeak-ng or tshark missing";
    }
    void TearDown() override
    {
        srv_run_mutex.lock("test", 1);
        media_clock_timer.clear();
        media_clock_due.reset();
        srv_run_mutex.unlock("test", 2);
        free_all_call_ports();
        server_test::TearDown();
    }
};

call_port& media_port(const char* call_id)
{
    srv_run_mutex.lock("test", 1);
    const int index = allocate_call_port(str(call_id), str("1"));
    call_port& p = *get_call_port(index);
    p.index = index;
    setup_call_port(p, str(call_id));
    EXPECT_TRUE(p.rtp_socket_v4.open(0, loopback, false));
    p.send_v6 = false;
    p.ptime = 20;
    p.srtp_send_key.clear();
    p.remote_payloads.set(0, codec_pcmu);
    srv_run_mutex.unlock("test", 2);
    return p;
}

struct received_packet {
    str data;
    time_ns time;
};

uint16_t seq_of(const str& p)
{
    return uint16_t(p.at(2) << 8 | p.at(3));
}

uint32_t ts_of(const str& p)
{
    return uint32_t(p.at(4)) << 24 | uint32_t(p.at(5)) << 16 | uint32_t(p.at(6)) << 8 | p.at(7);
}

// Speech at 8000 Hz: the WAV for ffmpeg and its samples.
std::string make_speech(std::vector<int16_t>& samples)
{
    const std::string spoken = temp_file("relay_speech22k.wav");
    const std::string wav = temp_file("relay_speech.wav");
    const std::string raw = temp_file("relay_speech.raw");
    int status = 0;
    run_command("espeak-ng -w " + spoken + " 'The quick brown fox jumps over the lazy dog near the river bank.' 2>&1",
                status);
    EXPECT_EQ(status, 0);
    run_command("ffmpeg -hide_banner -loglevel error -y -i " + spoken + " -ar 8000 -ac 1 " + wav + " 2>&1", status);
    EXPECT_EQ(status, 0);
    run_command("ffmpeg -hide_banner -loglevel error -y -i " + wav + " -f s16le -acodec pcm_s16le " + raw + " 2>&1",
                status);
    EXPECT_EQ(status, 0);
    samples = read_raw(raw);
    return wav;
}

// ffmpeg sends the file in real time as 20 ms PCMU packets to port A while
// the RTP thread's passes run here; what B sends is collected until done()
// or a generous limit.
template <typename fn>
std::vector<received_packet> run_stream(call_port& a, udp_socket& receiver, const std::string& wav, fn&& done)
{
    // Read through a filter graph so that -re paces every 20 ms frame, as a
    // phone sends, rather than the file's large blocks in bursts.
    const std::string command = "ffmpeg -hide_banner -loglevel error -re -f lavfi -i 'amovie=" + wav +
                                ",asetnsamples=n=160' -ac 1 -ar 8000 -acodec pcm_mulaw -packet_size 172 -f rtp "
                                "rtp://127.0.0.1:" +
                                std::to_string(a.rtp_socket_v4.get_local_port()) + " >/dev/null 2>&1";
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        EXPECT_EQ(std::system(command.c_str()), 0);
        sent = true;
    });
    std::vector<received_packet> got;
    rtp_thread_state state;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    srv_run_mutex.lock("test", 1);
    while (std::chrono::steady_clock::now() < until) {
        rtp_pass(state);
        str data;
        ip_address from;
        while (receiver.receive(data, from))
            got.push_back({data, time_ns::now()});
        if (sent && done(got))
            break;
    }
    srv_run_mutex.unlock("test", 2);
    sender.join();
    return got;
}

std::string tshark_streams(const std::vector<received_packet>& packets, const call_port& b, udp_socket& receiver)
{
    str file = pcap_global_header();
    for (const received_packet& p : packets) {
        pcap_packet record;
        record.source = ip_address(loopback, b.rtp_socket_v4.get_local_port());
        record.destination = ip_address(loopback, receiver.get_local_port());
        record.payload = p.data;
        file.append(pcap_record(p.time.value / 1000, record));
    }
    const std::string path = temp_file("relay.pcap");
    write_bytes(path, std::string(file.data(), size_t(file.length())));
    int status = 0;
    return run_command("tshark -r " + path + " -d udp.port==" + std::to_string(receiver.get_local_port()) +
                           ",rtp -q -z rtp,streams 2>&1",
                       status);
}

double window_correlation(const std::vector<int16_t>& a, size_t at, const std::vector<int16_t>& b, int64_t from,
                          size_t length)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < length; i++) {
        const double x = a[at + i];
        const double y = b[size_t(from + int64_t(i))];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The median, over the heard 250 ms windows that carry speech, of each
// window's best correlation with the source near the same place. Window by
// window, so that a late pass of a loaded machine, which shifts what follows
// by a frame, does not count as lost speech.
double median_window_correlation(const std::vector<int16_t>& source, const std::vector<int16_t>& heard)
{
    const size_t window = 2000;
    const int64_t reach = 4000;
    std::vector<double> best;
    for (size_t at = 0; at + window <= heard.size(); at += window) {
        double energy = 0;
        for (size_t i = 0; i < window; i++)
            energy += double(heard[at + i]) * heard[at + i];
        if (std::sqrt(energy / window) < 500)
            continue;
        double top = 0;
        for (int64_t from = int64_t(at) - reach; from <= int64_t(at) + reach; from++) {
            if (from < 0 || from + int64_t(window) > int64_t(source.size()))
                continue;
            top = std::max(top, window_correlation(heard, at, source, from, window));
        }
        best.push_back(top);
    }
    if (best.empty())
        return 0;
    std::sort(best.begin(), best.end());
    return best[best.size() / 2];
}

}  // namespace

TEST_F(rtp_relay_peer, pcmu_from_ffmpeg_passes_through_without_loss)
{
    std::vector<int16_t> speech;
    const std::string wav = make_speech(speech);
    ASSERT_GT(speech.size(), 8000u);
    const size_t expected = (speech.size() + 159) / 160;
    call_port& a = media_port("relay-a@h");
    call_port& b = media_port("relay-b@h");
    udp_socket receiver;
    ASSERT_TRUE(receiver.open(0, loopback, false));
    srv_run_mutex.lock("test", 1);
    b.rtp_socket_v4.set_destination(ip_address(loopback, receiver.get_local_port()));
    b.pass_through = 1;
    b.send_codec = codec_pcmu;
    b.rtp_seq = 1000;
    b.rtp_timestamp = 50000;
    add_rtp_dest(a, b.index);
    srv_run_mutex.unlock("test", 2);

    const auto got = run_stream(a, receiver, wav, [&](const auto& g) { return g.size() >= expected; });
    ASSERT_EQ(got.size(), expected);
    EXPECT_TRUE(log_has("Port " + std::to_string(b.index) + ": Begin passthrough to 127.0.0.1:" +
                        std::to_string(receiver.get_local_port())));
    EXPECT_EQ(got[0].data.at(1), 0x80);  // marker and PCMU
    EXPECT_EQ(seq_of(got[0].data), 1000);
    EXPECT_EQ(ts_of(got[0].data), 50000u);
    for (size_t i = 1; i < got.size(); i++) {
        EXPECT_EQ(got[i].data.at(1), 0x00) << i;
        EXPECT_EQ(uint16_t(seq_of(got[i].data) - seq_of(got[i - 1].data)), 1) << i;
        EXPECT_EQ(ts_of(got[i].data) - ts_of(got[i - 1].data), 160u) << i;
        EXPECT_EQ(got[i].data.length(), 172) << i;
    }
    const std::string streams = tshark_streams(got, b, receiver);
    EXPECT_NE(streams.find("g711U"), std::string::npos) << streams;
    EXPECT_NE(streams.find(" " + std::to_string(expected) + " "), std::string::npos) << streams;
    EXPECT_NE(streams.find(" 0 (0.0%)"), std::string::npos) << streams;
}

TEST_F(rtp_relay_peer, pcmu_is_transcoded_to_g722_and_keeps_the_speech)
{
    std::vector<int16_t> speech;
    const std::string wav = make_speech(speech);
    ASSERT_GT(speech.size(), 8000u);
    const size_t expected = (speech.size() + 159) / 160;
    call_port& a = media_port("tx-a@h");
    call_port& b = media_port("tx-b@h");
    udp_socket receiver;
    ASSERT_TRUE(receiver.open(0, loopback, false));
    srv_run_mutex.lock("test", 1);
    b.rtp_destination = ip_address(loopback, receiver.get_local_port());
    b.rtp_socket_v4.set_destination(b.rtp_destination);
    b.remote_payloads.clear();
    b.remote_payloads.set(9, codec_g722);
    b.send_codec = codec_g722;
    b.strict_codec = true;
    b.pass_through = 1;
    add_rtp_dest(a, b.index);
    srv_run_mutex.unlock("test", 2);

    const auto got = run_stream(a, receiver, wav, [&](const auto& g) {
        return a.packets_received >= int(expected) && g.size() + 5 >= expected;
    });
    EXPECT_TRUE(log_has("Port " + std::to_string(b.index) +
                        ": Different Codecs (local PCMU/8000, remote G722/8000), falling back to transcoding"));
    ASSERT_GT(got.size(), expected / 2);
    codec_context decoder;
    std::vector<int16_t> heard;
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].data.at(1) & 0x7f, 9) << i;
        if (i > 0) {
            EXPECT_EQ(uint16_t(seq_of(got[i].data) - seq_of(got[i - 1].data)), 1) << i;
            EXPECT_EQ((ts_of(got[i].data) - ts_of(got[i - 1].data)) % 160u, 0u) << i;
        }
        const str pcm = decode_audio(decoder, codec_g722, got[i].data.substr_from(12), true);
        for (int k = 0; k + 1 < pcm.length(); k += 2)
            heard.push_back(int16_t(uint16_t(pcm.at(k) | pcm.at(k + 1) << 8)));
    }
    EXPECT_EQ(got[0].data.at(1) & 0x80, 0x80);
    const double correlation = median_window_correlation(speech, heard);
    EXPECT_GT(correlation, 0.8) << correlation;
    const std::string streams = tshark_streams(got, b, receiver);
    EXPECT_NE(streams.find("g722"), std::string::npos) << streams;
}

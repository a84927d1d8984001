// Ports on the real RTP thread with real peers: speech sent by ffmpeg as
// PCMU into port A comes out of port B, passed through or transcoded to
// G.722, and tshark reads what B sent; key events relayed toward a peer
// without telephone-event come out as tones that multimon-ng decodes; three
// conference members sending sox tones each hear the other two.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/codec_table.h"
#include "media/codecs/codec_context.h"
#include "media/conference_mixer.h"
#include "media/media_file.h"
#include "media/wav_format.h"
#include "media/media_tools.h"
#include "media/packet_capture.h"
#include "media/port_relay.h"
#include "media/rtp_destinations.h"
#include "media/rtp_send.h"
#include "net/udp_socket.h"
#include "server/rtp_thread.h"
#include "server_fixture.h"
#include "support/missing_tool.h"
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
            SKIP_FOR_MISSING_TOOL() << "ffmpeg, espeak-ng or tshark missing";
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

namespace {

// Runs the RTP thread's passes here while send_due() sends what a peer has
// due and receive() takes what arrived, until done() or a generous limit.
template <typename send_fn, typename receive_fn, typename done_fn>
void drive_peers(send_fn&& send_due, receive_fn&& receive, done_fn&& done)
{
    rtp_thread_state state;
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::seconds(120);
    srv_run_mutex.lock("test", 1);
    while (std::chrono::steady_clock::now() < until) {
        const auto now = std::chrono::steady_clock::now();
        const bool all_sent = send_due(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
        rtp_pass(state);
        receive();
        if (all_sent && done())
            break;
    }
    srv_run_mutex.unlock("test", 2);
}

struct timed_packet {
    int64_t at_ms;
    str data;
};

str rtp_packet(int payload_type, bool marker, uint16_t seq, uint32_t timestamp, uint32_t ssrc, const str& payload)
{
    str out;
    unsigned char* p = out.writable(12);
    p[0] = 0x80;
    p[1] = uint8_t(payload_type | (marker ? 0x80 : 0));
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    for (int i = 0; i < 4; i++) {
        p[4 + i] = uint8_t(timestamp >> (24 - 8 * i));
        p[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
    }
    out.append(payload);
    return out;
}

// A phone's RFC 4733 events for the keys: 240 ms of growing durations, three
// end packets under one sequence number, then half a second of nothing.
std::vector<timed_packet> event_schedule(const std::vector<int>& codes)
{
    std::vector<timed_packet> out;
    uint16_t seq = 7000;
    uint32_t timestamp = 32000;
    int64_t at = 0;
    for (int code : codes) {
        for (int k = 1; k <= 13; k++) {
            const bool end = k == 13;
            const int duration = 160 * k;
            const char body[4] = {char(code), char(end ? 0x8a : 0x0a), char(duration >> 8), char(duration & 0xff)};
            for (int copy = 0; copy < (end ? 3 : 1); copy++)
                out.push_back({at, rtp_packet(101, k == 1, seq, timestamp, 0x11223344, str(body, 4))});
            seq++;
            at += 20;
        }
        at += 500;
        timestamp += 160 * 13 + 4000;
    }
    return out;
}

// What multimon-ng hears in µ-law audio at 8000 Hz.
std::string multimon_keys(const std::string& ulaw)
{
    const std::string path = temp_file("inband_dtmf.ul");
    write_bytes(path, ulaw);
    int status = 0;
    const std::string out = run_command("sox -t ul -r 8000 -c 1 " + path +
                                            " -t raw -r 22050 -e signed-integer -b 16 -c 1 - | "
                                            "multimon-ng -q -t raw -a DTMF - 2>/dev/null",
                                        status);
    std::string keys;
    size_t at = 0;
    while ((at = out.find("DTMF: ", at)) != std::string::npos && at + 6 < out.size()) {
        keys += out[at + 6];
        at += 7;
    }
    return keys;
}

// Power of one frequency relative to the whole power of the signal
// (Goertzel, 8000 Hz).
double tone_share(const std::vector<int16_t>& x, double hz)
{
    const double k = 2 * std::cos(2 * M_PI * hz / 8000.0);
    double s1 = 0, s2 = 0, energy = 0;
    for (int16_t v : x) {
        const double s = v + k * s1 - s2;
        s2 = s1;
        s1 = s;
        energy += double(v) * v;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return energy > 0 ? 2 * power / (energy * double(x.size())) : 0;
}

// The thread that writes recordings, started once for this binary.
void start_media_file_thread_once()
{
    static const bool started = [] {
        std::thread(run_media_file_thread).detach();
        return true;
    }();
    (void)started;
}

// Recordings are written below the working directory only: a fresh one for
// the test, left and removed at the end.
class working_folder {
public:
    working_folder()
    {
        char here[4096];
        if (getcwd(here, sizeof here))
            previous = here;
        char pattern[] = "/tmp/pbx_conference_XXXXXX";
        if (mkdtemp(pattern) && chdir(pattern) == 0)
            path = pattern;
    }
    ~working_folder()
    {
        if (!previous.empty() && chdir(previous.c_str()) != 0)
            return;
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    working_folder(const working_folder&) = delete;
    working_folder& operator=(const working_folder&) = delete;

    std::string path;
    std::string previous;
};

}  // namespace

TEST_F(rtp_relay_peer, events_toward_a_peer_without_telephone_event_become_tones_multimon_decodes)
{
    if (!have_tool("multimon-ng") || !have_tool("sox"))
        SKIP_FOR_MISSING_TOOL() << "multimon-ng or sox missing (make setup)";
    call_port& a = media_port("dtmf-a@h");
    call_port& b = media_port("dtmf-b@h");
    udp_socket phone, receiver;
    ASSERT_TRUE(phone.open(0, loopback, false));
    ASSERT_TRUE(receiver.open(0, loopback, false));
    ASSERT_TRUE(phone.set_destination(ip_address(loopback, a.rtp_socket_v4.get_local_port())));
    srv_run_mutex.lock("test", 1);
    a.remote_payloads.set(101, codec_telephone_event);
    a.event_payload_type = 101;
    b.rtp_destination = ip_address(loopback, receiver.get_local_port());
    b.rtp_socket_v4.set_destination(b.rtp_destination);
    b.send_codec = codec_pcmu;
    b.pass_through = 0;
    add_rtp_dest(a, b.index);
    start_sending(b);
    srv_run_mutex.unlock("test", 2);

    const std::string keys = "159#";
    std::vector<int> codes;
    for (char k : keys)
        codes.push_back(dtmf_event_code(k));
    const std::vector<timed_packet> schedule = event_schedule(codes);
    size_t next = 0;
    std::vector<received_packet> got;
    int64_t last_sent_ms = 0;
    int64_t now_ms = 0;
    drive_peers(
        [&](int64_t ms) {
            now_ms = ms;
            while (next < schedule.size() && schedule[next].at_ms <= ms) {
                phone.send(schedule[next++].data);
                last_sent_ms = ms;
            }
            return next == schedule.size();
        },
        [&] {
            str data;
            ip_address from;
            while (receiver.receive(data, from))
                got.push_back({data, time_ns::now()});
        },
        // The last tone ends within a few ticks of the last end packet.
        [&] { return now_ms - last_sent_ms > 1000; });

    ASSERT_FALSE(got.empty());
    // B heard no event packets: only its PCMU. The tones are laid out as
    // they arrived, the pause between keys kept as silence.
    std::string ulaw;
    for (size_t i = 0; i < got.size(); i++) {
        ASSERT_GT(got[i].data.length(), 12) << i;
        EXPECT_EQ(got[i].data.at(1) & 0x7f, 0) << i;
        if (i > 0 && ns_diff_ms(got[i].time, got[i - 1].time) > 200)
            ulaw.append(800, char(0xff));
        const str payload = got[i].data.substr_from(12);
        ulaw.append(payload.data(), size_t(payload.length()));
    }
    ulaw.append(800, char(0xff));
    EXPECT_EQ(multimon_keys(ulaw), keys) << got.size() << " packets";
}

TEST_F(rtp_relay_peer, conference_members_over_rtp_hear_the_others_and_not_themselves)
{
    if (!have_tool("sox"))
        SKIP_FOR_MISSING_TOOL() << "sox missing (make setup)";
    const int freqs[3] = {300, 500, 700};
    const int seconds = 3;
    struct member {
        call_port* port = nullptr;
        udp_socket peer;
        std::string tone;   // µ-law from sox
        std::vector<received_packet> got;
    } members[3];
    for (int i = 0; i < 3; i++) {
        const std::string path = temp_file("conf_tone" + std::to_string(freqs[i]) + ".ul");
        int status = 0;
        run_command("sox -n -r 8000 -c 1 -t ul " + path + " synth " + std::to_string(seconds) + " sine " +
                        std::to_string(freqs[i]) + " vol 0.25 2>&1",
                    status);
        ASSERT_EQ(status, 0);
        members[i].tone = read_bytes(path);
        ASSERT_EQ(members[i].tone.size(), size_t(8000 * seconds));
        members[i].port = &media_port(("conf-" + std::to_string(i) + "@h").c_str());
        ASSERT_TRUE(members[i].peer.open(0, loopback, false));
        ASSERT_TRUE(members[i].peer.set_destination(
            ip_address(loopback, members[i].port->rtp_socket_v4.get_local_port())));
    }
    start_media_file_thread_once();
    working_folder folder;
    ASSERT_FALSE(folder.path.empty());
    srv_run_mutex.lock("test", 1);
    for (member& m : members) {
        call_port& p = *m.port;
        p.rtp_destination = ip_address(loopback, m.peer.get_local_port());
        p.rtp_socket_v4.set_destination(p.rtp_destination);
        p.send_codec = codec_pcmu;
        p.pass_through = 0;
        set_conference(p, 41);
        start_sending(p);
    }
    conference_mixer* mixer = find_conference(41);
    const std::string recording = "conf_all.wav";
    if (mixer)
        mixer->set_recording(str("all"), str(recording.c_str()), int(wav_codec::linear), 0, false);
    srv_run_mutex.unlock("test", 2);
    ASSERT_NE(mixer, nullptr);

    // Each peer sends its tone as 20 ms PCMU packets in real time from the
    // socket it receives on, as a phone with symmetric RTP does.
    const int packets = seconds * 50;
    int sent = 0;
    drive_peers(
        [&](int64_t ms) {
            while (sent < packets && sent * 20 <= ms) {
                for (int i = 0; i < 3; i++) {
                    const str payload(members[i].tone.data() + 160 * sent, 160);
                    members[i].peer.send(rtp_packet(0, sent == 0, uint16_t(100 + sent), uint32_t(160 * sent),
                                                    0x5000 + uint32_t(i), payload));
                }
                sent++;
            }
            return sent == packets;
        },
        [&] {
            for (member& m : members) {
                str data;
                ip_address from;
                while (m.peer.receive(data, from))
                    m.got.push_back({data, time_ns::now()});
            }
        },
        // Most of the mix has come back to every peer.
        [&] {
            for (const member& m : members)
                if (m.got.size() < size_t(packets) * 3 / 4)
                    return false;
            return true;
        });
    // The recording is closed and its last pieces written out by the file
    // thread, which the RTP loop feeds.
    srv_run_mutex.lock("test", 1);
    if (conference_mixer* m = find_conference(41))
        m->end_recordings();
    srv_run_mutex.unlock("test", 2);
    {
        rtp_thread_state state;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (bool empty = false; !empty && std::chrono::steady_clock::now() < until;) {
            srv_run_mutex.lock("test", 1);
            rtp_pass(state);
            empty = media_file_queue.empty();
            srv_run_mutex.unlock("test", 2);
        }
    }

    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(freqs[i]);
        ASSERT_GT(members[i].got.size(), size_t(packets) / 2);
        std::string ulaw;
        for (const received_packet& r : members[i].got) {
            ASSERT_GT(r.data.length(), 12);
            EXPECT_EQ(r.data.at(1) & 0x7f, 0);
            const str payload = r.data.substr_from(12);
            ulaw.append(payload.data(), size_t(payload.length()));
        }
        const std::string ul = temp_file("conf_heard" + std::to_string(i) + ".ul");
        const std::string raw = temp_file("conf_heard" + std::to_string(i) + ".raw");
        write_bytes(ul, ulaw);
        int status = 0;
        run_command("sox -t ul -r 8000 -c 1 " + ul + " -t raw -e signed-integer -b 16 -L " + raw + " 2>&1", status);
        ASSERT_EQ(status, 0);
        std::vector<int16_t> heard = read_raw(raw);
        // The start, while the members' queues fill, is left out.
        heard.erase(heard.begin(), heard.begin() + std::min<size_t>(heard.size(), 4000));
        ASSERT_GT(heard.size(), 4000u);
        for (int j = 0; j < 3; j++) {
            const double share = tone_share(heard, freqs[j]);
            if (i == j)
                EXPECT_LT(share, 0.01) << "own tone";
            else
                EXPECT_GT(share, 0.25) << "tone of " << freqs[j];
        }
    }
    int status = 0;
    const std::string recorded_raw = temp_file("conf_all.raw");
    // The file thread may still be finishing the last write it took.
    std::string info;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        info = run_command("soxi -r " + recording + " 2>&1; soxi -D " + recording + " 2>&1", status);
    } while ((status != 0 || std::atof(info.substr(info.find('\n') + 1).c_str()) < 2.0) &&
             std::chrono::steady_clock::now() < until);
    ASSERT_EQ(info.substr(0, 5), "8000\n") << info;
    run_command("sox " + recording + " -t raw -e signed-integer -b 16 -L " + recorded_raw + " 2>&1", status);
    ASSERT_EQ(status, 0);
    std::vector<int16_t> all = read_raw(recorded_raw);
    all.erase(all.begin(), all.begin() + std::min<size_t>(all.size(), 4000));
    ASSERT_GT(all.size(), 8000u);
    for (int f : freqs)
        EXPECT_GT(tone_share(all, f), 0.2) << f;
}

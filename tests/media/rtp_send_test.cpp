#include <gtest/gtest.h>

#include <srtp2/srtp.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <vector>

#include "call_port_fixture.h"
#include "core/timer.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/codec_table.h"
#include "media/port_rtcp.h"
#include "media/rtp_destinations.h"
#include "media/rtp_send.h"
#include "media/security/srtp.h"
#include "support/std_text.h"
#include "system/threads.h"

namespace {

const str loopback4("\x7f\x00\x00\x01", 4);

call_port& set_up(int index, const char* call_id)
{
    call_port& p = *get_call_port(index);
    p.index = index;
    setup_call_port(p, str(call_id));
    call_port_map.emplace(str(call_id), index);
    return p;
}

// The port's answer named where its media goes (nothing listens there).
void give_destination(call_port& p)
{
    p.sdp_destination = ip_address(loopback4, 40000 + p.index * 2);
    ASSERT_TRUE(update_rtp_destination(p));
}

// Waits (generously) for one datagram on the receiver.
str receive_one(udp_socket& receiver)
{
    for (int tries = 0; tries < 10000; tries++) {
        str data;
        ip_address from;
        if (receiver.receive(data, from))
            return data;
        usleep(1000);
    }
    return str();
}

uint16_t seq_of(const str& p)
{
    return uint16_t(p.at(2) << 8 | p.at(3));
}

uint32_t ts_of(const str& p)
{
    return uint32_t(p.at(4)) << 24 | uint32_t(p.at(5)) << 16 | uint32_t(p.at(6)) << 8 | p.at(7);
}

struct run_lock {
    run_lock() { srv_run_mutex.lock("rtp_send_test", 1); }
    ~run_lock() { srv_run_mutex.unlock("rtp_send_test", 2); }
};

class rtp_send_test : public call_port_test {
protected:
    void TearDown() override
    {
        media_clock_timer.clear();
        media_clock_due.reset();
        call_port_test::TearDown();
    }

    // Port a sends PCMU to the receiver; port b feeds it through a slot.
    void link(int ptime, bool srtp)
    {
        ASSERT_TRUE(receiver.open(0, loopback4, false));
        a = &set_up(100, "send-a@h");
        b = &set_up(101, "send-b@h");
        ASSERT_TRUE(a->rtp_socket_v4.open(0, loopback4, false));
        a->ptime = ptime;
        a->send_codec = codec_pcmu;
        a->remote_payloads.set(0, codec_pcmu);
        a->remote_payloads.set(101, codec_telephone_event);
        a->local_ice_pwd.clear();
        if (!srtp)
            a->srtp_send_key.clear();
        a->sdp_destination = ip_address(loopback4, receiver.get_local_port());
        ASSERT_TRUE(update_rtp_destination(*a));
        add_rtp_dest(*b, 100);
    }

    void feed(int frames, unsigned char byte)
    {
        for (int i = 0; i < frames; i++)
            add_audio(*a, 101, 0, codec_pcmu, str(char(byte), 80));
    }

    udp_socket receiver;
    call_port* a = nullptr;
    call_port* b = nullptr;
};

}  // namespace

TEST_F(rtp_send_test, linked_frames_leave_as_rtp)
{
    run_lock lock;
    link(20, false);
    const uint32_t ts0 = a->rtp_timestamp;
    const uint16_t seq0 = uint16_t(a->rtp_seq);
    feed(6, 0x55);
    start_sending(*a);
    EXPECT_TRUE(a->sending);
    EXPECT_TRUE(media_clock_timer.is_armed());
    EXPECT_TRUE(log_has("Port 100: Sending RTP to 127.0.0.1:", true));
    // start_sending trimmed the slot to ptime / 10 frames.
    EXPECT_EQ(relay_frame_count(a->relay[0]), 2);
    feed(4, 0x55);
    for (int tick = 0; tick < 6; tick++)
        next_rtp_batch();
    std::vector<str> packets;
    for (int i = 0; i < 3; i++)
        packets.push_back(receive_one(receiver));
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(packets[i].length(), 12 + 160) << i;
        EXPECT_EQ(packets[i].at(0), 0x80);
        EXPECT_EQ(packets[i].at(1), i == 0 ? 0x80 : 0x00) << i;
        EXPECT_EQ(seq_of(packets[i]), uint16_t(seq0 + i));
        EXPECT_EQ(ts_of(packets[i]), ts0 + 160u * uint32_t(i));
        EXPECT_EQ(packets[i].substr(8, 4), a->ssrc);
        EXPECT_EQ(packets[i].at(12), 0x55);
    }
    EXPECT_EQ(a->packets_sent, 3);
    EXPECT_EQ(a->octets_sent, 480u);
}

TEST_F(rtp_send_test, the_rtcp_name_is_the_local_party_user_at_host)
{
    run_lock lock;
    const struct {
        const char* local_party;
        const char* cname;
    } cases[] = {
        {"\"Reception\" <sip:100@pbx.example;user=phone>;tag=1", "100@pbx.example"},
        {"<sip:alice@192.0.2.1:5070>", "alice@192.0.2.1"},
        {"<tel:+15551234>", "+15551234@+15551234"},
        {"<sip:pbx.example>", "pbx.example"},
        {"", "PBX"},
    };
    int index = 110;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local_party);
        call_port& p = set_up(index, ("cname-" + std::to_string(index) + "@h").c_str());
        index++;
        p.local_party = name_addr(str(c.local_party));
        p.cname.clear();
        start_sending(p);
        EXPECT_EQ(to_std(rtcp_cname(p)), c.cname);
    }
}

TEST_F(rtp_send_test, srtp_packets_decrypt_with_the_send_key)
{
    run_lock lock;
    link(30, true);
    ASSERT_EQ(a->srtp_send_key.length(), 30);
    feed(3, 0x11);
    start_sending(*a);
    for (int tick = 0; tick < 3; tick++)
        next_rtp_batch();
    str wire = receive_one(receiver);
    const int tag = srtp_suite_tag_length(a->crypto_suite);
    ASSERT_GT(tag, 0);
    ASSERT_EQ(wire.length(), 12 + 240 + tag);

    // libsrtp2 as the peer.
    srtp_init();
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    if (tag == 4)
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
    else
        srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    policy.ssrc.type = ssrc_any_inbound;
    unsigned char key[30];
    std::memcpy(key, a->srtp_send_key.bytes(), 30);
    policy.key = key;
    policy.window_size = 128;
    srtp_t session = nullptr;
    ASSERT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);
    std::vector<unsigned char> buf(wire.bytes(), wire.bytes() + wire.length());
    int len = wire.length();
    EXPECT_EQ(srtp_unprotect(session, buf.data(), &len), srtp_err_status_ok);
    EXPECT_EQ(len, 12 + 240);
    EXPECT_EQ(buf[12], 0x11);
    srtp_dealloc(session);

    // And our own receive side.
    srtp_context in;
    in.tag_length = tag;
    in.set_key(a->srtp_send_key.left(16), a->srtp_send_key.substr(16, 14), str("\0\0\0\0", 4));
    ASSERT_EQ(unprotect_rtp(in, wire, false), srtp_ok);
    EXPECT_EQ(wire.length(), 12 + 240);
    EXPECT_EQ(wire.at(12), 0x11);
    EXPECT_EQ(wire.at(1), 0x80);
}

TEST_F(rtp_send_test, empty_slot_sends_one_interval_in_51)
{
    run_lock lock;
    link(20, false);
    a->audio_marker_done = true;
    start_sending(*a);
    for (int tick = 0; tick < 2 * 51; tick++)
        next_rtp_batch();
    EXPECT_EQ(a->packets_sent, 1);
    const str p = receive_one(receiver);
    ASSERT_EQ(p.length(), 12 + 160);
    EXPECT_EQ(p.at(1), 0x00);  // no marker after a pause
}

TEST_F(rtp_send_test, relayed_event_and_its_three_end_packets)
{
    run_lock lock;
    link(20, false);
    a->audio_marker_done = true;
    start_sending(*a);
    put_event_frame(*a, 101, 0, 1000, str("\x01\x02\x03\x04", 4), 5);
    for (int tick = 0; tick < 4; tick++)
        next_rtp_batch();
    // End of the event: the slot no longer holds the event frame.
    empty_relay_slot(a->relay[0]);
    feed(2, 0x33);
    next_rtp_batch();
    next_rtp_batch();
    feed(2, 0x33);
    next_rtp_batch();
    next_rtp_batch();
    std::vector<str> packets;
    for (int i = 0; i < 6; i++)
        packets.push_back(receive_one(receiver));
    // Two event packets, three end copies, then audio with the marker.
    EXPECT_EQ(packets[0].at(1), 0x80 | 101);
    EXPECT_EQ(packets[1].at(1), 101);
    EXPECT_EQ(packets[0].at(12), 5);
    EXPECT_EQ(packets[1].at(13), 0x0a);
    EXPECT_EQ(ts_of(packets[0]), ts_of(packets[1]));
    for (int i = 2; i < 5; i++) {
        EXPECT_EQ(packets[i].at(13), 0x8a) << i;
        EXPECT_EQ(seq_of(packets[i]), seq_of(packets[2]));
        EXPECT_EQ(ts_of(packets[i]), ts_of(packets[0]));
    }
    EXPECT_EQ(packets[2].at(14) << 8 | packets[2].at(15), 480);
    EXPECT_EQ(packets[5].at(1), 0x80);
    EXPECT_EQ(seq_of(packets[5]), uint16_t(seq_of(packets[2]) + 1));
}

TEST_F(rtp_send_test, clock_lateness_and_stop)
{
    run_lock lock;
    static time_ns fake;
    set_media_clock_source([] { return fake; });
    link(20, false);
    fake = time_ns(int64_t(1000000000));
    a->sending = true;
    next_rtp_batch();
    EXPECT_EQ(media_clock_due.value, 1010000000);
    fake = time_ns(int64_t(1045000000));  // 25 ms late
    next_rtp_batch();
    EXPECT_EQ(media_clock_due.value, 1020000000);
    fake = time_ns(int64_t(1090000000));  // 60 ms late
    next_rtp_batch();
    EXPECT_EQ(media_clock_due.value, 1100000000);
    a->sending = false;
    next_rtp_batch();
    EXPECT_TRUE(media_clock_due.is_zero());
    set_media_clock_source(nullptr);

    // A port at 486 does not start.
    a->state_code = 486;
    media_clock_timer.clear();
    start_sending(*a);
    EXPECT_FALSE(a->sending);
    EXPECT_FALSE(media_clock_timer.is_armed());
}

// Erasing a port stops the clock at once when no port is left on it, so
// the RTP thread is not woken 10 ms later for a tick that sends nothing; a
// port still on the clock keeps it running.
TEST_F(rtp_send_test, erasing_the_last_port_on_the_clock_stops_it)
{
    struct {
        const char* name;
        bool other_sends;
        uint32_t other_pass_through;
        bool clock_runs_on;
    } cases[] = {
        {"no other port sends", false, 0, false},
        {"another port sends", true, 0, true},
        {"the other port forwards outside the clock", true, 1, false},
    };
    run_lock lock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& first = set_up(102, "clock-first@h");
        call_port& other = set_up(103, "clock-other@h");
        give_destination(first);
        give_destination(other);
        other.sending = c.other_sends;
        other.pass_through = c.other_pass_through;
        // A port that has heard its peer arms its reports as it starts.
        first.remote_ssrc = str("\x01\x02\x03\x04", 4);
        start_sending(first);
        ASSERT_TRUE(media_clock_timer.is_armed());
        ASSERT_TRUE(first.rtcp_timer.is_armed());

        erase_call_port(102);
        EXPECT_EQ(media_clock_timer.is_armed(), c.clock_runs_on);
        EXPECT_EQ(media_clock_due.is_zero(), !c.clock_runs_on);
        // The erased port's RTCP report went with it: with the clock
        // stopped, nothing is left that would wake the RTP thread.
        if (!c.clock_runs_on) {
            EXPECT_EQ(rtp_timer_queue.entry_count(), 0u);
        }

        // Erasing the other one leaves no port on the clock either way.
        erase_call_port(103);
        EXPECT_FALSE(media_clock_timer.is_armed());
        EXPECT_TRUE(media_clock_due.is_zero());
        EXPECT_EQ(rtp_timer_queue.entry_count(), 0u);
    }
}

// The next call after such a stop starts the clock afresh, and its media
// goes out on its own phase: start_sending makes the first tick, the next
// one sends the first interval.
TEST_F(rtp_send_test, a_call_after_the_clock_stopped_sends_again)
{
    run_lock lock;
    link(20, false);
    call_port& earlier = set_up(102, "clock-earlier@h");
    start_sending(earlier);
    erase_call_port(102);
    ASSERT_FALSE(media_clock_timer.is_armed());

    feed(4, 0x42);
    start_sending(*a);
    EXPECT_TRUE(media_clock_timer.is_armed());
    EXPECT_EQ(a->packets_sent, 0);
    next_rtp_batch();
    EXPECT_EQ(a->packets_sent, 1);
    const str packet = receive_one(receiver);
    ASSERT_EQ(packet.length(), 12 + 160);
    EXPECT_EQ(packet.at(1), 0x80);
    EXPECT_EQ(packet.at(12), 0x42);
    EXPECT_TRUE(media_clock_timer.is_armed());
}

// A port that has sent its offer and heard no answer has nowhere to send:
// it leaves the clock stopped. The answer's destination arms the clock for
// the next tick, which sends the port's first interval; forwarded outside
// the clock at once, the port leaves it stopped again, and a port left
// pass-through with nowhere to send does not start it.
TEST_F(rtp_send_test, a_port_without_a_destination_leaves_the_clock_stopped)
{
    run_lock lock;
    link(20, false);
    a->rtp_destination.clear();
    feed(4, 0x42);
    start_sending(*a);
    EXPECT_TRUE(a->sending);
    EXPECT_FALSE(media_clock_timer.is_armed());
    next_rtp_batch();
    EXPECT_FALSE(media_clock_timer.is_armed());
    EXPECT_EQ(a->packets_sent, 0);

    const time_ns before = time_ns::now();
    ASSERT_TRUE(update_rtp_destination(*a));
    EXPECT_TRUE(media_clock_timer.is_armed());
    EXPECT_GE(media_clock_due.value, before.value + ms_to_ns(10));
    EXPECT_EQ(a->packets_sent, 0);
    next_rtp_batch();
    EXPECT_EQ(a->packets_sent, 1);
    const str packet = receive_one(receiver);
    ASSERT_EQ(packet.length(), 12 + 160);
    EXPECT_EQ(packet.at(12), 0x42);

    // Forwarded outside the clock: nothing is left for it.
    a->pass_through = 1;
    stop_idle_media_clock();
    EXPECT_FALSE(media_clock_timer.is_armed());
    EXPECT_TRUE(media_clock_due.is_zero());

    // Back under the clock with nowhere to send: it stays stopped.
    a->rtp_destination.clear();
    a->pass_through = 0;
    restart_rtp_clock(*a);
    EXPECT_FALSE(media_clock_timer.is_armed());
    // A second destination while the clock runs re-targets the port only.
    ASSERT_TRUE(update_rtp_destination(*a));
    EXPECT_TRUE(media_clock_timer.is_armed());
    const time_ns due = media_clock_due;
    a->sdp_destination = ip_address(loopback4, receiver.get_local_port() + 2);
    ASSERT_TRUE(update_rtp_destination(*a));
    EXPECT_EQ(media_clock_due.value, due.value);
}

// The clock counts the ports it drives through every way a port gains
// work (start_sending, a first destination, a fax, leaving pass-through)
// and loses it (forwarded outside the clock, a BYE, a new offer, the end
// of a fax, the port's end); stopping it looks at those ports alone, and
// ports forwarded outside the clock beside them leave no trace.
TEST_F(rtp_send_test, the_clock_counts_the_ports_it_drives)
{
    struct {
        const char* name;
        void (*gain)(call_port&);
        void (*lose)(call_port&);
    } cases[] = {
        {"sending, then forwarded outside the clock", [](call_port& p) { start_sending(p); },
         [](call_port& p) {
             p.pass_through = 1;
             stop_idle_media_clock();
         }},
        {"sending, then a BYE", [](call_port& p) { start_sending(p); },
         [](call_port& p) {
             p.sending = false;
             stop_idle_media_clock();
         }},
        {"a first destination while sending, then a new offer",
         [](call_port& p) {
             p.rtp_destination.clear();
             start_sending(p);
             ASSERT_EQ(media_clock_port_count(), 0);
             ASSERT_TRUE(update_rtp_destination(p));
         },
         [](call_port& p) {
             p.rtp_destination.clear();
             stop_idle_media_clock();
         }},
        {"a T.38 fax without a destination, then its end",
         [](call_port& p) {
             p.rtp_destination.clear();
             start_sending(p);
             p.fax.started = true;
             media_clock_port_ready(p);
         },
         [](call_port& p) {
             p.fax.started = false;
             stop_idle_media_clock();
         }},
        {"leaving pass-through, then the port ends",
         [](call_port& p) {
             p.pass_through = 1;
             start_sending(p);
             ASSERT_EQ(media_clock_port_count(), 0);
             p.pass_through = 0;
             restart_rtp_clock(p);
         },
         [](call_port& p) { erase_call_port(p.index); }},
    };
    run_lock lock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ports forwarded outside the clock beside the one under test.
        std::vector<call_port*> relayed;
        for (int i = 0; i < 20; i++) {
            call_port& r = set_up(120 + i, ("clock-relayed-" + std::to_string(i) + "@h").c_str());
            give_destination(r);
            start_sending(r);
            r.pass_through = 1;
            stop_idle_media_clock();
            relayed.push_back(&r);
        }
        ASSERT_EQ(media_clock_port_count(), 0);
        ASSERT_FALSE(media_clock_timer.is_armed());

        call_port& port = set_up(110, "clock-counted@h");
        give_destination(port);
        EXPECT_EQ(media_clock_port_count(), 0);
        c.gain(port);
        EXPECT_EQ(media_clock_port_count(), 1);
        EXPECT_TRUE(media_clock_timer.is_armed());
        // Counted once, however often it is told.
        media_clock_port_ready(port);
        start_sending(port);
        EXPECT_EQ(media_clock_port_count(), 1);

        c.lose(port);
        EXPECT_EQ(media_clock_port_count(), 0);
        EXPECT_FALSE(media_clock_timer.is_armed());
        EXPECT_TRUE(media_clock_due.is_zero());
        free_every_port();
    }
}

TEST_F(rtp_send_test, hold_sends_comfort_noise_only_when_negotiated)
{
    run_lock lock;
    link(20, false);
    a->on_hold = true;
    a->keep_alive_threshold = 3;
    const uint32_t ts0 = a->rtp_timestamp;
    a->sending = true;
    for (int tick = 0; tick < 6; tick++)
        next_rtp_batch();
    EXPECT_EQ(a->packets_sent, 0);
    EXPECT_EQ(a->rtp_timestamp, ts0 + 240u);
    a->remote_payloads.set(13, codec_cn);
    for (int tick = 0; tick < 6; tick++)
        next_rtp_batch();
    EXPECT_EQ(a->packets_sent, 1);
    const str p = receive_one(receiver);
    ASSERT_EQ(p.length(), 13);
    EXPECT_EQ(p.at(1), 0x80 | 13);
    EXPECT_EQ(p.at(12), 0x28);
    EXPECT_FALSE(a->audio_marker_done);
}

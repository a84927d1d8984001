#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call_port_fixture.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/port_media.h"
#include "media/rtp_destinations.h"
#include "net/network_flags.h"
#include "server/settings.h"
#include "system/settings_table.h"
#include "sip/transaction.h"

namespace {

const str loopback4("\x7f\x00\x00\x01", 4);
const str other4("\x7f\x00\x00\x02", 4);
const str loopback6("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);

call_port& set_up(int index, const char* call_id)
{
    call_port& p = *get_call_port(index);
    p.index = index;
    setup_call_port(p, str(call_id));
    return p;
}

str frame_of(int n)
{
    return str(int64_t(n), 1);
}

std::vector<uint32_t> queued_timestamps(const relay_slot& slot)
{
    std::vector<uint32_t> out;
    for (int i = 0, r = slot.read; i < relay_frame_count(slot); i++, r = (r + 1) & 15)
        out.push_back(slot.timestamps[r]);
    return out;
}

int slots_fed_by(const call_port& port, int source, int kind)
{
    int n = 0;
    for (const relay_slot& slot : port.relay)
        n += slot.source == source && slot.kind == kind;
    return n;
}

class rtp_destinations_test : public call_port_test {};

}  // namespace

TEST_F(rtp_destinations_test, ordered_insert_sorts_late_frames_and_drops_when_full)
{
    call_port& a = set_up(20, "a@h");
    ASSERT_NE(take_relay_slot(a, 21, 0), nullptr);
    add_audio(a, 21, 0, codec_pcmu, 800, frame_of(800));
    add_audio(a, 21, 0, codec_pcmu, 960, frame_of(960));
    add_audio(a, 21, 0, codec_pcmu, 880, frame_of(880));
    EXPECT_EQ(queued_timestamps(a.relay[0]), (std::vector<uint32_t>{800, 880, 960}));
    EXPECT_EQ(a.relay[0].frames[(a.relay[0].read + 1) & 15], frame_of(880));
    // An equal timestamp goes before the queued one.
    add_audio(a, 21, 0, codec_pcma, 880, frame_of(1));
    EXPECT_EQ(a.relay[0].codecs[(a.relay[0].read + 1) & 15], codec_pcma);

    // Appending continues at +80 from the last position; 15 is the limit.
    for (int i = 0; i < 20; i++)
        add_audio(a, 21, 0, codec_pcmu, frame_of(i));
    EXPECT_EQ(relay_frame_count(a.relay[0]), 15);
    const std::vector<uint32_t> ts = queued_timestamps(a.relay[0]);
    EXPECT_EQ(ts[4], 960u + 80u);
    add_audio(a, 21, 0, codec_pcmu, 5000, frame_of(5000));
    EXPECT_EQ(relay_frame_count(a.relay[0]), 15);
    // No slot of that source or kind: dropped.
    add_audio(a, 21, 1, codec_pcmu, frame_of(1));
    add_audio(a, 22, 0, codec_pcmu, 5, frame_of(1));
    EXPECT_EQ(a.relay[1].source, -1);
}

TEST_F(rtp_destinations_test, links_follow_the_sets)
{
    call_port& p5 = set_up(5, "p5@h");
    call_port& p7 = set_up(7, "p7@h");
    call_port& p8 = set_up(8, "p8@h");
    call_port& p9 = set_up(9, "p9@h");
    add_rtp_dest(p5, 7);
    add_rtp_dest(p5, 7);
    EXPECT_EQ(slots_fed_by(p7, 5, 0), 1);
    EXPECT_EQ(p7.relay[1].source, -1);
    add_rtp_dest(p5, 8);
    add_audio(p7, 5, 0, codec_pcmu, frame_of(1));

    set_rtp_dest(p5, {7, 9});
    EXPECT_EQ(slots_fed_by(p8, 5, 0), 0);
    EXPECT_EQ(slots_fed_by(p9, 5, 0), 1);
    EXPECT_EQ(slots_fed_by(p7, 5, 0), 1);
    EXPECT_EQ(relay_frame_count(p7.relay[0]), 1);  // kept with its frame
    EXPECT_EQ(p5.rtp_dest, (std::set<int32_t>{7, 9}));

    set_rtp_dest(p5, {7, 1024});
    EXPECT_EQ(p5.rtp_dest, (std::set<int32_t>{7, 9}));
    EXPECT_TRUE(log_has("Attempt to send to port 1024 failed"));

    remove_rtp_dest(p5, 9);
    remove_rtp_dest(p5, 9);
    remove_rtp_dest(p5, -1);
    add_rtp_dest(p5, 1024);
    EXPECT_EQ(slots_fed_by(p9, 5, 0), 0);
    EXPECT_EQ(p5.rtp_dest, (std::set<int32_t>{7}));
}

TEST_F(rtp_destinations_test, third_link_is_recorded_without_a_slot)
{
    call_port& q = set_up(30, "q@h");
    call_port& a = set_up(31, "a@h");
    call_port& b = set_up(32, "b@h");
    call_port& c = set_up(33, "c@h");
    add_rtp_dest(a, 30);
    add_listener(b, 30);
    add_rtp_dest(c, 30);
    EXPECT_EQ(c.rtp_dest.count(30), 1u);
    EXPECT_EQ(slots_fed_by(q, 33, 0), 0);
    EXPECT_EQ(slots_fed_by(q, 32, 1), 1);
    add_audio(q, 33, 0, codec_pcmu, frame_of(1));
    EXPECT_EQ(relay_frame_count(q.relay[0]) + relay_frame_count(q.relay[1]), 0);

    // Listener links: range and duplicates ignored; the feed is linear.
    add_listener(b, 30);
    add_listener(b, 5000);
    EXPECT_EQ(b.listeners, (std::set<int32_t>{30}));
    send_to_listeners(b, str("\x01\x02", 2));
    ASSERT_EQ(relay_frame_count(q.relay[1]), 1);
    EXPECT_EQ(q.relay[1].codecs[q.relay[1].read], codec_internal);
    remove_listener(b, 30);
    EXPECT_TRUE(b.listeners.empty());
    EXPECT_EQ(slots_fed_by(q, 32, 1), 0);
}

TEST_F(rtp_destinations_test, destination_choice)
{
    call_port& p = set_up(40, "d@h");
    ASSERT_TRUE(p.rtp_socket_v4.open(0, loopback4, false));
    ASSERT_TRUE(p.rtcp_socket_v4.open(0, loopback4, false));
    p.send_codec = codec_pcmu;

    struct step {
        const char* what;
        bool symmetric;
        ip_address sdp;
        ip_address learned;
        bool result;
        ip_address expected;
    };
    const ip_address sdp_a(loopback4, 4000);
    const ip_address src_b(other4, 5000);
    const step steps[] = {
        {"nothing usable", true, ip_address(), ip_address(), false, ip_address()},
        {"0.0.0.0 is not usable", true, ip_address(str("\0\0\0\0", 4), 4000), ip_address(), false, ip_address()},
        {"SDP address", true, sdp_a, ip_address(), true, sdp_a},
        {"port 0 keeps the old one", true, ip_address(loopback4, 0), ip_address(), false, sdp_a},
        {"symmetric follows the source", true, sdp_a, src_b, true, src_b},
        {"without symmetric the SDP stays", false, sdp_a, src_b, true, sdp_a},
    };
    for (const step& s : steps) {
        p.symmetric_rtp = s.symmetric;
        p.sdp_destination = s.sdp;
        p.learned_source = s.learned;
        EXPECT_EQ(update_rtp_destination(p), s.result) << s.what;
        EXPECT_EQ(p.rtp_destination, s.expected) << s.what;
    }
    EXPECT_TRUE(log_has("Port 40: Sending RTP to 127.0.0.2:5000, codec " + text_of(get_codec_name(codec_pcmu))));
    EXPECT_TRUE(p.send_v4);
    EXPECT_FALSE(p.send_v6);
    EXPECT_EQ(p.rtp_socket_v4.get_destination(), sdp_a);
    EXPECT_EQ(p.local_rtp_address.port, p.rtp_socket_v4.get_local_port());
    EXPECT_EQ(p.local_rtcp_address.port, p.rtcp_socket_v4.get_local_port());

    // learn_source re-chooses only on a change.
    p.symmetric_rtp = true;
    p.learned_source.clear();
    p.audio_marker_done = true;
    learn_source(p, src_b);
    EXPECT_EQ(p.rtp_destination, src_b);
    EXPECT_FALSE(p.audio_marker_done);
    p.audio_marker_done = true;
    learn_source(p, src_b);
    EXPECT_TRUE(p.audio_marker_done);

    p.send_codec = -1;
    p.sdp_destination = ip_address(other4, 6000);
    p.learned_source.clear();
    ASSERT_TRUE(update_rtp_destination(p));
    EXPECT_TRUE(log_has("Port 40: Sending RTP to 127.0.0.2:6000, codec not set yet"));
}

TEST_F(rtp_destinations_test, family_change_keeps_both_pairs_until_clear)
{
    if (!network_use_ipv6)
        GTEST_SKIP() << "no IPv6";
    call_port& p = set_up(41, "f@h");
    ASSERT_TRUE(p.rtp_socket_v4.open(0, loopback4, false));
    ASSERT_TRUE(p.rtcp_socket_v4.open(0, loopback4, false));
    ASSERT_TRUE(p.rtp_socket_v6.open(0, loopback6, false));
    ASSERT_TRUE(p.rtcp_socket_v6.open(0, loopback6, false));
    p.sdp_destination = ip_address(loopback4, 4000);
    ASSERT_TRUE(update_rtp_destination(p));
    p.audio_marker_done = p.event_marker_done = true;
    p.sdp_destination = ip_address(loopback6, 4002);
    ASSERT_TRUE(update_rtp_destination(p));
    EXPECT_TRUE(p.send_v6);
    EXPECT_FALSE(p.send_v4);
    EXPECT_FALSE(p.audio_marker_done);
    EXPECT_FALSE(p.event_marker_done);
    EXPECT_TRUE(p.rtp_socket_v4.is_open());
    EXPECT_TRUE(p.rtcp_socket_v4.is_open());
    EXPECT_EQ(p.rtp_socket_v6.get_destination(), ip_address(loopback6, 4002));
    EXPECT_TRUE(log_has("Port 41: Sending RTP to [::1]:4002", true));
    p.clear();
    EXPECT_FALSE(p.rtp_socket_v4.is_open());
    EXPECT_FALSE(p.rtp_socket_v6.is_open());
}

TEST_F(rtp_destinations_test, multicast_sockets_and_paging_sends)
{
    srv_store_setting(int(setting::mcast_addresses), str("127.0.0.1 ::1"));
    srv_store_setting(int(setting::mcast_ttl), str("0"));
    setup_multicast_ports();
    EXPECT_EQ(multicast_sockets_v4.size(), 1u);
    EXPECT_EQ(multicast_sockets_v6.size(), 1u);

    srv_store_setting(int(setting::mcast_addresses), str("127.0.0.1  127.0.0.1 "));
    srv_store_setting(int(setting::mcast_ttl), str("4"));
    setup_multicast_ports();
    ASSERT_EQ(multicast_sockets_v4.size(), 2u);
    EXPECT_TRUE(multicast_sockets_v6.empty());

    udp_socket receiver;
    ASSERT_TRUE(receiver.open(0, loopback4, false));
    call_port& p = set_up(42, "page@h");
    ASSERT_TRUE(p.rtp_socket_v4.open(0, loopback4, false));
    p.multicast_dest = true;
    p.sdp_destination = ip_address(loopback4, receiver.get_local_port());
    ASSERT_TRUE(update_rtp_destination(p));
    EXPECT_FALSE(p.send_v4);
    EXPECT_FALSE(p.send_v6);
    EXPECT_FALSE(p.rtp_socket_v4.is_open());
    send_multicast(p, str("packet"));

    std::vector<int> sources;
    for (int tries = 0; tries < 5000 && sources.size() < 2; tries++) {
        str data;
        ip_address from;
        if (receiver.receive(data, from)) {
            EXPECT_EQ(data, str("packet"));
            sources.push_back(from.port);
        } else {
            usleep(1000);
        }
    }
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_NE(sources[0], sources[1]);

    srv_store_setting(int(setting::mcast_addresses), str(""));
    setup_multicast_ports();
}

TEST_F(rtp_destinations_test, conference_membership)
{
    call_port& a = set_up(50, "c1@h");
    call_port& b = set_up(51, "c2@h");
    set_conference(a, 12);
    set_conference(b, 12);
    EXPECT_EQ(conference_members(12), (std::vector<int32_t>{50, 51}));
    a.rtp_timeout = 0;
    set_conference(a, 12);
    EXPECT_EQ(a.rtp_timeout, 0);  // same number: nothing, no timer

    srv_store_setting(int(setting::timeout_conference), str("5"));
    set_conference(a, 0);
    EXPECT_EQ(a.rtp_timeout, 10);
    EXPECT_EQ(conference_members(12), (std::vector<int32_t>{51}));
    srv_store_setting(int(setting::timeout_conference), str("3600"));
    set_conference(b, 0);
    EXPECT_EQ(b.rtp_timeout, 3600);
    EXPECT_TRUE(conference_members(12).empty());
    EXPECT_EQ(conference_count(), 0u);
}

// The relayed INFOs leave in the dialogs of the receiving ports: each is
// read back from the send path as the request it became.
TEST_F(rtp_destinations_test, info_relays)
{
    call_port& p = set_up(60, "i1@h");
    call_port& q = set_up(61, "i2@h");
    call_port& r = set_up(62, "i3@h");
    for (call_port* leg : {&q, &r}) {
        leg->local_party.assign(str("<sip:pbx@192.0.2.1>;tag=own"));
        leg->remote_party.assign(str("<sip:peer@192.0.2.9>;tag=far"));
        leg->route_sets[str("far")].routes.push_back(name_addr(str("<sip:peer@192.0.2.9>")));
    }
    add_rtp_dest(p, 61);
    add_rtp_dest(p, 62);
    q.dtmf_info = true;
    p.remote_payloads.clear();
    clear_sent_sip_messages();
    struct digit_case {
        int digit;
        const char* signal;
    };
    const digit_case cases[] = {{0, "0"}, {'7', "7"}, {9, "9"}, {10, "*"}, {'#', "#"}, {11, "#"},
                                {12, "A"}, {15, "D"}, {16, "F"}, {-1, "F"}};
    for (const digit_case& c : cases) {
        q.failed_requests = 0;
        const size_t before = sent_sip_messages().size();
        relay_info_dtmf(p, c.digit);
        const std::vector<sip_message> sent = sent_sip_messages();
        ASSERT_EQ(sent.size(), before + 1) << c.digit;
        const sip_message& info = sent.back();
        EXPECT_EQ(info.port, 61);
        EXPECT_EQ(text_of(info.method), "INFO");
        ASSERT_EQ(info.bodies.size(), 1u);
        EXPECT_EQ(text_of(info.bodies[0].content_type), "application/dtmf-relay");
        ASSERT_EQ(info.bodies[0].texts.size(), 1u);
        EXPECT_EQ(text_of(info.bodies[0].texts[0]), std::string("Signal= ") + c.signal + "\r\nDuration= 160");
    }
    // Our own peer takes RFC 4733 events: the media carries the digit.
    p.remote_payloads.set(101, codec_telephone_event);
    const size_t before = sent_sip_messages().size();
    relay_info_dtmf(p, 1);
    EXPECT_EQ(sent_sip_messages().size(), before);

    relay_info_aoc(p, str("<aoc/>"));
    std::vector<sip_message> sent = sent_sip_messages();
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(text_of(sent.back().bodies[0].content_type), "application/vnd.etsi.aoc+xml");
    relay_info_text(p, str("hello"));
    sent = sent_sip_messages();
    EXPECT_EQ(sent.back().port, 62);
    EXPECT_EQ(text_of(sent.back().bodies[0].content_type), "text/plain");
    EXPECT_EQ(text_of(sent.back().bodies[0].texts[0]), "hello");
    clear_sent_sip_messages();
}

TEST_F(rtp_destinations_test, ice_restart_forgets_keys_and_draws_anew)
{
    call_port& p = set_up(70, "ice@h");
    p.rtp_destination = ip_address(loopback4, 4000);
    p.learned_source = ip_address(loopback4, 4000);
    p.packets_sent = p.packets_received = 5;
    p.octets_sent = 500;
    p.dtls_reset = p.keep_alive_sent = p.audio_marker_done = p.event_marker_done = true;
    p.rtp_socket_v4.set_destination(ip_address(loopback4, 4000));
    p.rtp_socket_v6.set_destination(ip_address(str("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 16), 4000));
    use_counting_random(0x10);
    reset_for_ice_restart(p);
    EXPECT_TRUE(p.rtp_socket_v4.get_destination().is_empty());
    EXPECT_TRUE(p.rtp_socket_v6.get_destination().is_empty());
    EXPECT_TRUE(p.srtp_receive_key.is_empty());
    EXPECT_TRUE(p.srtp_send_key.is_empty());
    EXPECT_TRUE(p.learned_source.is_empty());
    EXPECT_EQ(p.packets_sent + p.packets_received, 0);
    EXPECT_EQ(p.octets_sent, 0u);
    EXPECT_FALSE(p.dtls_reset || p.keep_alive_sent || p.audio_marker_done || p.event_marker_done);
    EXPECT_EQ(p.ssrc, str("\x10\x11\x12\x13", 4));
    EXPECT_GE(p.rtp_seq, 16384);
    EXPECT_LE(p.rtp_seq, 16384 + 32767);
    EXPECT_EQ(p.rtp_destination, ip_address(loopback4, 4000));
}

// The SDP offer and answer of a call port: tables of the peer's offers and
// answers (codecs, telephone-event, SDES lines, hold), the message that
// carries the port's own description, and the relay of non-audio media
// between two joined ports.
#include <gtest/gtest.h>

#include "core/codec.h"
#include "media/codec_table.h"
#include "media/security/srtp.h"
#include "core/ip_address.h"
#include "port_fixture.h"
#include "server/settings.h"
#include "sip/port_dialog.h"
#include "sip/port_offer.h"
#include "support/log_capture.h"
#include "system/settings_table.h"
#include "sip/port_sip_state.h"

namespace {

class port_offer_test : public port_test {
protected:
    void SetUp() override
    {
        port_test::SetUp();
        srv_store_setting(setting::search_audio, str("false"));
        srv_store_setting(setting::support_update, str("true"));
        srv_store_setting(setting::packet_size, str("20"));
    }
};

str S(const std::string& s) { return str(s.data(), int(s.size())); }

std::string key_b64(unsigned char first, int length)
{
    str key;
    for (int i = 0; i < length; i++)
        key.append_char(char(first + i));
    return to_std(base64_encode(key, 100));
}

std::vector<int> codec_order(const call_port& p) { return std::vector<int>(p.remote_codec_order.begin(), p.remote_codec_order.end()); }

}  // namespace

TEST_F(port_offer_test, offer_answer_state_tables)
{
    const uint32_t receipt[6] = {1, 1, 1, 2, 1, 1};
    for (uint32_t s = 0; s < 6; s++)
        EXPECT_EQ(offer_state_on_receipt(s), receipt[s]) << s;
    const uint32_t ringing[6] = {3, 4, 3, 3, 4, 5};
    const uint32_t answered[6] = {3, 5, 3, 3, 5, 5};
    for (uint32_t s = 0; s < 6; s++) {
        EXPECT_EQ(offer_state_on_send(s, 183), ringing[s]) << s;
        EXPECT_EQ(offer_state_on_send(s, 200), answered[s]) << s;
    }
    const char* types[6] = {"", "", "", "offer", "answer", "answer"};
    for (uint32_t s = 0; s < 6; s++)
        EXPECT_EQ(to_std(local_sdp_type(s)), types[s]);
}

TEST_F(port_offer_test, offers_map_payload_types_and_the_peer_order)
{
    struct row {
        const char* what;
        std::string formats;
        std::vector<std::string> lines;
        std::string dtmf_mode;
        std::vector<int> order;
        std::vector<std::pair<int, int>> map;  // payload type, codec
        bool inband;
    } rows[] = {
        {"PCMU and events", "0 101", {"a=rtpmap:101 telephone-event/8000"}, "", {codec_pcmu, codec_telephone_event},
         {{0, codec_pcmu}, {101, codec_telephone_event}}, false},
        {"PCMA before PCMU, no events", "8 0", {}, "", {codec_pcma, codec_pcmu}, {{8, codec_pcma}, {0, codec_pcmu}}, true},
        {"G.722 and Opus", "9 111", {"a=rtpmap:111 opus/48000/2", "a=RTPMAP:9 G722/8000"}, "",
         {codec_g722, get_codec_id(str("opus/48000"))}, {{9, codec_g722}, {111, get_codec_id(str("opus/48000"))}}, true},
        {"same codec on 96 and 97", "96 97", {"a=rtpmap:96 opus/48000/2", "a=rtpmap:97 opus/48000/2"}, "",
         {get_codec_id(str("opus/48000"))}, {{96, get_codec_id(str("opus/48000"))}}, true},
        {"static type wins over rtpmap", "0 98", {"a=rtpmap:98 PCMU/8000"}, "", {codec_pcmu}, {{0, codec_pcmu}}, true},
        {"dtmf mode true", "0 101", {"a=rtpmap:101 telephone-event/8000"}, "true",
         {codec_pcmu, codec_telephone_event}, {{0, codec_pcmu}, {101, codec_telephone_event}}, true},
        {"dtmf mode false", "0", {}, "false", {codec_pcmu}, {{0, codec_pcmu}}, false},
        {"bad rtpmap lines", "0 x 300", {"a=rtpmap:abc PCMA/8000", "a=rtpmap:300 PCMA/8000", "a=rtpmap:"}, "",
         {codec_pcmu}, {{0, codec_pcmu}}, true},
        {"blanks around the number and the name", "0 98", {"a=RtpMap:  98   PCMA/8000"}, "", {codec_pcmu, codec_pcma},
         {{0, codec_pcmu}, {98, codec_pcma}}, true},
        {"leading zero in the number", "0 96", {"a=rtpmap:096 PCMA/8000"}, "", {codec_pcmu, codec_pcma},
         {{0, codec_pcmu}, {96, codec_pcma}}, true},
        {"no blank after the number", "0 98", {"a=rtpmap:98\tPCMA/8000", "a=rtpmap:98"}, "", {codec_pcmu},
         {{0, codec_pcmu}}, true},
        {"other attributes named alike", "0 98", {"a=rtpmapx:98 PCMA/8000", "a=rtp:map 98 PCMA/8000", "a=rtpmap"}, "",
         {codec_pcmu}, {{0, codec_pcmu}}, true},
        {"four digits or a sign", "0 98", {"a=rtpmap:0098 PCMA/8000", "a=rtpmap:+98 PCMA/8000"}, "", {codec_pcmu},
         {{0, codec_pcmu}}, true},
        {"blanks and tabs around the value", "0 98", {"a=rtpmap:\t98 PCMA/8000 \t"}, "", {codec_pcmu, codec_pcma},
         {{0, codec_pcmu}, {98, codec_pcma}}, true},
        {"a name that is not short ASCII", "0 98 99",
         {"a=rtpmap:98 \xC3\x84rger/8000", "a=rtpmap:99 " + std::string(70, 'Q') + "/8000/2"}, "",
         {codec_pcmu, get_codec_id(str("\xC3\xA4rger/8000")), get_codec_id(S(std::string(70, 'q') + "/8000"))},
         {{0, codec_pcmu},
          {98, get_codec_id(str("\xC3\xA4rger/8000"))},
          {99, get_codec_id(S(std::string(70, 'q') + "/8000"))}},
         true},
    };
    for (const row& r : rows) {
        call_port& p = incoming_port(20, "");
        p.inband_dtmf_mode = S(r.dtmf_mode);
        ASSERT_TRUE(process_remote_sdp(p, S(sdp_text("192.0.2.10", 30000, "RTP/AVP", r.formats, r.lines)), false));
        EXPECT_EQ(p.offer_state, 1u) << r.what;
        EXPECT_EQ(codec_order(p), r.order) << r.what;
        EXPECT_EQ(p.remote_payloads.size(), r.map.size()) << r.what;
        for (const auto& [pt, codec] : r.map)
            EXPECT_EQ(p.remote_payloads.codec_of(pt), codec) << r.what << " " << pt;
        EXPECT_EQ(p.detect_inband_dtmf, r.inband) << r.what;
        EXPECT_EQ(p.remote_rtp_port, 30000) << r.what;
        EXPECT_EQ(p.sdp_destination.to_string(), str("192.0.2.10:30000")) << r.what;
        p.clear();
    }
}

TEST_F(port_offer_test, an_answer_chooses_the_first_codec_of_the_peer)
{
    call_port& p = outgoing_port(21);
    p.offer_state = 3;
    ASSERT_TRUE(process_remote_sdp(p, S(sdp_text("192.0.2.10", 30000, "RTP/AVP", "8 0", {})), false));
    EXPECT_EQ(p.offer_state, 2u);
    EXPECT_EQ(p.send_codec, codec_pcma);
    EXPECT_TRUE(log_has("Port 21: Choose codec PCMA/8000 in answer"));
}

TEST_F(port_offer_test, the_same_sdp_twice_is_ignored_in_states_1_and_2)
{
    call_port& p = incoming_port(22, "");
    const str offer = S(sdp_text("192.0.2.10", 30000, "RTP/AVP", "0", {}));
    ASSERT_TRUE(process_remote_sdp(p, offer, false));
    p.remote_payloads.clear();
    ASSERT_TRUE(process_remote_sdp(p, offer, false));
    EXPECT_TRUE(log_has("Port 22: Ignore double SDP"));
    EXPECT_TRUE(p.remote_payloads.empty());  // not taken again
    // A changed direction is no double.
    ASSERT_TRUE(process_remote_sdp(p, S(sdp_text("192.0.2.10", 30000, "RTP/AVP", "0", {"a=sendonly"})), false));
    EXPECT_EQ(p.remote_payloads.codec_of(0), codec_pcmu);
}

TEST_F(port_offer_test, ptime_values)
{
    struct row {
        const char* ptime;
        int length;
        const char* text;
        const char* log;
    } rows[] = {
        {"30", 30, "30", "Port 23: Set packet length to 30"},
        {"25", 20, "", "Port 23: Cannot process ptime 25"},
        {"0", 20, "", "Port 23: Cannot process ptime 0"},
        {"x", 20, "", "Port 23: Cannot process ptime x"},
    };
    for (const row& r : rows) {
        clear_log();
        call_port& p = incoming_port(23, "");
        ASSERT_TRUE(process_remote_sdp(
            p, S(sdp_text("192.0.2.10", 30000, "RTP/AVP", "0", {std::string("a=ptime:") + r.ptime})), false));
        EXPECT_EQ(p.ptime, r.length) << r.ptime;
        EXPECT_EQ(to_std(p.ptime_text), r.text) << r.ptime;
        EXPECT_TRUE(log_has(r.log)) << r.ptime;
        p.clear();
    }
}

TEST_F(port_offer_test, rtcp_destination_follows_the_rtcp_attribute)
{
    struct row {
        std::vector<std::string> lines;
        const char* rtcp;
    } rows[] = {
        {{"a=rtcp:40001 IN IP4 198.51.100.7"}, "198.51.100.7:40001"},
        {{"a=rtcp:40001 in ip4 198.51.100.7"}, "198.51.100.7:40001"},
        {{"a=rtcp:40001"}, "192.0.2.10:40001"},
        {{}, "192.0.2.10:30001"},
        {{"c=IN IP4 203.0.113.9"}, "203.0.113.9:30001"},
        {{"a=rtcp-xr:rcvr-rtt=all", "a=RTCP:40003"}, "192.0.2.10:40003"},
        {{"a=rtcpx:40005", "a=rtcp-xr:40007"}, "192.0.2.10:30001"},
    };
    for (const row& r : rows) {
        call_port& p = incoming_port(24, "");
        ASSERT_TRUE(process_remote_sdp(p, S(sdp_text("192.0.2.10", 30000, "RTP/AVP", "0", r.lines)), false));
        EXPECT_EQ(p.rtcp_destination.to_string(), str(r.rtcp));
        p.clear();
    }
}

TEST_F(port_offer_test, hold_by_address_marks_the_peer_sendonly_except_for_browsers)
{
    struct row {
        const char* address;
        bool webrtc;
        const char* direction;
    } rows[] = {
        {"0.0.0.0", false, "sendonly"},
        {"0.0.0.0", true, "sendrecv"},
        {"192.0.2.10", false, "sendrecv"},
    };
    for (const row& r : rows) {
        call_port& p = incoming_port(25, "");
        p.webrtc = r.webrtc;
        ASSERT_TRUE(process_remote_sdp(p, S(sdp_text(r.address, 30000, "RTP/AVP", "0", {"a=sendrecv"})), false));
        EXPECT_EQ(to_std(p.remote_sdp.audio_direction()), r.direction) << r.address << r.webrtc;
        p.clear();
    }
}

TEST_F(port_offer_test, connection_addresses_read_as_the_address_readers_do)
{
    // The media address of each c= text must be what the general readers
    // make of the trimmed text: the address bytes of a literal, nothing for
    // any other text (a host name is no address).
    const char* const addresses[] = {
        "192.0.2.10", "0.0.0.0",     "255.255.255.255", "\t192.0.2.7\t", "010.0.2.1",  "192.0.2.01",
        "1.2.3.4.5",  "1.2.3",       "1..2.3",          "192.0.2.256",   "1234.0.0.1", "192.0.2.-1",
        "::1",        "2001:db8::9", "[2001:db8::9]",   "::ffff:1.2.3.4", "example.com", "1.2.3.4a",
    };
    for (const char* a : addresses) {
        call_port& p = incoming_port(25, "");
        ASSERT_TRUE(process_remote_sdp(p, S(sdp_text(a, 30000, "RTP/AVP", "0", {})), false)) << a;
        const str t = str(a).trim(str(" \t"));
        const str expected = is_address_literal(t) ? parse_ip(t) : str();
        EXPECT_EQ(p.remote_media_address, expected) << a;
        p.clear();
    }
}

TEST_F(port_offer_test, sdes_lines_give_keys_only_over_tls)
{
    const std::string good = key_b64(1, 30);
    const std::string short_key = key_b64(1, 29);
    struct row {
        const char* what;
        std::string profile;
        std::vector<std::string> lines;
        bool tls;
        bool accepted;
        bool keyed;
        const char* suite;
        int tag_length;
        int tag;
    } rows[] = {
        {"80 over TLS", "RTP/SAVP", {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + good}, true, true, true,
         "AES_CM_128_HMAC_SHA1_80", 10, 1},
        {"32 after an unknown suite", "RTP/SAVP",
         {"a=crypto:1 F8_128_HMAC_SHA1_80 inline:" + good, "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:" + good + "|2^20|1:4"},
         true, true, true, "AES_CM_128_HMAC_SHA1_32", 4, 2},
        {"80 over UDP", "RTP/SAVP", {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + good}, false, false, false, "", 0, 0},
        {"SAVPF over UDP", "RTP/SAVPF", {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + good}, false, false, false, "",
         0, 0},
        {"plain offer with a key over UDP", "RTP/AVP", {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + good}, false,
         true, false, "", 0, 0},
        {"29-byte key refused", "RTP/SAVP", {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + short_key}, true, false,
         false, "", 0, 0},
        {"no crypto line", "RTP/SAVP", {}, true, false, false, "", 0, 0},
        {"plain offer over TLS", "RTP/AVP", {}, true, true, false, "", 0, 0},
    };
    for (const row& r : rows) {
        call_port& p = incoming_port(26, "");
        const str send_key = p.srtp_send_key;
        p.crypto_suite = str();
        const bool ok = process_remote_sdp(p, S(sdp_text("192.0.2.10", 30000, r.profile, "0", r.lines)), r.tls);
        EXPECT_EQ(ok, r.accepted) << r.what;
        if (!r.accepted) {
            // Refused before anything changed: the dialog answers 488.
            EXPECT_EQ(p.offer_state, 0u) << r.what;
            EXPECT_TRUE(p.remote_payloads.empty()) << r.what;
            EXPECT_TRUE(log_has(r.tls ? "Port 26: SRTP offer without a usable crypto line"
                                      : "Port 26: SRTP offer over an insecure transport"))
                << r.what;
        }
        if (r.keyed) {
            EXPECT_EQ(p.srtp_receive_key.length(), 30) << r.what;
            EXPECT_EQ(p.srtp_receive_key, p.applied_receive_key) << r.what;
            EXPECT_TRUE(p.srtp_in.enabled) << r.what;
            EXPECT_EQ(to_std(p.crypto_suite), r.suite) << r.what;
            EXPECT_EQ(p.srtp_in.tag_length, r.tag_length) << r.what;
            EXPECT_EQ(p.srtp_out.tag_length, r.tag_length) << r.what;
            EXPECT_EQ(p.crypto_tag, r.tag) << r.what;
            EXPECT_EQ(to_std(p.media_profile), "RTP/SAVP") << r.what;
            EXPECT_EQ(p.srtp_send_key, send_key) << r.what;
        } else if (r.accepted) {
            // A peer that gave no key gets plain RTP.
            EXPECT_TRUE(p.srtp_receive_key.is_empty()) << r.what;
            EXPECT_TRUE(p.srtp_send_key.is_empty()) << r.what;
        }
        if (std::string(r.what) == "32 after an unknown suite") {
            EXPECT_EQ(p.srtp_in.mki, 1u);
            EXPECT_EQ(p.srtp_in.mki_length, 4);
        }
        p.clear();
        clear_log();
    }
}

TEST_F(port_offer_test, search_audio_decides_between_taking_and_relaying_video)
{
    const std::string av = sdp_text("192.0.2.10", 30000, "RTP/AVP", "0", {}) +
                           "m=video 30002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
    for (const char* search : {"false", "true"}) {
        srv_store_setting(setting::search_audio, str(search));
        call_port& a = incoming_port(27, "");
        call_port& b = outgoing_port(28);
        a.rtp_dest.insert(28);
        b.rtp_dest.insert(27);
        ASSERT_TRUE(process_remote_sdp(a, S(av), false));
        const bool relayed = std::string(search) == "false";
        EXPECT_EQ(a.sdp_state, relayed ? 2u : 0u) << search;
        EXPECT_EQ(b.sdp_state, relayed ? 2u : 0u) << search;
        EXPECT_EQ(a.remote_payloads.codec_of(0), relayed ? -1 : codec_pcmu) << search;
        a.rtp_dest.clear();
        b.rtp_dest.clear();
        a.clear();
        b.clear();
    }
}

TEST_F(port_offer_test, a_relayed_video_offer_opens_transparent_pairs_and_reaches_the_peer)
{
    const std::string av = sdp_text("192.0.2.10", 30000, "RTP/AVP", "0", {}) +
                           "m=video 30002 RTP/AVP 96\r\nc=IN IP4 192.0.2.11\r\na=rtcp:30005\r\na=rtpmap:96 H264/90000\r\n"
                           "a=sendonly\r\n";
    call_port& a = outgoing_port(29);  // re-INVITE from a's peer
    call_port& b = incoming_port(30, "");  // b still answers its INVITE
    a.rtp_dest.insert(30);
    b.rtp_dest.insert(29);
    a.state_code = 200;
    b.state_code = 200;
    b.state_reason = str("OK");
    ASSERT_TRUE(process_remote_sdp(a, S(av), false));
    EXPECT_EQ(a.sdp_state, 2u);
    ASSERT_EQ(a.passthrough_streams.count(0), 1u);
    ASSERT_EQ(a.passthrough_streams.count(1), 1u);
    const passthrough_stream& video = a.passthrough_streams[1];
    EXPECT_TRUE(video.rtp_socket.is_open());
    EXPECT_EQ(video.rtcp_socket.get_local_port(), video.rtp_socket.get_local_port() + 1);
    EXPECT_EQ(video.rtp_peer.to_string(), str("192.0.2.11:30002"));
    EXPECT_EQ(video.rtcp_peer.to_string(), str("192.0.2.11:30005"));
    EXPECT_TRUE(b.passthrough_streams[1].rtp_socket.is_open());
    EXPECT_TRUE(log_has("Port 29: Setting RTP destination to 192.0.2.11:30002 for passthrough"));

    // b answers its INVITE with the relayed description, its own addresses
    // in place of a's peer's.
    const std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 200);
    const sdp_record relayed = first_sdp(sent[0]);
    ASSERT_EQ(relayed.media.size(), 2u);
    // The sending side fills in b's own address and ports.
    EXPECT_EQ(to_std(relayed.media[0].port), "{x-pre-lport}");
    EXPECT_EQ(relayed.media[1].port, str(b.passthrough_streams[1].rtp_socket.get_local_port(), 1));
    EXPECT_EQ(to_std(relayed.media[1].attribute(str("rtpmap"))), "96 H264/90000");
    EXPECT_EQ(to_std(relayed.media[1].direction), "a=sendonly");  // a relayed hold stays a hold
    EXPECT_EQ(to_std(relayed.origin_user), "-");
    EXPECT_EQ(relayed.session_id, b.local_sdp.session_id);
    EXPECT_EQ(relayed.session_version, b.local_sdp.session_version);
    EXPECT_EQ(to_std(relayed.connection_address), "{x-pre-adrs}");
    for (const str& line : relayed.media[1].lines)
        EXPECT_NE(to_std(line), "c=IN IP4 192.0.2.11");
    a.rtp_dest.clear();
    b.rtp_dest.clear();
}

TEST_F(port_offer_test, relay_placeholders_replace_the_other_legs_addresses)
{
    call_port& p = outgoing_port(31);
    sdp_record sdp(S(sdp_text("192.0.2.10", 30000, "RTP/AVP", "0", {"a=rtcp:30001 IN IP4 192.0.2.10", "c=IN IP4 192.0.2.10"}) +
                     "m=video 30002 RTP/AVP 96\r\nc=IN IP4 192.0.2.11\r\na=rtcp:30003\r\na=rtpmap:96 H264/90000\r\n"));
    sdp_record without = sdp;
    set_relay_placeholders(p, without);
    EXPECT_EQ(to_std(without.origin_address), "{x-pre-adrs}");
    EXPECT_EQ(to_std(without.connection_address), "{x-pre-adrs}");
    EXPECT_EQ(to_std(without.media[0].port), "{x-pre-lport}");
    EXPECT_EQ(without.media[0].lines,
              (std::vector<str>{str("a=rtcp:{x-pre-cport}"), str("c=IN {x-pre-ipv} {x-pre-adrs}")}));
    EXPECT_EQ(to_std(without.media[1].port), "0");
    EXPECT_EQ(without.media[1].lines, (std::vector<str>{str("c=IN {x-pre-ipv} {x-pre-adrs}"), str("a=rtcp:0"),
                                                        str("a=rtpmap:96 H264/90000")}));

    passthrough_stream& pair = p.passthrough_streams[1];
    open_transparent_ports(p, 31, ipv4_any, pair.rtp_socket, pair.rtcp_socket);
    ASSERT_TRUE(pair.rtp_socket.is_open());
    EXPECT_TRUE(log_has("Port 31: Open transparent ports " + std::to_string(pair.rtp_socket.get_local_port()) + " and " +
                        std::to_string(pair.rtcp_socket.get_local_port())));
    EXPECT_EQ(pair.rtp_socket.get_local_port() % 2, 0);
    set_relay_placeholders(p, sdp);
    EXPECT_EQ(sdp.media[1].port, str(pair.rtp_socket.get_local_port(), 1));
    EXPECT_EQ(sdp.media[1].lines[1], str("a=rtcp:") + str(pair.rtcp_socket.get_local_port(), 1));
    // An open pair is left as it is.
    const int before = pair.rtp_socket.get_local_port();
    open_transparent_ports(p, 31, ipv4_any, pair.rtp_socket, pair.rtcp_socket);
    EXPECT_EQ(pair.rtp_socket.get_local_port(), before);
}

TEST_F(port_offer_test, parse_media_addresses_reads_c_and_rtcp_lines)
{
    str address("192.0.2.1"), rtcp;
    int rtcp_port = 0;
    parse_media_addresses(address, rtcp, rtcp_port, {str("c=IN IP6 2001:db8::1"), str("a=rtcp:5001")});
    EXPECT_EQ(to_std(address), "2001:db8::1");
    EXPECT_EQ(rtcp_port, 5001);
    EXPECT_TRUE(rtcp.is_empty());
    parse_media_addresses(address, rtcp, rtcp_port, {str("a=rtcp:5003 IN IP4 198.51.100.1")});
    EXPECT_EQ(rtcp_port, 5003);
    EXPECT_EQ(to_std(rtcp), "198.51.100.1");
}

TEST_F(port_offer_test, a_new_description_goes_by_update_or_reinvite)
{
    struct row {
        bool peer_update;
        const char* support_update;
        int state_code;
        const char* method;
    } rows[] = {
        {true, "true", 200, "UPDATE"}, {true, "false", 200, "INVITE"}, {false, "true", 200, "INVITE"},
        {true, "true", 180, "UPDATE"}, {false, "true", 180, ""},
    };
    for (const row& r : rows) {
        call_port& p = outgoing_port(32);
        srv_store_setting(setting::support_update, str(r.support_update));
        p.update_supported = r.peer_update;
        p.state_code = r.state_code;
        p.force_srtp = true;
        const sip_message built = build_offer_request(p, p.local_sdp);
        EXPECT_EQ(to_std(built.method), r.method) << r.peer_update << r.support_update << r.state_code;
        if (*r.method) {
            EXPECT_TRUE(built.secure_only);
            const sip_message m = wire_copy(built);
            EXPECT_EQ(header_names(m), (std::vector<std::string>{"Supported", "Allow", "Allow-Events", "Accept", "User-Agent"}));
            EXPECT_EQ(first_sdp(m).media.size(), 1u);
            EXPECT_EQ(p.invite_done, std::string(r.method) == "INVITE");
        }
        p.clear();
    }
}

TEST_F(port_offer_test, the_step_answers_the_invite_by_state)
{
    const std::string offer = sdp_text("192.0.2.10", 30000, "RTP/AVP", "8 0", {});
    {
        // Ringing while the control half asks for a plain 180.
        call_port& p = incoming_port(33, offer);
        ASSERT_TRUE(process_remote_sdp(p, S(offer), false));
        p.state_code = 180;
        p.plain_ringing = true;
        send_provisional(p);
        std::vector<sip_message> sent = take_sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].status, 180);
        EXPECT_TRUE(sent[0].bodies.empty());
        EXPECT_EQ(p.offer_state, 1u);
        p.clear();
    }
    {
        // 183 with the answer, then 200 repeats it.
        call_port& p = incoming_port(34, offer);
        p.codec_preference = {codec_pcma, codec_pcmu};
        ASSERT_TRUE(process_remote_sdp(p, S(offer), false));
        p.state_code = 183;
        p.state_reason = str("Session Progress");
        send_provisional(p);
        EXPECT_EQ(p.offer_state, 4u);
        EXPECT_EQ(p.send_codec, codec_pcma);  // the first of our own answer, in our order
        p.state_code = 200;
        p.state_reason = str("OK");
        offer_answer_step(p);
        EXPECT_EQ(p.offer_state, 5u);
        std::vector<sip_message> sent = take_sent();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].status, 183);
        EXPECT_EQ(sent[1].status, 200);
        EXPECT_EQ(first_sdp(sent[0]).print(false), first_sdp(sent[1]).print(false));
        p.clear();
    }
    {
        call_port& p = incoming_port(35, offer);
        p.state_code = 486;
        offer_answer_step(p);
        EXPECT_TRUE(log_has("Update: Don't update codecs because call is in state 486"));
        p.state_code = 100;
        offer_answer_step(p);
        EXPECT_TRUE(take_sent().empty());
        p.clear();
    }
}

TEST_F(port_offer_test, choose_offered_codec_uses_the_own_first_format)
{
    call_port& p = outgoing_port(36);
    p.local_sdp = sdp_record(S(sdp_text("192.0.2.200", 40000, "RTP/AVP", "9 101",
                                        {"a=rtpmap:9 G722/8000", "a=rtpmap:101 telephone-event/8000"})));
    choose_offered_codec(p);
    EXPECT_EQ(p.send_codec, codec_g722);
    EXPECT_TRUE(log_has("Port 36: Choose codec G722/8000"));
    EXPECT_EQ(p.remote_payloads.codec_of(101), codec_telephone_event);
    EXPECT_EQ(p.remote_payloads.codec_of(9), codec_g722);
}

TEST_F(port_offer_test, answers_follow_the_offer)
{
    struct row {
        const char* what;
        std::string address;
        std::string formats;
        std::vector<std::string> lines;
        std::vector<int> preference;
        std::vector<std::string> answer_formats;
        const char* direction;
    } rows[] = {
        {"PCMU with events", "192.0.2.10", "0 101",
         {"a=rtpmap:101 telephone-event/8000", "a=sendrecv"}, {codec_pcmu, codec_pcma, codec_telephone_event},
         {"0", "101"}, "a=sendrecv"},
        {"PCMA preferred", "192.0.2.10", "0 8", {}, {codec_pcma, codec_pcmu}, {"8", "0"}, "a=sendrecv"},
        {"G.722 only", "192.0.2.10", "9 0", {"a=rtpmap:9 G722/8000"}, {codec_g722}, {"9"}, "a=sendrecv"},
        {"Opus on the peer's type", "192.0.2.10", "109 0", {"a=rtpmap:109 opus/48000/2"},
         {get_codec_id(str("opus/48000")), codec_pcmu}, {"109", "0"}, "a=sendrecv"},
        {"held by sendonly", "192.0.2.10", "0", {"a=sendonly"}, {codec_pcmu}, {"0"}, "a=recvonly"},
        {"held by address", "0.0.0.0", "0", {}, {codec_pcmu}, {"0"}, "a=recvonly"},
        {"inactive", "192.0.2.10", "0", {"a=inactive"}, {codec_pcmu}, {"0"}, "a=inactive"},
        {"receive only", "192.0.2.10", "0", {"a=recvonly"}, {codec_pcmu}, {"0"}, "a=sendonly"},
    };
    for (const row& r : rows) {
        const std::string offer = sdp_text(r.address, 30000, "RTP/AVP", r.formats, r.lines);
        call_port& p = incoming_port(37, offer);
        p.codec_preference = std::vector<int32_t>(r.preference.begin(), r.preference.end());
        ASSERT_TRUE(process_remote_sdp(p, S(offer), false)) << r.what;
        p.state_code = 200;
        p.state_reason = str("OK");
        connect_port(p);
        const std::vector<sip_message> sent = take_sent();
        ASSERT_EQ(sent.size(), 1u) << r.what;
        const sdp_record answer = first_sdp(sent[0]);
        ASSERT_EQ(answer.media.size(), 1u) << r.what;
        std::vector<std::string> formats;
        for (const str& f : answer.media[0].formats)
            formats.push_back(to_std(f));
        EXPECT_EQ(formats, r.answer_formats) << r.what;
        EXPECT_EQ(to_std(answer.media[0].direction), r.direction) << r.what;
        EXPECT_EQ(to_std(answer.media[0].protocol), "RTP/AVP") << r.what;
        p.clear();
    }
}

TEST_F(port_offer_test, an_sdes_offer_over_tls_is_answered_with_our_key_on_that_hop_only)
{
    // A key in a plain RTP/AVP offer (best-effort SRTP) is taken over TLS
    // only; over UDP the answer is plain, which such an offer allows.
    for (const char* connection : {"tls:3", "udp:0"}) {
        const bool tls = std::string(connection) == "tls:3";
        const std::string offer = sdp_text("192.0.2.10", 30000, tls ? "RTP/SAVP" : "RTP/AVP", "0",
                                           {"a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:" + key_b64(1, 30)});
        call_port& p = incoming_port(38, offer);
        sip_state(p).last_invite_received.made().connection = str(connection);
        sip_state(p).last_invite_received.made().transport = sip_transport(tls ? 3 : 1);
        ASSERT_TRUE(process_remote_sdp(p, S(offer), tls));
        p.state_code = 200;
        p.state_reason = str("OK");
        connect_port(p);
        std::vector<posted_packet> posted;
        for (const posted_packet& e : take_posted())
            if (e.tag == 58)
                posted.push_back(e);
        ASSERT_EQ(posted.size(), 1u) << connection;
        const std::string text = to_std(posted[0].text);
        if (tls) {
            EXPECT_NE(text.find("m=audio {x-pre-lport} RTP/SAVP 0"), std::string::npos) << text;
            EXPECT_NE(text.find("a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:" + to_std(base64_encode(p.srtp_send_key, 100))),
                      std::string::npos)
                << text;
        } else {
            // Keys offered over UDP are not taken; the answer is plain.
            EXPECT_NE(text.find("m=audio {x-pre-lport} RTP/AVP 0"), std::string::npos) << text;
            EXPECT_EQ(text.find("a=crypto"), std::string::npos) << text;
        }
        p.clear();
    }
}

TEST_F(port_offer_test, a_description_with_too_many_media_relays_only_the_first_sixteen)
{
    std::string many = sdp_text("192.0.2.10", 30000, "RTP/AVP", "0", {});
    for (int i = 0; i < 24; i++)
        many += "m=video " + std::to_string(31000 + 2 * i) + " RTP/AVP 96\r\n";
    call_port& a = outgoing_port(45);
    call_port& b = outgoing_port(46);
    a.rtp_dest.insert(46);
    b.rtp_dest.insert(45);
    ASSERT_TRUE(process_remote_sdp(a, S(many), false));
    EXPECT_EQ(a.passthrough_streams.size(), 16u);
    EXPECT_EQ(b.passthrough_streams.size(), 16u);
    EXPECT_TRUE(log_has("Port 45: Relaying only the first 16 of 25 media"));
    a.rtp_dest.clear();
    b.rtp_dest.clear();
}

TEST_F(port_offer_test, a_t38_offer_is_relayed_on_a_joined_port_and_its_own_audio_stops)
{
    const std::string t38 = "v=0\r\no=peer 1 2 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
                            "m=image 30010 udptl t38\r\na=T38FaxVersion:0\r\n";
    call_port& a = outgoing_port(47);
    call_port& b = outgoing_port(48);
    a.rtp_dest.insert(48);
    b.rtp_dest.insert(47);
    a.invite_done = true;
    a.rtp_destination = ipv4("192.0.2.10", 30000);
    a.rtcp_destination = ipv4("192.0.2.10", 30001);
    b.rtp_destination = ipv4("192.0.2.20", 32000);
    ASSERT_TRUE(process_remote_sdp(a, S(t38), false));
    EXPECT_EQ(a.sdp_state, 2u);
    EXPECT_TRUE(a.rtp_destination.is_empty());
    EXPECT_TRUE(a.rtcp_destination.is_empty());
    EXPECT_TRUE(b.rtp_destination.is_empty());
    EXPECT_EQ(a.passthrough_streams[0].rtp_peer.to_string(), str("192.0.2.10:30010"));
    EXPECT_TRUE(b.passthrough_streams[0].rtp_socket.is_open());
    a.rtp_dest.clear();
    b.rtp_dest.clear();

    // Without peers, after its own INVITE, the port's fax part gets it
    // (which takes nothing yet): nothing is relayed or taken as audio.
    call_port& c = outgoing_port(49);
    c.invite_done = true;
    ASSERT_TRUE(process_remote_sdp(c, S(t38), false));
    EXPECT_EQ(c.sdp_state, 0u);
    EXPECT_TRUE(c.passthrough_streams.empty());
    EXPECT_TRUE(c.remote_sdp.media.empty());
}

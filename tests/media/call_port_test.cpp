#include <gtest/gtest.h>

#include <memory>

#include "call_port_fixture.h"
#include "media/call_port.h"
#include "media/rtp_send.h"
#include "server/settings.h"
#include "system/bridge/srv_catalogue.h"
#include "system/settings_table.h"

namespace {

call_port& port_at(int index)
{
    return *get_call_port(index);
}

// A port taken by index and set up, as the dialog-state command does.
call_port& set_up(int index, const char* call_id)
{
    call_port& p = port_at(index);
    p.index = index;
    setup_call_port(p, str(call_id));
    return p;
}

}  // namespace

TEST_F(call_port_test, every_port_starts_free_and_unbound)
{
    for (int i = 0; i < call_port_count; i++) {
        ASSERT_TRUE(port_at(i).is_free()) << i;
        ASSERT_EQ(port_at(i).rtp_port, 0u) << i;
    }
    EXPECT_EQ(get_call_port(-1), nullptr);
    EXPECT_EQ(get_call_port(1024), nullptr);
}

TEST_F(call_port_test, construction_gives_the_new_values)
{
    auto p = std::make_unique<call_port>();
    EXPECT_EQ(p->index, -1);
    EXPECT_TRUE(p->send_v4);
    EXPECT_TRUE(p->send_v6);
    EXPECT_FALSE(p->multicast_dest);
    EXPECT_EQ(p->digest_nc, 1);
    EXPECT_TRUE(p->dtls_reset);
    EXPECT_TRUE(p->hangup_allowed);
    EXPECT_EQ(p->receive_seq, 32768);
    EXPECT_EQ(p->receive_codec, -1);
    EXPECT_EQ(p->codec_limit, 256u);
    EXPECT_EQ(p->generated_event, -1);
    EXPECT_TRUE(p->report_dtmf);
    EXPECT_EQ(p->event_payload_type, -1);
    EXPECT_EQ(p->peer_port, -1);
    EXPECT_TRUE(p->symmetric_rtp);
    EXPECT_EQ(p->send_codec, -1);
    EXPECT_EQ(p->crypto_tag, 1);
    EXPECT_TRUE(p->xr_loss_rle && p->xr_dup_rle && p->xr_rcpt_times && p->xr_rcvr_rtt && p->xr_stat_summary &&
                p->xr_voip_metrics && p->offer_rtcp_xr);
    EXPECT_EQ(p->setup_delay, -1);
    EXPECT_EQ(p->disconnect_delay, -1);
    EXPECT_EQ(p->access_fail_count, -1);
    EXPECT_EQ(p->event_code, -1);
    EXPECT_EQ(p->tone_detector.max_changes, 5);
    EXPECT_EQ(p->tone_detector.threshold, 50);
    for (const relay_slot& slot : p->relay) {
        EXPECT_TRUE(slot.idle);
        EXPECT_EQ(slot.source, -1);
        EXPECT_EQ(slot.kind, -1);
    }
    EXPECT_FALSE(p->rtp_socket_v4.is_open());
    EXPECT_FALSE(p->ring_timer.is_armed());
}

TEST_F(call_port_test, setup_reads_the_settings)
{
    struct setting_case {
        int setting;
        const char* value;
    };
    struct row {
        const char* name;
        std::vector<setting_case> settings;
        void (*check)(const call_port&);
    };
    const row rows[] = {
        {"empty range settings leave 0", {{setting::port_begin, ""}, {setting::port_end, ""}},
         [](const call_port& p) {
             EXPECT_EQ(p.rtp_port_begin, 0u);
             EXPECT_EQ(p.rtp_port_end, 0u);
         }},
        {"range from the settings", {{setting::port_begin, "50000"}, {setting::port_end, "51000"}},
         [](const call_port& p) {
             EXPECT_EQ(p.rtp_port_begin, 50000u);
             EXPECT_EQ(p.rtp_port_end, 51000u);
         }},
        {"media time-out below 10 is raised", {{setting::timeout_connected, "5"}},
         [](const call_port& p) { EXPECT_EQ(p.rtp_timeout, 10); }},
        {"media time-out 300", {{setting::timeout_connected, "300"}},
         [](const call_port& p) { EXPECT_EQ(p.rtp_timeout, 300); }},
        {"media time-out not a number", {{setting::timeout_connected, "soon"}},
         [](const call_port& p) { EXPECT_EQ(p.rtp_timeout, 10); }},
        {"symmetric RTP in capitals", {{setting::symmetrical_rtp, "TRUE"}},
         [](const call_port& p) { EXPECT_TRUE(p.symmetric_rtp); }},
        {"symmetric RTP off", {{setting::symmetrical_rtp, "false"}},
         [](const call_port& p) { EXPECT_FALSE(p.symmetric_rtp); }},
        {"VoIP metrics in capitals stay off", {{setting::rtcp_voip_metrics, "TRUE"}, {setting::rtcp_loss_rle, "true"}},
         [](const call_port& p) {
             EXPECT_FALSE(p.xr_voip_metrics);
             EXPECT_TRUE(p.xr_loss_rle);
         }},
        {"tag length 80", {{setting::sdp_taglen, "80"}},
         [](const call_port& p) { EXPECT_EQ(text_of(p.crypto_suite), "AES_CM_128_HMAC_SHA1_80"); }},
        {"tag length 32", {{setting::sdp_taglen, "32"}},
         [](const call_port& p) { EXPECT_EQ(text_of(p.crypto_suite), "AES_CM_128_HMAC_SHA1_32"); }},
        {"tag length empty", {{setting::sdp_taglen, ""}},
         [](const call_port& p) { EXPECT_EQ(text_of(p.crypto_suite), "AES_CM_128_HMAC_SHA1_32"); }},
        {"tag length 80 after a blank", {{setting::sdp_taglen, " 80"}},
         [](const call_port& p) { EXPECT_EQ(text_of(p.crypto_suite), "AES_CM_128_HMAC_SHA1_32"); }},
        {"secure profile", {{setting::sdp_savp, "true"}},
         [](const call_port& p) {
             EXPECT_EQ(text_of(p.media_profile), "RTP/SAVP");
             EXPECT_EQ(text_of(p.local_sdp.media.at(0).protocol), "RTP/SAVP");
         }},
        {"secure profile needs exactly true", {{setting::sdp_savp, "True"}},
         [](const call_port& p) { EXPECT_EQ(text_of(p.media_profile), "RTP/AVP"); }},
        {"ring time-out", {{setting::max_ring_duration, "60"}},
         [](const call_port& p) { EXPECT_EQ(p.invite_time_limit, 92); }},
        {"packet size, TOS and keep-alive",
         {{setting::packet_size, "30"}, {setting::tos_rtp, "cs3"}, {setting::keep_alive_threshold, "700"}},
         [](const call_port& p) {
             EXPECT_EQ(p.ptime, 30);
             EXPECT_EQ(text_of(p.tos), "cs3");
             EXPECT_EQ(p.keep_alive_threshold, 700);
         }},
        {"tone detector configured", {{setting::tone_repeat, "7"}, {setting::tone_thres, "40"}},
         [](const call_port& p) {
             EXPECT_EQ(p.tone_detector.max_changes, 7);
             EXPECT_EQ(p.tone_detector.threshold, 40);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (int i = 0; i < registry_setting_count; i++)
            srv_store_setting(i, str(setting_slot(i).default_value));
        for (const setting_case& s : r.settings)
            srv_store_setting(s.setting, str(s.value));
        r.check(set_up(3, "setup@h"));
    }
}

TEST_F(call_port_test, setup_draws_keys_and_writes_the_skeleton)
{
    call_port& p = port_at(4);
    p.index = 4;
    p.packets_sent = 99;
    p.send_codec = 7;
    p.proxy_mode = true;
    p.proxy_sdp = str("v=0");
    setup_call_port(p, str("skeleton@h"));
    EXPECT_EQ(text_of(p.call_id), "skeleton@h");
    EXPECT_EQ(p.packets_sent, 0);
    EXPECT_EQ(p.send_codec, -1);
    EXPECT_FALSE(p.proxy_mode);
    EXPECT_TRUE(p.proxy_sdp.is_empty());
    EXPECT_GE(p.rtp_seq, 16384);
    EXPECT_LE(p.rtp_seq, 49151);
    EXPECT_EQ(p.ssrc.length(), 4);
    EXPECT_EQ(p.srtp_send_key.length(), 30);
    EXPECT_TRUE(p.applied_send_key == p.srtp_send_key);
    EXPECT_TRUE(p.applied_ssrc == p.ssrc);
    // The send context is keyed with them at its first use only.
    EXPECT_FALSE(p.srtp_out.enabled);
    key_send_context(p);
    EXPECT_TRUE(p.srtp_out.enabled);
    EXPECT_TRUE(p.srtp_out.ssrc == p.ssrc);
    EXPECT_FALSE(p.setup_time.is_zero());
    EXPECT_EQ(p.codec_preference, std::vector<int32_t>(codec_preference_list.begin(), codec_preference_list.end()));

    EXPECT_FALSE(p.local_sdp.session_id.is_empty());
    EXPECT_TRUE(p.local_sdp.session_id.is_integer());
    EXPECT_TRUE(p.local_sdp.session_version == p.local_sdp.session_id);
    EXPECT_EQ(text_of(p.local_sdp.origin_address), "{x-pre-adrs}");
    EXPECT_EQ(text_of(p.local_sdp.connection_address), "{x-pre-adrs}");
    ASSERT_EQ(p.local_sdp.media.size(), 1u);
    const sdp_media& audio = p.local_sdp.media[0];
    EXPECT_EQ(text_of(audio.media_type), "audio");
    EXPECT_EQ(text_of(audio.port), "{x-pre-lport}");
    EXPECT_EQ(text_of(audio.direction), "a=sendrecv");
    EXPECT_TRUE(audio.formats.empty());
    EXPECT_TRUE(audio.lines.empty());
    // The key itself never reaches the log, only its fingerprint.
    const std::string expected =
        "Port 4: SRTP tx keys: " + text_of(p.crypto_suite) + " " + text_of(srtp_key_fingerprint(p.srtp_send_key)) + " ";
    EXPECT_TRUE(log_has(expected, true));
}

TEST_F(call_port_test, second_setup_keeps_no_link_and_draws_anew)
{
    use_counting_random(1);
    call_port& p = set_up(5, "again@h");
    const str ssrc = p.ssrc;
    const str key = p.srtp_send_key;
    const int32_t seq = p.rtp_seq;
    const str session = p.local_sdp.session_id;
    p.rtp_dest.insert(6);
    p.listeners.insert(7);
    p.relay[1].source = 8;
    p.relay[1].kind = 0;
    port_at(6).relay[0].source = 5;  // the far side is not touched
    port_at(6).relay[0].kind = 0;

    setup_call_port(p, str("again@h"));
    EXPECT_TRUE(p.rtp_dest.empty());
    EXPECT_TRUE(p.listeners.empty());
    EXPECT_EQ(p.relay[1].source, -1);
    EXPECT_EQ(port_at(6).relay[0].source, 5);
    EXPECT_FALSE(p.ssrc == ssrc);
    EXPECT_FALSE(p.srtp_send_key == key);
    EXPECT_NE(p.rtp_seq, seq);
    EXPECT_FALSE(p.local_sdp.session_id == session);
    EXPECT_TRUE(log_has("Dangling connection for call again@h, cleaning up"));
    EXPECT_TRUE(log_has("Still other ports listening into call call again@h, cleaning up"));
    EXPECT_TRUE(log_has("Still other ports sending into call call again@h, cleaning up"));
    port_at(6).relay[0].reset();
}

TEST_F(call_port_test, clear_undoes_the_links_both_ways)
{
    call_port& a = set_up(10, "a@h");
    call_port& b = set_up(11, "b@h");
    call_port& c = set_up(12, "c@h");
    call_port& l = set_up(13, "l@h");
    // a feeds b; c feeds a; l listens to a.
    a.rtp_dest.insert(11);
    ASSERT_NE(take_relay_slot(b, 10, 0), nullptr);
    c.rtp_dest.insert(10);
    ASSERT_NE(take_relay_slot(a, 12, 0), nullptr);
    a.listeners.insert(13);
    ASSERT_NE(take_relay_slot(l, 10, 1), nullptr);
    ASSERT_TRUE(a.rtp_socket_v4.open(0, str("\x7f\x00\x00\x01", 4), false));
    a.rtp_port = 40000;
    a.recorders[str("r")] = port_recording();
    a.rtp_timer.callback(sip_timer_queue, int64_t(60) * 1000000000, callback_argument());

    a.clear();
    EXPECT_TRUE(a.is_free());
    EXPECT_TRUE(a.call_id.is_empty());
    EXPECT_EQ(a.rtp_port, 0u);
    EXPECT_FALSE(a.rtp_socket_v4.is_open());
    EXPECT_TRUE(a.recorders.empty());
    EXPECT_FALSE(a.rtp_timer.is_armed());
    EXPECT_TRUE(a.media_profile.is_empty());
    EXPECT_EQ(b.relay[0].source, -1);
    EXPECT_EQ(l.relay[0].source, -1);
    EXPECT_EQ(c.rtp_dest.count(10), 0u);
    EXPECT_EQ(a.relay[0].source, -1);
    EXPECT_TRUE(a.rtp_dest.empty());
    EXPECT_TRUE(a.listeners.empty());
    EXPECT_TRUE(log_has("Port 10: Clearing port with SIP Call-ID a@h"));

    const std::vector<str> events = take_events();
    ASSERT_EQ(events.size(), 1u);
    int tag = 0;
    str value;
    ASSERT_TRUE(decode_event(events[0], tag, value));
    EXPECT_EQ(tag, evt_webrtc_dtls);
    EXPECT_EQ(text_of(tlv_element(value, 19)), "a@h");
    EXPECT_EQ(text_of(tlv_element(value, 74)), "dtlsclean");
}

TEST_F(call_port_test, setup_and_clear_empty_the_jitter_buffer)
{
    call_port& p = set_up(14, "j@h");
    str audio;
    bool gap = false;
    p.jitter.run_through_jitter_buffer(p.decode_codec, p.event_payload_type, 100, 0, str(std::string(160, '\xff').data(), 160),
                                       0, true, audio, gap);
    ASSERT_EQ(p.jitter.jitter_count, 1u);
    p.jitter.played_count = 2;
    p.clear();
    EXPECT_EQ(p.jitter.jitter_count, 0u);
    EXPECT_EQ(p.jitter.played_count, 0);

    call_port& q = set_up(15, "k@h");
    q.jitter.run_through_jitter_buffer(q.decode_codec, q.event_payload_type, 7, 0, str(std::string(160, '\xff').data(), 160),
                                       0, true, audio, gap);
    ASSERT_EQ(q.jitter.jitter_count, 1u);
    setup_call_port(q, str("k2@h"));
    EXPECT_EQ(q.jitter.jitter_count, 0u);
    EXPECT_EQ(q.jitter.played_count, 0);
    q.clear();
}

TEST_F(call_port_test, clear_of_a_free_port_does_nothing)
{
    call_port& p = port_at(20);
    p.call_id = str("left@h");
    p.clear();
    EXPECT_EQ(text_of(p.call_id), "left@h");
    EXPECT_TRUE(take_events().empty());
    EXPECT_FALSE(log_has("Port 20: Clearing port with SIP Call-ID left@h"));
    p.call_id = str();
}

TEST_F(call_port_test, small_setters)
{
    call_port& p = set_up(30, "set@h");
    p.set_peer_port(5);
    EXPECT_EQ(p.peer_port, 5);
    for (int bad : {1024, -1, 5000}) {
        p.set_peer_port(bad);
        EXPECT_EQ(p.peer_port, 5) << bad;
    }

    srv_store_setting(setting::sdp_savp, str("false"));
    setup_call_port(p, str("set@h"));
    EXPECT_EQ(text_of(p.media_profile), "RTP/AVP");
    p.set_force_srtp(true);
    EXPECT_TRUE(p.force_srtp);
    EXPECT_EQ(text_of(p.media_profile), "RTP/SAVP");
    p.set_force_srtp(false);
    EXPECT_FALSE(p.force_srtp);
    EXPECT_EQ(text_of(p.media_profile), "RTP/SAVP");

    p.set_max_call_duration(0);
    EXPECT_TRUE(p.duration_reason.is_empty());
    p.set_max_call_duration(3600);
    EXPECT_EQ(text_of(p.duration_reason), "Maximum call duration");

    EXPECT_FALSE(p.is_capturing());
    p.capture_level = 2;
    EXPECT_TRUE(p.is_capturing());
}

TEST_F(call_port_test, send_codec_is_reported_by_name)
{
    init_codec_table();
    call_port& p = set_up(31, "codec@h");
    take_events();
    p.set_send_codec(codec_pcma);
    EXPECT_EQ(p.send_codec, codec_pcma);
    const std::vector<str> events = take_events();
    ASSERT_EQ(events.size(), 1u);
    int tag = 0;
    str value;
    ASSERT_TRUE(decode_event(events[0], tag, value));
    EXPECT_EQ(tag, evt_codec);
    EXPECT_EQ(text_of(tlv_element(value, 19)), "31");
    EXPECT_EQ(text_of(tlv_element(value, 27)), text_of(get_codec_name(codec_pcma)));
    EXPECT_FALSE(tlv_element(value, 27).is_empty());
}

TEST_F(call_port_test, relay_slots)
{
    call_port& p = set_up(40, "relay@h");
    relay_slot* first = take_relay_slot(p, 1, 0);
    ASSERT_EQ(first, &p.relay[0]);
    relay_slot* second = take_relay_slot(p, 2, 1);
    ASSERT_EQ(second, &p.relay[1]);
    p.relay[1].read = 5;
    EXPECT_EQ(take_relay_slot(p, 3, 0), nullptr);
    EXPECT_EQ(p.relay[1].source, 2);
    EXPECT_EQ(p.relay[1].read, 5);

    EXPECT_FALSE(release_relay_slot(p, 2, 0));  // kind differs
    EXPECT_TRUE(release_relay_slot(p, 1, 0));
    EXPECT_EQ(p.relay[0].source, -1);
    EXPECT_EQ(p.relay[0].kind, -1);
    EXPECT_EQ(take_relay_slot(p, 3, 0), &p.relay[0]);

    struct count_case {
        int read, write, frames;
    };
    for (const count_case& c : {count_case{0, 0, 0}, count_case{0, 15, 15}, count_case{15, 2, 3},
                                count_case{7, 7, 0}, count_case{9, 8, 15}}) {
        relay_slot slot;
        slot.read = c.read;
        slot.write = c.write;
        EXPECT_EQ(relay_frame_count(slot), c.frames) << c.read << " " << c.write;
        empty_relay_slot(slot);
        EXPECT_EQ(relay_frame_count(slot), 0);
    }

    p.relay[1].read = 4;
    p.relay[1].write = 9;
    put_event_frame(p, 2, 1, 12345, str("\x05\x0a\x00\xa0", 4), 1);
    EXPECT_EQ(p.relay[1].read, 0);
    EXPECT_EQ(p.relay[1].write, 1);
    EXPECT_EQ(p.relay[1].codecs[0], codec_telephone_event);
    EXPECT_EQ(p.relay[1].timestamps[0], 12345u);
    EXPECT_TRUE(p.relay[1].frames[0] == str("\x05\x0a\x00\xa0\x01", 5));
    put_event_frame(p, 9, 0, 1, str("x"), 0);  // no slot of that source: nothing
    EXPECT_EQ(p.relay[0].write, 0);

    p.recording_read = 14;
    p.recording_write = 3;
    EXPECT_EQ(recording_frame_count(p), 5);
}

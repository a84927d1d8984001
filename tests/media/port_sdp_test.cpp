// The audio sections a call port announces: line order, codec lines,
// keys, packet time, RTCP-XR, direction and ICE, read back by the system's
// own parser and checked by an independent grammar check in python3.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "call_port_fixture.h"
#include "core/codec.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/port_sdp.h"
#include "server/settings.h"
#include "server/srv_trunks.h"
#include "system/settings_table.h"

namespace {

class port_sdp_test : public call_port_test {
protected:
    void SetUp() override
    {
        call_port_test::SetUp();
        init_codec_table();
    }

    void TearDown() override
    {
        clear_srvtrunks();
        call_port_test::TearDown();
    }

    call_port& fresh_port(int n)
    {
        call_port& p = *get_call_port(n);
        p.index = n;
        setup_call_port(p, str(("sdp" + std::to_string(n) + "@h").c_str()));
        return p;
    }
};

std::vector<std::string> texts(const std::vector<str>& v)
{
    std::vector<std::string> out;
    for (const str& s : v)
        out.push_back(text_of(s));
    return out;
}

const sdp_media& audio_of(const call_port& p)
{
    for (const sdp_media& m : p.local_sdp.media)
        if (m.media_type == "audio")
            return m;
    static const sdp_media none;
    return none;
}

std::vector<std::string> lines_starting(const sdp_media& m, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const str& line : m.lines) {
        std::string t = text_of(line);
        if (t.rfind(prefix, 0) == 0)
            out.push_back(t);
    }
    return out;
}

void add_trunk(const char* key, const char* name, bool ice)
{
    srv_trunk& t = srvtrunks[str(key)];
    t.key = str(key);
    t.name = str(name);
    t.ice = ice;
}

sdp_record remote_with_directions(const std::vector<std::pair<const char*, const char*>>& sections)
{
    std::string text = "v=0\r\no=- 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n";
    for (const auto& [type, direction] : sections) {
        text += std::string("m=") + type + " 4000 RTP/AVP 0\r\n";
        if (*direction)
            text += std::string(direction) + "\r\n";
    }
    return sdp_record(str(text.c_str()));
}

}  // namespace

TEST_F(port_sdp_test, codec_lines_follow_the_offer_order_with_default_payload_types)
{
    call_port& p = fresh_port(3);
    p.srtp_mode = str("false");
    p.offer_codecs = {codec_pcmu, codec_g729, codec_telephone_event};
    p.remote_payloads.clear();
    write_port_sdp(p);
    const sdp_media& m = audio_of(p);
    EXPECT_EQ(texts(m.formats), (std::vector<std::string>{"0", "18", "101"}));
    EXPECT_EQ(lines_starting(m, "a=rtpmap:"),
              (std::vector<std::string>{"a=rtpmap:0 PCMU/8000", "a=rtpmap:18 G729/8000",
                                        "a=rtpmap:101 telephone-event/8000"}));
    // Each fmtp line follows the rtpmap line of its codec.
    std::vector<std::string> all = texts(m.lines);
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 5),
              (std::vector<std::string>{"a=rtpmap:0 PCMU/8000", "a=rtpmap:18 G729/8000", "a=fmtp:18 annexb=no",
                                        "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-15"}));
}

TEST_F(port_sdp_test, payload_types_of_the_peer_win_and_codecs_without_one_are_left_out)
{
    call_port& p = fresh_port(3);
    p.srtp_mode = str("false");
    const int private_codec = get_codec_id(str("X-PRIVATE/8000"));
    ASSERT_LT(default_pt_of_codec(private_codec), 0);
    p.remote_payloads.clear();
    p.remote_payloads.set(96, codec_telephone_event);
    p.remote_payloads.set(111, codec_opus);
    p.offer_codecs = {codec_opus, private_codec, codec_pcma, codec_telephone_event};
    write_port_sdp(p);
    const sdp_media& m = audio_of(p);
    EXPECT_EQ(texts(m.formats), (std::vector<std::string>{"111", "8", "96"}));
    EXPECT_EQ(lines_starting(m, "a=rtpmap:"),
              (std::vector<std::string>{"a=rtpmap:111 opus/48000/2", "a=rtpmap:8 PCMA/8000",
                                        "a=rtpmap:96 telephone-event/8000"}));
    EXPECT_EQ(lines_starting(m, "a=fmtp:"),
              (std::vector<std::string>{"a=fmtp:111 maxplaybackrate=16000;sprop-maxcapturerate=16000;"
                                        "maxaveragebitrate=64000;stereo=0;sprop-stereo=0;usedtx=0",
                                        "a=fmtp:96 0-15"}));
}

TEST_F(port_sdp_test, peer_payload_types_that_cannot_be_announced_are_not_taken)
{
    call_port& p = fresh_port(3);
    p.srtp_mode = str("false");
    p.remote_payloads.clear();
    p.remote_payloads.set(300, codec_pcma);              // beyond seven bits: the default 8 instead
    p.remote_payloads.set(101, codec_opus);              // collides with telephone-event's default
    p.offer_codecs = {codec_pcma, codec_opus, codec_telephone_event};
    write_port_sdp(p);
    const sdp_media& m = audio_of(p);
    EXPECT_EQ(texts(m.formats), (std::vector<std::string>{"8", "101"}));
    EXPECT_EQ(lines_starting(m, "a=rtpmap:"),
              (std::vector<std::string>{"a=rtpmap:8 PCMA/8000", "a=rtpmap:101 opus/48000/2"}));
    EXPECT_EQ(lines_starting(m, "a=fmtp:101").size(), 1u);
}

TEST_F(port_sdp_test, empty_offer_list_still_writes_the_other_lines)
{
    call_port& p = fresh_port(3);
    p.offer_codecs.clear();
    write_port_sdp(p);
    const sdp_media& m = audio_of(p);
    EXPECT_TRUE(m.formats.empty());
    EXPECT_TRUE(lines_starting(m, "a=rtpmap:").empty());
    EXPECT_EQ(lines_starting(m, "a=crypto:").size(), 1u);
    EXPECT_EQ(lines_starting(m, "a=sendrecv").size(), 1u);
}

TEST_F(port_sdp_test, rtcp_xr_line_lists_the_enabled_metrics_in_fixed_order)
{
    struct row {
        bool loss, dup, rcpt, rtt, stat, voip, allowed;
        const char* line;  // nullptr: no rtcp-xr line
    };
    const row rows[] = {
        {false, false, false, true, false, true, true, "a=rtcp-xr:rcvr-rtt=all voip-metrics"},
        {true, true, true, true, true, true, true,
         "a=rtcp-xr:pkt-loss-rle pkt-dup-rle pkt-rcpt-times rcvr-rtt=all stat-summary=loss,dup,jitt voip-metrics"},
        {false, false, false, false, false, false, true, nullptr},
        {true, true, true, true, true, true, false, nullptr},
        {false, false, false, false, true, false, true, "a=rtcp-xr:stat-summary=loss,dup,jitt"},
    };
    for (const row& r : rows) {
        call_port& p = fresh_port(5);
        p.xr_loss_rle = r.loss;
        p.xr_dup_rle = r.dup;
        p.xr_rcpt_times = r.rcpt;
        p.xr_rcvr_rtt = r.rtt;
        p.xr_stat_summary = r.stat;
        p.xr_voip_metrics = r.voip;
        p.offer_rtcp_xr = r.allowed;
        write_port_sdp(p);
        std::vector<std::string> xr = lines_starting(audio_of(p), "a=rtcp-xr:");
        if (r.line == nullptr)
            EXPECT_TRUE(xr.empty()) << xr.front();
        else
            EXPECT_EQ(xr, std::vector<std::string>{r.line});
    }
}

TEST_F(port_sdp_test, default_settings_announce_round_trip_and_voip_metrics)
{
    call_port& p = fresh_port(5);
    write_port_sdp(p);
    EXPECT_EQ(lines_starting(audio_of(p), "a=rtcp-xr:"),
              std::vector<std::string>{"a=rtcp-xr:rcvr-rtt=all voip-metrics"});
}

TEST_F(port_sdp_test, crypto_line_carries_the_send_key_and_sets_the_profile)
{
    call_port& p = fresh_port(6);
    p.media_profile = str("RTP/SAVP");
    p.crypto_tag = 3;
    p.crypto_suite = str("AES_CM_128_HMAC_SHA1_80");
    write_port_sdp(p);
    const sdp_media& m = audio_of(p);
    ASSERT_FALSE(m.lines.empty());
    const std::string first = text_of(m.lines[0]);
    const std::string prefix = "a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    const std::string key = first.substr(prefix.size());
    EXPECT_EQ(key.size(), 40u);
    EXPECT_TRUE(base64_decode(str(key.c_str())) == p.srtp_send_key);
    EXPECT_EQ(text_of(m.protocol), "RTP/SAVP");
}

TEST_F(port_sdp_test, no_crypto_line_without_key_or_with_sdes_off)
{
    for (int variant = 0; variant < 2; variant++) {
        call_port& p = fresh_port(6);
        p.media_profile = str("RTP/SAVP");
        p.local_sdp.media[0].protocol = str("RTP/AVP");
        if (variant == 0)
            p.srtp_mode = str("false");
        else
            p.srtp_send_key = str();
        write_port_sdp(p);
        EXPECT_TRUE(lines_starting(audio_of(p), "a=crypto:").empty());
        EXPECT_EQ(text_of(audio_of(p).protocol), "RTP/AVP");
    }
}

TEST_F(port_sdp_test, packet_time_from_the_port_or_the_settings)
{
    struct row {
        const char* ptime_text;
        const char* always;
        const char* packet_size;
        const char* line;
    };
    const row rows[] = {
        {"", "false", "20", nullptr},
        {"30", "false", "20", "a=ptime:30"},
        {"", "true", "20", "a=ptime:20"},
        {"", "TRUE", "20", nullptr},  // only the exact text counts
        {"", "true", "", nullptr},
        {"40", "true", "20", "a=ptime:40"},
    };
    for (const row& r : rows) {
        srv_store_setting(setting::always_send_ptime, str(r.always));
        srv_store_setting(setting::packet_size, str(r.packet_size));
        call_port& p = fresh_port(7);
        p.ptime_text = str(r.ptime_text);
        write_port_sdp(p);
        std::vector<std::string> lines = lines_starting(audio_of(p), "a=ptime:");
        if (r.line == nullptr)
            EXPECT_TRUE(lines.empty()) << r.ptime_text << " " << r.always;
        else
            EXPECT_EQ(lines, std::vector<std::string>{r.line});
    }
}

TEST_F(port_sdp_test, direction_mirrors_the_peers_audio_sections)
{
    using sections = std::vector<std::pair<const char*, const char*>>;
    struct row {
        sections remote;
        const char* expected;
    };
    const row rows[] = {
        {{}, "a=sendrecv"},
        {{{"audio", ""}}, "a=sendrecv"},
        {{{"audio", "a=sendonly"}}, "a=recvonly"},
        {{{"audio", "a=recvonly"}}, "a=sendonly"},
        {{{"audio", "a=inactive"}}, "a=inactive"},
        {{{"audio", "a=sendrecv"}}, "a=sendrecv"},
        {{{"video", "a=sendonly"}, {"audio", ""}}, "a=sendrecv"},
        // The last restricting audio section decides; sendrecv undoes nothing.
        {{{"audio", "a=sendonly"}, {"audio", "a=sendrecv"}}, "a=recvonly"},
        {{{"audio", "a=sendonly"}, {"audio", "a=inactive"}}, "a=inactive"},
    };
    for (const row& r : rows) {
        call_port& p = fresh_port(8);
        p.remote_sdp = remote_with_directions(r.remote);
        write_port_sdp(p);
        std::vector<std::string> found;
        for (const char* d : {"a=sendrecv", "a=sendonly", "a=recvonly", "a=inactive"})
            for (const std::string& l : lines_starting(audio_of(p), d))
                found.push_back(l);
        EXPECT_EQ(found, std::vector<std::string>{r.expected}) << r.expected;
    }
}

TEST_F(port_sdp_test, ice_credentials_are_kept_until_an_ice_restart)
{
    add_trunk("4", "carrier", true);
    call_port& p = fresh_port(9);
    p.trunk = str("carrier");
    write_port_sdp(p);
    const sdp_media& m = audio_of(p);
    std::vector<std::string> ufrag = lines_starting(m, "a=ice-ufrag:");
    std::vector<std::string> pwd = lines_starting(m, "a=ice-pwd:");
    ASSERT_EQ(ufrag.size(), 1u);
    ASSERT_EQ(pwd.size(), 1u);
    const std::string u = ufrag[0].substr(12);
    const std::string w = pwd[0].substr(10);
    EXPECT_EQ(u.size(), 16u);
    EXPECT_EQ(w.size(), 24u);
    for (char c : u + w)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << c;
    EXPECT_EQ(text_of(p.local_ice_ufrag), u);
    EXPECT_EQ(text_of(p.local_ice_pwd), w);
    EXPECT_EQ(lines_starting(m, "a=candidate:"),
              (std::vector<std::string>{"a=candidate:1 1 UDP 2130706431 {x-pre-adrs} {x-pre-lport} typ host",
                                        "a=candidate:1 2 UDP 2130706430 {x-pre-adrs} {x-pre-cport} typ host"}));

    write_port_sdp(p);
    EXPECT_EQ(lines_starting(audio_of(p), "a=ice-ufrag:"), ufrag);
    EXPECT_EQ(lines_starting(audio_of(p), "a=ice-pwd:"), pwd);

    restart_port_ice(p);
    write_port_sdp(p);
    EXPECT_NE(lines_starting(audio_of(p), "a=ice-ufrag:"), ufrag);
    EXPECT_NE(lines_starting(audio_of(p), "a=ice-pwd:"), pwd);

    // Another port draws its own pair.
    call_port& q = fresh_port(10);
    q.trunk = str("carrier");
    write_port_sdp(q);
    EXPECT_NE(text_of(q.local_ice_ufrag), text_of(p.local_ice_ufrag));
}

TEST_F(port_sdp_test, ice_lines_only_towards_a_known_trunk_with_ice_on)
{
    add_trunk("1", "plain", false);
    add_trunk("2", "webrtc", true);
    struct row {
        const char* trunk;
        bool ice;
    };
    const row rows[] = {{"", false}, {"plain", false}, {"unknown", false}, {"2", false}, {"webrtc", true}};
    for (const row& r : rows) {
        call_port& p = fresh_port(11);
        p.trunk = str(r.trunk);
        write_port_sdp(p);
        EXPECT_EQ(lines_starting(audio_of(p), "a=ice-ufrag:").size(), r.ice ? 1u : 0u) << r.trunk;
        EXPECT_EQ(lines_starting(audio_of(p), "a=candidate:").size(), r.ice ? 2u : 0u) << r.trunk;
    }
}

TEST_F(port_sdp_test, lines_come_in_the_announced_order)
{
    add_trunk("2", "webrtc", true);
    call_port& p = fresh_port(12);
    p.trunk = str("webrtc");
    p.ptime_text = str("20");
    p.offer_codecs = {codec_pcma, codec_telephone_event};
    write_port_sdp(p);
    std::vector<std::string> kinds;
    for (const str& line : audio_of(p).lines) {
        std::string t = text_of(line);
        kinds.push_back(t.substr(0, t.find_first_of(": ")));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"a=crypto", "a=rtpmap", "a=rtpmap", "a=fmtp", "a=ptime", "a=rtcp-xr",
                                               "a=sendrecv", "a=ice-ufrag", "a=ice-pwd", "a=candidate",
                                               "a=candidate"}));
}

TEST_F(port_sdp_test, other_sections_and_the_session_stay_untouched)
{
    call_port& p = fresh_port(13);
    sdp_media video;
    video.media_type = str("video");
    video.port = str("{x-pre-lport}");
    video.protocol = str("RTP/AVP");
    video.formats = {str("99")};
    video.lines = {str("a=rtpmap:99 H264/90000"), str("a=fmtp:99 profile-level-id=42e01f")};
    p.local_sdp.media.push_back(video);
    const str id = p.local_sdp.session_id;
    const str version = p.local_sdp.session_version;
    p.offer_codecs = {codec_pcmu};
    write_port_sdp(p);
    write_port_sdp(p);
    ASSERT_EQ(p.local_sdp.media.size(), 2u);
    EXPECT_EQ(texts(p.local_sdp.media[1].lines), texts(video.lines));
    EXPECT_EQ(texts(p.local_sdp.media[1].formats), std::vector<std::string>{"99"});
    EXPECT_TRUE(p.local_sdp.session_id == id);
    EXPECT_TRUE(p.local_sdp.session_version == version);
    // Rebuilding does not pile lines up.
    EXPECT_EQ(lines_starting(audio_of(p), "a=rtpmap:").size(), 1u);
}

TEST_F(port_sdp_test, crypto_lines_are_replaced_in_place)
{
    call_port& p = fresh_port(14);
    p.offer_codecs = {codec_pcmu};
    write_port_sdp(p);
    sdp_media second = p.local_sdp.media[0];
    second.lines.insert(second.lines.begin() + 1, str("a=crypto:9 AES_CM_128_HMAC_SHA1_32 inline:old"));
    p.local_sdp.media.push_back(second);
    sdp_media plain;
    plain.media_type = str("audio");
    plain.lines = {str("a=rtpmap:0 PCMU/8000"), str("a=sendrecv")};
    p.local_sdp.media.push_back(plain);
    sdp_media video;
    video.media_type = str("video");
    video.lines = {str("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:video")};
    p.local_sdp.media.push_back(video);

    const std::vector<std::string> before0 = texts(p.local_sdp.media[0].lines);
    p.srtp_send_key = str("0123456789abcdef0123456789abcd");
    p.crypto_tag = 2;
    p.crypto_suite = str("AES_CM_128_HMAC_SHA1_32");
    write_crypto_lines(p);
    const std::string line = "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:" + text_of(base64_encode(p.srtp_send_key, 18));
    std::vector<std::string> expected0 = before0;
    expected0[0] = line;
    EXPECT_EQ(texts(p.local_sdp.media[0].lines), expected0);
    // Only the first crypto line of a section is replaced.
    EXPECT_EQ(text_of(p.local_sdp.media[1].lines[0]), line);
    EXPECT_EQ(text_of(p.local_sdp.media[1].lines[1]), "a=crypto:9 AES_CM_128_HMAC_SHA1_32 inline:old");
    EXPECT_EQ(texts(p.local_sdp.media[2].lines), (std::vector<std::string>{"a=rtpmap:0 PCMU/8000", "a=sendrecv"}));
    EXPECT_EQ(text_of(p.local_sdp.media[3].lines[0]), "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:video");
}

TEST_F(port_sdp_test, printed_description_parses_back)
{
    add_trunk("2", "webrtc", true);
    call_port& p = fresh_port(15);
    p.trunk = str("webrtc");
    p.media_profile = str("RTP/SAVP");
    p.ptime_text = str("20");
    p.offer_codecs = {codec_opus, codec_pcmu, codec_g729, codec_telephone_event};
    p.remote_sdp = remote_with_directions({{"audio", "a=sendonly"}});
    write_port_sdp(p);
    const sdp_media& m = audio_of(p);
    const sdp_record back(p.local_sdp.print(true));
    ASSERT_EQ(back.media.size(), 1u);
    const sdp_media& b = back.media[0];
    EXPECT_EQ(text_of(b.protocol), "RTP/SAVP");
    EXPECT_EQ(texts(b.formats), texts(m.formats));
    EXPECT_EQ(text_of(b.direction), "a=recvonly");
    std::vector<str> without_direction;
    for (const str& l : m.lines)
        if (l != "a=recvonly")
            without_direction.push_back(l);
    EXPECT_EQ(texts(b.lines), texts(without_direction));
    EXPECT_TRUE(b.attribute(str("ice-pwd")) == p.local_ice_pwd);
    EXPECT_EQ(b.attributes(str("candidate")).size(), 2u);
}

// python3 checks the printed text against the SDP grammar (RFC 8866) and
// the grammars of the attributes written here (RFC 4568, RFC 8839, RFC 3611,
// RFC 7587), after the sending layer's placeholders are filled in.
TEST_F(port_sdp_test, printed_description_passes_an_independent_grammar_check)
{
    add_trunk("2", "webrtc", true);
    struct variant {
        const char* profile;
        bool keys;
        const char* trunk;
        const char* remote_direction;
        std::vector<int> codecs;
        bool video;
    };
    const std::vector<variant> variants = {
        {"RTP/AVP", false, "", "", {codec_pcmu, codec_pcma, codec_telephone_event}, false},
        {"RTP/SAVP", true, "", "a=sendonly", {codec_g729, codec_g722, codec_telephone_event}, false},
        {"UDP/TLS/RTP/SAVPF", true, "webrtc", "a=inactive", {codec_opus, codec_pcmu, codec_telephone_event}, true},
        {"RTP/AVP", false, "webrtc", "a=recvonly", {}, false},
    };
    std::string all;
    for (const variant& v : variants) {
        call_port& p = fresh_port(16);
        p.media_profile = str(v.profile);
        p.trunk = str(v.trunk);
        p.offer_codecs.assign(v.codecs.begin(), v.codecs.end());
        p.remote_sdp = remote_with_directions({{"audio", v.remote_direction}});
        if (v.video) {
            sdp_media video;
            video.media_type = str("video");
            video.port = str("{x-pre-lport}");
            video.protocol = str(v.profile);
            video.formats = {str("97")};
            video.lines = {str("a=rtpmap:97 VP8/90000"), str("a=sendrecv")};
            p.local_sdp.media.push_back(video);
        }
        write_port_sdp(p);
        std::string text = text_of(p.local_sdp.print(v.keys));
        auto fill = [&](const std::string& from, const std::string& to) {
            for (size_t at; (at = text.find(from)) != std::string::npos;)
                text.replace(at, from.size(), to);
        };
        fill("{x-pre-ipv}", "IP4");
        fill("{x-pre-adrs}", "192.0.2.10");
        fill("{x-pre-lport}", "40000");
        fill("{x-pre-cport}", "40001");
        all += text + "--\n";
    }
    const std::string input = testing::TempDir() + "port_sdp_check.txt";
    {
        std::ofstream out(input, std::ios::binary);
        out << all;
    }
    const std::string command =
        std::string("/usr/bin/python3 ") + PBX_SOURCE_DIR + "/tests/media/sdp_grammar.py " + input + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "ok 4\n") << all;
    std::remove(input.c_str());
}

TEST_F(port_sdp_test, a_port_announces_its_own_inputs_whatever_another_port_wrote_before)
{
    // Two ports in turn, the second differing in one input: each section
    // says what its own port's inputs give, and the first port's section
    // stays as it was written. A third port like the first announces the
    // first one's bytes again.
    struct row {
        const char* input;
        void (*change)(call_port&);
        const char* line;  // a line only the changed port announces
    };
    const row rows[] = {
        {"codecs", [](call_port& q) { q.offer_codecs = {codec_pcma}; }, "a=rtpmap:8 PCMA/8000"},
        {"payload type", [](call_port& q) { q.remote_payloads.set(97, codec_telephone_event); },
         "a=rtpmap:97 telephone-event/8000"},
        {"packet time", [](call_port& q) { q.ptime_text = str("30"); }, "a=ptime:30"},
        {"rtcp-xr", [](call_port& q) { q.xr_rcvr_rtt = false; }, "a=rtcp-xr:voip-metrics"},
        {"direction",
         [](call_port& q) { q.remote_sdp = remote_with_directions({{"audio", "a=sendonly"}}); }, "a=recvonly"},
    };
    const auto prepare = [&](int n) -> call_port& {
        call_port& p = fresh_port(n);
        p.srtp_mode = str("false");
        p.offer_codecs = {codec_pcmu, codec_telephone_event};
        p.remote_payloads.clear();
        p.offer_rtcp_xr = true;
        p.xr_loss_rle = p.xr_dup_rle = p.xr_rcpt_times = p.xr_stat_summary = false;
        p.xr_rcvr_rtt = p.xr_voip_metrics = true;
        return p;
    };
    for (const row& r : rows) {
        call_port& p = prepare(20);
        write_port_sdp(p);
        const std::vector<std::string> first_formats = texts(audio_of(p).formats);
        const std::vector<std::string> first_lines = texts(audio_of(p).lines);
        ASSERT_TRUE(lines_starting(audio_of(p), r.line).empty()) << r.input;

        call_port& q = prepare(21);
        r.change(q);
        write_port_sdp(q);
        EXPECT_EQ(lines_starting(audio_of(q), r.line), std::vector<std::string>{r.line}) << r.input;
        EXPECT_NE(texts(audio_of(q).lines), first_lines) << r.input;
        EXPECT_EQ(texts(audio_of(p).formats), first_formats) << r.input;
        EXPECT_EQ(texts(audio_of(p).lines), first_lines) << r.input;

        call_port& again = prepare(22);
        write_port_sdp(again);
        EXPECT_EQ(texts(audio_of(again).formats), first_formats) << r.input;
        EXPECT_EQ(texts(audio_of(again).lines), first_lines) << r.input;
    }
}

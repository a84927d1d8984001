// The SIP-to-JSON half of the browser gateway: the SDP rewrite for offers
// and answers, and the JSON messages a browser gets for the SIP the server
// half sends it, read from a real loopback peer of the connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "support/browser_client.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/threads.h"
#include "web/sip_gateway.h"
#include "web/websocket/webrtc_json.h"

namespace {

const char* const single_audio =
    "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\na=rtcp-xr:rcvr-rtt=all\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:secret\r\na=sendrecv\r\n";

std::string text_of_str(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

TEST(webrtc_sdp, a_single_audio_offer_gains_the_webrtc_attributes_at_sendrecv)
{
    const webrtc_sdp_rewrite r = rewrite_webrtc_sdp(str(single_audio), true, str("UF"), str("PW"), str("AA:BB"));
    EXPECT_EQ(text_of_str(r.sdp),
              "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
              "m=audio 40000 UDP/TLS/RTP/SAVPF 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
              "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\n"
              "a=group:BUNDLE audio\r\na=setup:actpass\r\na=rtcp-mux\r\na=ice-ufrag:UF\r\na=ice-pwd:PW\r\n"
              "a=fingerprint:sha-256 AA:BB\r\na=sendrecv\r\n");
    EXPECT_EQ(text_of_str(r.address), "192.0.2.1");
    EXPECT_EQ(text_of_str(r.media_port), "40000");
    EXPECT_FALSE(r.bundle);

    std::string sendonly = single_audio;
    sendonly.replace(sendonly.find("a=sendrecv"), 10, "a=sendonly");
    const webrtc_sdp_rewrite held = rewrite_webrtc_sdp(str(sendonly.c_str()), false, str("UF"), str("PW"), str("AA"));
    EXPECT_EQ(text_of_str(held.sdp).find("ice-ufrag"), std::string::npos);
    EXPECT_NE(text_of_str(held.sdp).find("a=sendonly\r\n"), std::string::npos);
    EXPECT_TRUE(rewrite_webrtc_sdp(str(), true, str(), str(), str()).sdp.is_empty());

    // An answer to a browser that named its audio section bundles it by
    // that name.
    const webrtc_sdp_rewrite answer =
        rewrite_webrtc_sdp(str(single_audio), false, str("UF"), str("PW"), str("AA"), str("0"));
    EXPECT_NE(text_of_str(answer.sdp).find("a=group:BUNDLE 0\r\na=mid:0\r\na=setup:active\r\n"), std::string::npos)
        << text_of_str(answer.sdp);
    EXPECT_EQ(text_of_str(sdp_first_mid(str("v=0\r\nm=audio 9 x 0\r\na=mid:0\r\n"))), "0");
}

TEST(webrtc_sdp, a_bundled_offer_keeps_five_audio_codecs_and_the_pbx_credentials)
{
    const char* bundled = "v=0\r\na=group:BUNDLE 0 1\r\nc=IN IP4 192.0.2.2\r\n"
                          "m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8 101\r\na=ice-ufrag:theirs\r\na=ice-pwd:theirs\r\n"
                          "a=fingerprint:sha-256 00:11\r\na=setup:actpass\r\na=rtpmap:111 opus/48000/2\r\n"
                          "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
                          "a=fmtp:111 minptime=10\r\na=rtcp-fb:111 transport-cc\r\n"
                          "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack\r\n";
    const webrtc_sdp_rewrite r = rewrite_webrtc_sdp(str(bundled), true, str("UF"), str("PW"), str("FP"));
    EXPECT_EQ(text_of_str(r.sdp),
              "v=0\r\na=group:BUNDLE 0 1\r\nc=IN IP4 192.0.2.2\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0 8 9 18 101\r\n"
              "a=ice-ufrag:UF\r\na=ice-pwd:PW\r\na=fingerprint:sha-256 FP\r\na=setup:actpass\r\n"
              "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
              "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack\r\n");
    EXPECT_TRUE(r.bundle);
}

class webrtc_json_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry_assign_defaults();
        ctrl_run_mutex.lock("webrtc_json_test", 1);
        client = std::make_unique<browser_client>(77);
        ASSERT_TRUE(client->is_open());
        c = &connection_map.rbegin()->second;
    }
    void TearDown() override
    {
        client.reset();
        ctrl_run_mutex.unlock("webrtc_json_test", 2);
    }
    static str sip(const std::string& first, const std::string& method, const std::string& body = "")
    {
        const std::string text = first + "\r\nVia: SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bK-1\r\n"
                                 "From: \"Alice\" <sip:42@example.com>;tag=a1\r\nTo: <sip:41@example.com>\r\n"
                                 "Call-ID: call-1\r\nCSeq: 7 " + method + "\r\n" +
                                 (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return str(text.c_str());
    }
    std::unique_ptr<browser_client> client;
    tcp_connection* c = nullptr;
};

TEST_F(webrtc_json_test, an_invite_becomes_an_offer_and_the_call_ends_on_a_failure)
{
    // Nothing for calls the connection does not hold, nor for REGISTER.
    webrtc_client_request(*c, sip("BYE sip:41@example.com SIP/2.0", "BYE"), str("127.0.0.1"), str("30000"));
    webrtc_client_response(*c, sip("SIP/2.0 401 Unauthorized", "REGISTER"), str("127.0.0.1"), str("30000"));
    EXPECT_TRUE(client->frames().empty());

    webrtc_client_request(*c, sip("INVITE sip:41@example.com SIP/2.0", "INVITE", single_audio), str("127.0.0.1"),
                          str("30000"));
    const std::vector<std::string>& frames = client->frames();
    ASSERT_EQ(frames.size(), 2u);
    const json_value offer(str(frames[0].c_str()));
    EXPECT_NE(text_of_str(json_get_string(offer, str("invitesdp"))).find("m=audio 40000 UDP/TLS/RTP/SAVPF 0 8 101"),
              std::string::npos);
    EXPECT_EQ(text_of_str(json_get_string(offer, str("from-user"))), "42");
    EXPECT_EQ(text_of_str(json_get_string(offer, str("from-display"))), "Alice");
    EXPECT_EQ(text_of_str(json_get_string(offer, str("callid"))), "call-1");
    EXPECT_EQ(text_of_str(json_get_string(offer, str("cseq"))), "7");
    EXPECT_EQ(text_of_str(json_get_string(offer, str("video"))), "false");
    EXPECT_EQ(frames[1], "{\"candidate\":\"a=candidate:3410491555 1 udp 2113937161 192.0.2.1 40000 typ host "
                         "generation 0\\r\\n\"}");
    ASSERT_EQ(c->webrtc_calls.count(str("call-1")), 1u);
    webrtc_call& call = c->webrtc_calls[str("call-1")];
    EXPECT_EQ(text_of_str(call.state), "seized");
    EXPECT_EQ(call.ice_ufrag.length(), 16);
    EXPECT_EQ(call.ice_pwd.length(), 24);
    EXPECT_FALSE(call.dtls.local_fingerprint.is_empty());

    // A second offer for the same call repeats the fingerprint.
    webrtc_client_request(*c, sip("INVITE sip:41@example.com SIP/2.0", "INVITE", single_audio), str(), str());
    const json_value reoffer(str(client->frames()[2].c_str()));
    EXPECT_NE(text_of_str(json_get_string(reoffer, str("invitesdp")))
                  .find("a=fingerprint:sha-256 " + text_of_str(call.dtls.local_fingerprint)),
              std::string::npos);

    webrtc_client_request(*c, sip("BYE sip:41@example.com SIP/2.0", "BYE"), str(), str());
    webrtc_client_response(*c, sip("SIP/2.0 486 Busy Here", "INVITE"), str(), str());
    const std::vector<std::string>& all = client->frames();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[4], "{\"bye\":\"true\",\"callid\":\"call-1\",\"cseq\":\"7\"}");
    EXPECT_EQ(all[5], "{\"bye\":\"true\",\"callid\":\"call-1\"}");
    EXPECT_EQ(text_of_str(call.state), "idle");
}

} // namespace

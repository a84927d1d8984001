// The DTLS handshake of a browser call through event 25: a DTLS client in
// the test plays the browser, its flights reach the call's context as the
// server half would report them, and the records the context sends go back
// to it. The SRTP keys follow only when the browser's certificate matches
// the fingerprint its SDP announced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tlv_message.h"
#include "pbx/call_test_fixture.h"
#include "system/bridge/srv_catalogue.h"
#include "server/trusted_commands.h"
#include "support/browser_client.h"
#include "tls/builtin_certificates.h"
#include "tls/tls_parameters.h"
#include "net/connection/webrtc_call.h"
#include "web/websocket/webrtc_dtls.h"
#include "web/websocket/websocket_commands.h"

namespace {

struct dtls_output {
    std::vector<str> datagrams;
    std::vector<std::map<int, str>> keys;
};

class webrtc_dtls_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        // The built-in certificates, as the program loads them at start.
        load_default_certificates();
        page = std::make_unique<browser_client>(alice, domain);
        ASSERT_TRUE(page->is_open());
        for (auto& [id, c] : connection_map)
            if (c.account_id == alice)
                connection = &c;
        take_posted_commands();
    }
    void TearDown() override
    {
        page.reset();
        call_test::TearDown();
    }
    // What the context sent since the last call, from the posted commands.
    dtls_output outputs()
    {
        dtls_output out;
        for (const auto& m : take_posted_commands()) {
            if (m.tag != cmd_wrtc_dtls_output)
                continue;
            std::map<int, str> elements;
            str rest = m.value, element;
            int tag = 0;
            while (tlv_decode_next(rest, tag, element))
                elements[tag] = element;
            if (elements[74] == "send")
                out.datagrams.push_back(elements[73]);
            else if (elements[74] == "keys")
                out.keys.push_back(elements);
        }
        return out;
    }
    void event(const char* action, const str& datagram)
    {
        handle_webrtc_dtls(tlv_encode(19, str("d-1")) + tlv_encode(74, str(action)) + tlv_encode(73, datagram));
    }
    // An offered call answered by the browser with the fingerprint line;
    // then the handshake, the browser as client. The keys posted.
    std::vector<std::map<int, str>> handshake(const std::string& fingerprint_line, tls_connection& browser)
    {
        webrtc_call& call = connection->webrtc_calls[str("d-1")];
        call.call_id = str("d-1");
        call.remote = str("<sip:42@calls.example.com>;tag=far");
        call.local = str("<sip:40@calls.example.com>");
        // As the offer to the browser prepared it.
        call.dtls.set_domain(str("calls.example.com"));
        call.dtls.set_server_name(str("calls.example.com"));
        call.dtls.enable_dtls();
        browser.reset();
        browser.set_domain(str("browser.example.com"));
        browser.enable_dtls();
        set_tls_parameters(browser);
        // The browser trusts the PBX through the SDP's fingerprint, not
        // through a certificate chain.
        browser.set_check_server_certificate(false);
        const std::string answer = "{\"action\":\"sdp-200ok\",\"callid\":\"d-1\",\"cseq\":\"1\",\"sdp\":{\"sdp\":\"v=0\\r\\n" +
                                   fingerprint_line + "\\r\\n\"}}";
        process_websocket_command(*connection, str(answer.c_str()));
        take_posted_commands();
        browser.start_dtls(true);
        std::vector<std::map<int, str>> keys;
        for (int round = 0; round < 20 && keys.empty(); round++) {
            if (!browser.flight_ready)
                break;
            browser.flight_ready = false;
            for (const str& record : browser.take_flight())
                event("dtlsinput", record);
            const dtls_output out = outputs();
            for (const str& datagram : out.datagrams)
                browser.receive_dtls(datagram);
            keys = out.keys;
        }
        return keys;
    }
    std::unique_ptr<browser_client> page;
    tcp_connection* connection = nullptr;
};

TEST_F(webrtc_dtls_test, the_keys_follow_a_handshake_with_the_announced_certificate)
{
    tls_connection browser;
    browser.reset();
    browser.set_domain(str("browser.example.com"));
    browser.enable_dtls();
    const std::vector<std::map<int, str>> keys =
        handshake("a=fingerprint:sha-256 " + text(browser.local_fingerprint), browser);
    ASSERT_EQ(keys.size(), 1u);
    const std::map<int, str>& k = keys[0];
    EXPECT_EQ(text(k.at(33)), "server");
    EXPECT_EQ(k.at(73).length(), 60);
    EXPECT_TRUE(k.at(73) == browser.srtp_key_material);
}

TEST_F(webrtc_dtls_test, a_certificate_other_than_the_announced_one_gets_no_keys)
{
    tls_connection browser;
    const std::vector<std::map<int, str>> keys =
        handshake("a=fingerprint:sha-256 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:"
                  "AA:BB:CC:DD:EE:FF",
                  browser);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(browser.srtp_keys_ready);  // the handshake itself completed
    EXPECT_TRUE(log_has("WebRTC call d-1: DTLS certificate does not match the SDP fingerprint, no keys"));
}

// A call that the browser placed: the PBX connects as the DTLS client. Once
// the browser's last flight has come, the PBX's own flight is never sent
// again, not with the keys and not when the browser resends its last
// flight; resent, it would make the browser answer again and again until
// it gives up and closes the media path.
TEST_F(webrtc_dtls_test, as_the_client_the_finished_handshake_sends_no_flight_again)
{
    tls_connection browser;
    browser.reset();
    browser.set_domain(str("browser.example.com"));
    browser.enable_dtls();
    set_tls_parameters(browser);
    webrtc_call& call = connection->webrtc_calls[str("d-1")];
    call.call_id = str("d-1");
    call.remote = str("<sip:42@calls.example.com>");
    call.local = str("<sip:40@calls.example.com>;tag=near");
    call.sdp = str("v=0\r\na=setup:actpass\r\na=fingerprint:sha-256 ") + browser.local_fingerprint + str("\r\n");
    call.dtls.enable_dtls();
    browser.start_dtls(false);
    event("dtlsstart", str());
    dtls_output out = outputs();
    std::vector<str> last_flight;
    for (int round = 0; round < 20 && out.keys.empty(); round++) {
        ASSERT_FALSE(out.datagrams.empty()) << "round " << round;
        for (const str& datagram : out.datagrams)
            browser.receive_dtls(datagram);
        ASSERT_TRUE(browser.flight_ready) << "round " << round;
        browser.flight_ready = false;
        last_flight = browser.take_flight();
        for (const str& record : last_flight)
            event("dtlsinput", record);
        out = outputs();
    }
    ASSERT_EQ(out.keys.size(), 1u);
    EXPECT_EQ(text(out.keys[0].at(33)), "client");
    EXPECT_TRUE(out.keys[0].at(73) == browser.srtp_key_material);
    EXPECT_TRUE(browser.handshake_complete);
    EXPECT_TRUE(out.datagrams.empty()) << out.datagrams.size() << " datagrams with the keys";
    // The browser's last flight once more (its timer fired): nothing goes
    // back, so the browser has nothing to answer.
    for (const str& record : last_flight)
        event("dtlsinput", record);
    EXPECT_TRUE(outputs().datagrams.empty());
}

TEST_F(webrtc_dtls_test, events_for_unknown_calls_do_nothing_and_the_fingerprint_line_is_read)
{
    handle_webrtc_dtls(tlv_encode(19, str("nobody")) + tlv_encode(74, str("dtlsstart")));
    EXPECT_TRUE(outputs().datagrams.empty());
    EXPECT_EQ(text(sdp_fingerprint(str("v=0\r\na=fingerprint:sha-256 AB:CD\r\n"))), "sha-256 AB:CD");
    EXPECT_EQ(text(sdp_fingerprint(str("v=0\r\n"))), "");
}

} // namespace

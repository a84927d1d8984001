// The browser phone and the call button write the browser's SIP: what each
// action hands to the server half, and what it refuses (texts with control
// bytes, Call-IDs of another connection, line tokens of another domain).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hash.h"
#include "pbx/call_test_fixture.h"
#include "support/browser_client.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/webrtc_call.h"
#include "web/websocket/websocket_actions.h"
#include "web/websocket/websocket_commands.h"

namespace {

class browser_phone_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        alice_page = std::make_unique<browser_client>(alice, domain);
        bob_page = std::make_unique<browser_client>(bob, domain);
        ASSERT_TRUE(alice_page->is_open() && bob_page->is_open());
        take_posted_commands();
    }
    void TearDown() override
    {
        alice_page.reset();
        bob_page.reset();
        call_test::TearDown();
    }
    tcp_connection& connection_of(int account)
    {
        for (auto& [id, c] : connection_map)
            if (c.account_id == account)
                return c;
        return connection_map.begin()->second;
    }
    void command(int account, const std::string& json)
    {
        process_websocket_command(connection_of(account), str(json.c_str()));
    }
    // The SIP texts handed to the server half since the last call.
    std::vector<std::string> posted_sip()
    {
        std::vector<std::string> out;
        for (const auto& m : take_posted_commands()) {
            const std::string v = text(m.value);
            for (const char* start : {"INVITE ", "SIP/2.0 ", "BYE ", "INFO ", "ACK ", "CANCEL "}) {
                const size_t at = v.find(start);
                if (at != std::string::npos && v.find("\r\nVia: ", at) != std::string::npos) {
                    out.push_back(v.substr(at, v.find("\r\n\r\n", at) - at));
                    break;
                }
            }
        }
        return out;
    }
    std::unique_ptr<browser_client> alice_page, bob_page;
};

TEST_F(browser_phone_test, a_browser_call_is_placed_once_and_its_texts_are_checked)
{
    command(alice, R"({"action":"sdp-packet","callid":"c1@b","to":"4 2","sdp":{"sdp":"v=0\r\na=sendrecv\r\n"}})");
    std::vector<std::string> sip = posted_sip();
    ASSERT_EQ(sip.size(), 1u);
    EXPECT_EQ(sip[0].rfind("INVITE sip:4%202@calls.example.com SIP/2.0\r\n", 0), 0u) << sip[0];
    EXPECT_NE(sip[0].find("\r\nCall-Type: WRTC\r\n"), std::string::npos);
    EXPECT_NE(sip[0].find("\r\nLocal-Ice-Ufrag: "), std::string::npos);
    EXPECT_NE(sip[0].find("\r\nCSeq: 1 INVITE\r\n"), std::string::npos);
    ASSERT_EQ(connection_of(alice).webrtc_calls.count(str("c1@b")), 1u);
    EXPECT_EQ(text(connection_of(alice).webrtc_calls[str("c1@b")].state), "seized");

    struct refused_case {
        int account;
        const char* json;
        const char* why;
    };
    const refused_case cases[] = {
        {alice, R"({"action":"sdp-packet","callid":"c1@b","to":"42","sdp":{"sdp":"v=0\r\n"}})", "a second offer"},
        {alice, R"({"action":"sdp-packet","callid":"c2@b","to":"42\r\nX: 1","sdp":{"sdp":"v=0\r\n"}})", "CR LF in to"},
        {alice, R"({"action":"sdp-packet","callid":"c3\n@b","to":"42","sdp":{"sdp":"v=0\r\n"}})", "LF in the Call-ID"},
        {bob, R"({"action":"sdp-packet","callid":"c1@b","to":"40","sdp":{"sdp":"v=0\r\n"}})", "another's Call-ID"},
        {bob, R"({"action":"ice-candidate","callid":"c1@b","candidate":{"candidate":"x"}})", "another's Call-ID"},
        {alice, R"({"action":"sip-info","callid":"c1@b","dtmf":""})", "an empty key"},
        {alice, R"({"action":"sip-info","callid":"c1@b","dtmf":"1\r\nX: 1"})", "CR LF in the key"},
        {alice, R"({"action":"sip-bye","callid":"unknown"})", "an unknown call"},
    };
    for (const refused_case& k : cases) {
        SCOPED_TRACE(k.why);
        command(k.account, k.json);
        EXPECT_TRUE(posted_sip().empty());
    }
    EXPECT_EQ(connection_of(bob).webrtc_calls.size(), 0u);

    command(alice, R"({"action":"sip-info","callid":"c1@b","dtmf":"5"})");
    sip = posted_sip();
    ASSERT_EQ(sip.size(), 1u);
    EXPECT_NE(sip[0].find("\r\nCSeq: 6 INFO\r\n"), std::string::npos) << sip[0];
    command(alice, R"({"action":"wrtc-hold","callid":"c1@b","holdcmd":"sendonly","sdp":{"sdp":""}})");
    sip = posted_sip();
    ASSERT_EQ(sip.size(), 1u);
    EXPECT_EQ(sip[0].find("Local-Ice-Ufrag"), std::string::npos) << sip[0];
    EXPECT_NE(sip[0].find("\r\nCSeq: 2 INVITE\r\n"), std::string::npos) << sip[0];
    command(alice, R"({"action":"sip-bye","callid":"c1@b"})");
    sip = posted_sip();
    ASSERT_EQ(sip.size(), 1u);
    // No sip-register on this page: no line id to name.
    EXPECT_EQ(sip[0].rfind("BYE sip:4%202@calls.example.com SIP/2.0\r\n", 0), 0u) << sip[0];
    EXPECT_EQ(connection_of(alice).webrtc_calls.count(str("c1@b")), 0u);
}

TEST_F(browser_phone_test, an_offered_call_rings_and_is_answered_on_one_branch)
{
    webrtc_call& call = connection_of(alice).webrtc_calls[str("in-1")];
    call.call_id = str("in-1");
    call.remote = str("<sip:42@calls.example.com>;tag=far");
    call.local = str("<sip:40@calls.example.com>");
    call.state = str("seized");
    command(alice, R"({"action":"sip-ringing","callid":"in-1","cseq":"3"})");
    command(alice, R"({"action":"sdp-200ok","callid":"in-1","cseq":"3","sdp":{"sdp":"v=0\r\n"}})");
    const std::vector<std::string> sip = posted_sip();
    ASSERT_EQ(sip.size(), 2u);
    EXPECT_EQ(sip[0].rfind("SIP/2.0 180 Ringing\r\n", 0), 0u);
    EXPECT_EQ(sip[1].rfind("SIP/2.0 200 Ok\r\n", 0), 0u);
    const std::string branch = "branch=z9hG4bK-" + text(call.branch);
    EXPECT_NE(sip[0].find(branch), std::string::npos);
    EXPECT_NE(sip[1].find(branch), std::string::npos);
    EXPECT_NE(sip[1].find("\r\nCSeq: 3 INVITE\r\n"), std::string::npos);
    EXPECT_TRUE(call.dtls.dtls_started);
    EXPECT_FALSE(name_addr(call.local).get_tag().is_empty());
}

TEST_F(browser_phone_test, the_call_button_needs_the_token_of_a_trunk_of_the_domain)
{
    const int trunk = tbl_trunks.new_row(false);
    tbl_trunks.set(trunk, col::trunks::domain, str(domain, 0), save::later);
    tbl_trunks.set(trunk, col::trunks::uuid, str("uuid-of-trunk"), save::later);
    tbl_trunks.set(trunk, col::trunks::name, str("web"), save::later);
    tbl_trunks.set(trunk, col::trunks::wrtc_dest_number, str("500"), save::later);
    const int other_domain = domain + 7;
    const int other = tbl_trunks.new_row(false);
    tbl_trunks.set(other, col::trunks::domain, str(other_domain, 0), save::later);
    tbl_trunks.set(other, col::trunks::uuid, str("uuid-other"), save::later);
    const std::string token = text(md5_hex(str("uuid-of-trunk")).left(8));
    const std::string other_token = text(md5_hex(str("uuid-other")).left(8));
    auto packet = [&](const std::string& d, int t, const std::string& line, const std::string& from) {
        return "{\"action\":\"web-sdp-packet\",\"domain\":\"" + d + "\",\"trunk\":\"" + std::to_string(t) +
               "\",\"line\":\"" + line + "\",\"callid\":\"w-" + line + from.substr(0, 1) + "\",\"from\":\"" + from +
               "\",\"sdp\":{\"sdp\":\"v=0\\r\\n\"}}";
    };
    const std::string d = std::to_string(domain);
    struct button_case {
        std::string json;
        bool sent;
        const char* why;
    };
    const button_case cases[] = {
        {packet(d, other, other_token, "Visitor"), false, "another domain's trunk"},
        {packet(std::to_string(other_domain), other, token, "Visitor"), false, "a token of another trunk"},
        {packet(d, trunk, "", "Visitor"), false, "no token"},
        {packet(d, trunk, token, "Vis\\r\\nX: 1"), false, "CR LF in from"},
        {packet(d, trunk, token, "Visitor"), true, "the domain's trunk"},
    };
    for (const button_case& k : cases) {
        SCOPED_TRACE(k.why);
        alice_page->frames();  // the anonymous page is alice's here; only its account differs
        connection_of(alice).account_id = 0;
        process_websocket_command(connection_of(0), str(k.json.c_str()));
        connection_of(0).account_id = alice;
        const std::vector<std::string> sip = posted_sip();
        EXPECT_EQ(sip.size(), k.sent ? 1u : 0u);
        if (k.sent && !sip.empty()) {
            EXPECT_EQ(sip[0].rfind("INVITE sip:500@calls.example.com;line=" + token + " SIP/2.0\r\n", 0), 0u) << sip[0];
            EXPECT_NE(sip[0].find("\r\nFrom: \"Visitor\" <sip:webrtc@calls.example.com>"), std::string::npos) << sip[0];
        }
    }
    EXPECT_TRUE(check_web_call_line(str(d.c_str()), str(trunk, 0), str(token.c_str())));
    EXPECT_FALSE(check_web_call_line(str(d.c_str()), str(other, 0), str(other_token.c_str())));
}

} // namespace

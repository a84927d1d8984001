// Digest authentication of received requests and the answers to the
// challenges of others: the RFC 2617 section 3.5 vector through both
// sides, nonce counts and single-use nonces, refusals, the address
// restriction, the rules of a call port, and the pre-computed answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/random.h"
#include "crypto/digest_response.h"
#include "media/call_port.h"
#include "server/settings.h"
#include "server/srv_trunks.h"
#include "sip/digest_answer.h"
#include "sip/digest_auth.h"
#include "sip/port_dialog.h"
#include "net/sip/text_helpers.h"
#include "sip/trunk_registration.h"
#include "sip/user_agent.h"
#include "system/settings_table.h"
#include "transaction_fixture.h"

namespace {

// RFC 2617 section 3.5.
const char* const rfc_user = "Mufasa";
const char* const rfc_realm = "testrealm@host.com";
const char* const rfc_password = "Circle Of Life";
const char* const rfc_nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
const char* const rfc_uri = "/dir/index.html";
const char* const rfc_cnonce = "0a4f113b";
const char* const rfc_opaque = "5ccc069c403ebaf9f0171e9517f40e41";
const char* const rfc_response = "6629fae49393a05397450978507c4ef1";

std::string rfc_authorization(const std::string& nc, const std::string& response)
{
    return std::string("Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, nc=") +
           nc + ", cnonce=\"0a4f113b\", response=\"" + response + "\", opaque=\"" + rfc_opaque + "\"";
}

str rfc_digest(const char* nc)
{
    return digest_response(str(rfc_nonce), str(rfc_user), str(rfc_realm), str(rfc_password), str("GET"),
                           str(rfc_uri), str("auth"), str(nc), str(rfc_cnonce));
}

bool check(const std::string& value, str_pair_map& store, bool& known, const char* password = rfc_password)
{
    return check_authorization(str(value.c_str()), str("GET"), str(rfc_uri), str(rfc_realm), str(rfc_user),
                               str(password), store, known);
}

// Bytes whose low four bits spell the RFC's client nonce.
void rfc_cnonce_source(void* out, size_t len)
{
    static const unsigned char digits[] = {0, 10, 4, 15, 1, 1, 3, 11};
    auto* bytes = static_cast<unsigned char*>(out);
    for (size_t i = 0; i < len; i++)
        bytes[i] = digits[i % 8] | 0x30;
}

const ip_address phone = ipv4("192.0.2.20", 5062);

std::string request_text(const std::string& method, const std::string& authorization)
{
    std::string text = method + " sip:200@pbx.example.com SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP 192.0.2.20:5062;branch=z9hG4bK-1\r\n"
                                "From: <sip:100@pbx.example.com>;tag=f1\r\n"
                                "To: <sip:200@pbx.example.com>\r\n"
                                "Call-ID: auth-1@phone\r\n"
                                "CSeq: 1 " +
                       method + "\r\nMax-Forwards: 70\r\n";
    if (!authorization.empty())
        text += "Authorization: " + authorization + "\r\n";
    return text + "Content-Length: 0\r\n\r\n";
}

// The answer a phone sends to a challenge of ours, without qop.
std::string phone_answer(const str& nonce, const char* password, const char* method = "INVITE")
{
    const str digest = digest_response(nonce, str("100"), str("pbx.example.com"), str(password), str(method),
                                       str("sip:200@pbx.example.com"), str(), str(), str());
    return "Digest username=\"100\",realm=\"pbx.example.com\",nonce=\"" + to_std(nonce) +
           "\",uri=\"sip:200@pbx.example.com\",response=\"" + to_std(digest) + "\",algorithm=MD5";
}

class digest_auth_test : public transaction_test {
protected:
    void SetUp() override
    {
        transaction_test::SetUp();
        srv_store_setting(setting::allow_empty_passwords, str("false"));
        clear_srvtrunks();
        trunk_callid_index.clear();
    }
    void TearDown() override
    {
        set_random_source(nullptr);
        clear_srvtrunks();
        trunk_callid_index.clear();
        transaction_test::TearDown();
    }

    // The one packet the last step sent.
    posted_packet only_sent()
    {
        auto posted = take_posted();
        EXPECT_EQ(posted.size(), 1u);
        return posted.empty() ? posted_packet() : posted.front();
    }

    // The nonce of the WWW-Authenticate of a 401.
    static str nonce_of(const posted_packet& p)
    {
        const std::string challenge = header_of(p.text, "WWW-Authenticate");
        return get_list_param(str(challenge.substr(7).c_str()), str("nonce"), ',');
    }
};

}  // namespace

TEST_F(digest_auth_test, nonces_are_lower_case_hex_of_their_length_and_differ)
{
    const str a = make_nonce();
    const str b = make_nonce();
    EXPECT_EQ(a.length(), 32);
    EXPECT_EQ(make_cnonce().length(), 8);
    EXPECT_NE(a, b);
    for (int i = 0; i < a.length(); i++)
        EXPECT_TRUE((a.at(i) >= '0' && a.at(i) <= '9') || (a.at(i) >= 'a' && a.at(i) <= 'f')) << to_std(a);
}

TEST_F(digest_auth_test, rfc2617_vector_and_the_nonce_count_rules)
{
    ASSERT_EQ(to_std(rfc_digest("00000001")), rfc_response);
    str_pair_map store;
    store[str(rfc_nonce)] = {str(), str()};
    bool known = false;
    EXPECT_TRUE(check(rfc_authorization("00000001", rfc_response), store, known));
    EXPECT_TRUE(known);
    EXPECT_EQ(to_std(store[str(rfc_nonce)].first), rfc_cnonce);
    EXPECT_EQ(to_std(store[str(rfc_nonce)].second), "00000001");

    // The same cnonce with a rising count passes.
    const std::string second = to_std(rfc_digest("00000002"));
    EXPECT_TRUE(check(rfc_authorization("00000002", second), store, known));
    EXPECT_EQ(to_std(store[str(rfc_nonce)].second), "00000002");

    // Repeating the count fails and forgets the nonce.
    EXPECT_FALSE(check(rfc_authorization("00000002", second), store, known));
    EXPECT_FALSE(known);
    EXPECT_EQ(store.count(str(rfc_nonce)), 0u);
    EXPECT_FALSE(check(rfc_authorization("00000003", to_std(rfc_digest("00000003"))), store, known));
    EXPECT_FALSE(known);
}

TEST_F(digest_auth_test, qop_answers_that_break_the_rules)
{
    struct qop_case {
        const char* what;
        std::string value;
        bool kept;  // the nonce entry survives
    };
    const std::string good = rfc_authorization("00000001", rfc_response);
    const std::string other_cnonce = std::string("Digest username=\"Mufasa\",nonce=\"") + rfc_nonce +
                                     "\",uri=\"/dir/index.html\",qop=auth,nc=00000002,cnonce=\"ffffffff\","
                                     "response=\"" +
                                     to_std(digest_response(str(rfc_nonce), str(rfc_user), str(rfc_realm),
                                                            str(rfc_password), str("GET"), str(rfc_uri), str("auth"),
                                                            str("00000002"), str("ffffffff"))) +
                                     "\"";
    const qop_case cases[] = {
        {"a changed cnonce", other_cnonce, false},
        {"a falling count", rfc_authorization("00000000", to_std(rfc_digest("00000000"))), false},
        {"a wrong digest with a rising count", rfc_authorization("00000002", rfc_response), true},
        {"no nc", std::string("Digest username=\"Mufasa\",nonce=\"") + rfc_nonce +
                      "\",qop=auth,cnonce=\"0a4f113b\",response=\"" + rfc_response + "\"",
         false},
    };
    for (const qop_case& c : cases) {
        SCOPED_TRACE(c.what);
        str_pair_map store;
        store[str(rfc_nonce)] = {str(), str()};
        bool known = false;
        ASSERT_TRUE(check(good, store, known));
        EXPECT_FALSE(check(c.value, store, known));
        EXPECT_EQ(store.count(str(rfc_nonce)) == 1, c.kept);
        EXPECT_EQ(known, c.kept);
    }
    // A first answer with a wrong digest keeps the fresh nonce.
    str_pair_map store;
    store[str(rfc_nonce)] = {str(), str()};
    bool known = false;
    EXPECT_FALSE(check(good, store, known, "wrong"));
    EXPECT_TRUE(known);
    EXPECT_EQ(store.count(str(rfc_nonce)), 1u);
    EXPECT_TRUE(check(good, store, known));
}

TEST_F(digest_auth_test, the_parts_of_an_authorization_value)
{
    const str no_qop = digest_response(str(rfc_nonce), str(rfc_user), str(rfc_realm), str(rfc_password), str("GET"),
                                       str(rfc_uri), str(), str(), str());
    struct value_case {
        const char* what;
        std::string value;
        bool passes;
        bool known;
    };
    const std::string r = to_std(no_qop);
    const std::string n = rfc_nonce;
    const value_case cases[] = {
        {"complete", "Digest username=\"Mufasa\",nonce=\"" + n + "\",uri=\"/dir/index.html\",response=\"" + r + "\"",
         true, true},
        {"no username", "Digest nonce=\"" + n + "\",uri=\"/dir/index.html\",response=\"" + r + "\"", true, true},
        {"no uri", "Digest username=\"Mufasa\",nonce=\"" + n + "\",response=\"" + r + "\"", true, true},
        {"another scheme word", "Basic username=\"Mufasa\",nonce=\"" + n + "\",response=\"" + r + "\"", true, true},
        {"parameter names in capitals", "Digest USERNAME=\"Mufasa\",NONCE=\"" + n + "\",RESPONSE=\"" + r + "\"", true,
         true},
        {"another user", "Digest username=\"Simba\",nonce=\"" + n + "\",response=\"" + r + "\"", false, false},
        {"another uri", "Digest username=\"Mufasa\",nonce=\"" + n + "\",uri=\"/other\",response=\"" + r + "\"",
         false, false},
        {"an unknown nonce", "Digest username=\"Mufasa\",nonce=\"abc\",response=\"" + r + "\"", false, false},
        {"a wrong digest", "Digest username=\"Mufasa\",nonce=\"" + n + "\",response=\"" + std::string(32, '0') + "\"",
         false, true},
        {"no response", "Digest username=\"Mufasa\",nonce=\"" + n + "\"", false, true},
        {"only a scheme", "Digest", false, false},
        {"empty", "", false, false},
    };
    for (const value_case& c : cases) {
        SCOPED_TRACE(c.what);
        str_pair_map store;
        store[str(rfc_nonce)] = {str(), str()};
        bool known = false;
        EXPECT_EQ(check(c.value, store, known), c.passes);
        EXPECT_EQ(known, c.known);
        // Without qop a nonce that was looked at is used up.
        EXPECT_EQ(store.count(str(rfc_nonce)), c.known ? 0u : 1u);
    }
}

TEST_F(digest_auth_test, a_challenge_then_a_single_use_answer)
{
    str_pair_map store;
    sip_message bare = received(request_text("INVITE", ""), phone);
    EXPECT_TRUE(challenge_request(bare, store, str("pbx.example.com"), str("100"), str("secret")));
    const posted_packet challenge = only_sent();
    EXPECT_EQ(start_line_of(challenge.text), "SIP/2.0 401 Authentication Required");
    const str nonce = nonce_of(challenge);
    EXPECT_EQ(header_of(challenge.text, "WWW-Authenticate"),
              "Digest realm=\"pbx.example.com\",nonce=\"" + to_std(nonce) +
                  "\",domain=\"sip:200@pbx.example.com\",algorithm=MD5");
    EXPECT_EQ(store.size(), 1u);
    EXPECT_NE(header_of(challenge.text, "To").find(";tag="), std::string::npos) << to_std(challenge.text);

    sip_message answered = received(request_text("INVITE", phone_answer(nonce, "secret")), phone);
    EXPECT_FALSE(challenge_request(answered, store, str("pbx.example.com"), str("100"), str("secret")));
    EXPECT_TRUE(take_posted().empty());

    // The same answer again: the nonce was used, so a new challenge.
    sip_message replayed = received(request_text("INVITE", phone_answer(nonce, "secret")), phone);
    EXPECT_TRUE(challenge_request(replayed, store, str("pbx.example.com"), str("100"), str("secret")));
    const posted_packet again = only_sent();
    EXPECT_EQ(start_line_of(again.text), "SIP/2.0 401 Authentication Required");
    EXPECT_NE(nonce_of(again), nonce);
    EXPECT_EQ(header_of(again.text, "Warning"), "");
}

TEST_F(digest_auth_test, a_wrong_password_gets_no_warning_and_no_new_challenge)
{
    str_pair_map store;
    const str nonce = issue_nonce(store);
    sip_message wrong = received(request_text("INVITE", phone_answer(nonce, "guess")), phone);
    EXPECT_TRUE(challenge_request(wrong, store, str("pbx.example.com"), str("100"), str("secret")));
    const posted_packet refusal = only_sent();
    EXPECT_EQ(start_line_of(refusal.text), "SIP/2.0 401 Authentication Required");
    // Nothing names the password: the answer is that of a missing account.
    EXPECT_EQ(header_of(refusal.text, "Warning"), "");
    EXPECT_EQ(header_of(refusal.text, "WWW-Authenticate"), "");
    EXPECT_TRUE(store.empty());

    // The nonce was used without qop: the next try gets a fresh challenge.
    sip_message retry = received(request_text("INVITE", phone_answer(nonce, "secret")), phone);
    EXPECT_TRUE(challenge_request(retry, store, str("pbx.example.com"), str("100"), str("secret")));
    const posted_packet fresh = only_sent();
    EXPECT_NE(header_of(fresh.text, "WWW-Authenticate"), "");
    EXPECT_EQ(header_of(fresh.text, "Warning"), "");
}

TEST_F(digest_auth_test, any_authorization_header_of_the_request_may_pass)
{
    str_pair_map store;
    const str nonce = issue_nonce(store);
    std::string text = request_text("INVITE", "Digest username=\"999\",nonce=\"x\",response=\"y\"");
    text.insert(text.find("Content-Length"), "Authorization: " + phone_answer(nonce, "secret") + "\r\n");
    sip_message request = received(text, phone);
    EXPECT_FALSE(challenge_request(request, store, str("pbx.example.com"), str("100"), str("secret")));
    EXPECT_TRUE(take_posted().empty());
}

TEST_F(digest_auth_test, empty_passwords)
{
    struct empty_case {
        const char* what;
        const char* allow;
        bool any;                     // challenge_request_any with one pair
        bool with_header;             // an answer computed with the empty password
        const char* expected_status;  // "" when accepted
    };
    const empty_case cases[] = {
        {"allowed", "true", false, false, ""},
        {"allowed, list", "true", true, false, ""},
        {"not allowed", "false", false, false, "SIP/2.0 403 Forbidden"},
        {"only exactly true allows", "TRUE", false, false, "SIP/2.0 403 Forbidden"},
        {"not allowed, list of the single pair", "false", true, false, "SIP/2.0 403 Forbidden"},
        {"not allowed, list, answered with the empty password", "false", true, true, ""},
        {"not allowed, one user, even answered", "false", false, true, "SIP/2.0 403 Forbidden"},
    };
    for (const empty_case& c : cases) {
        SCOPED_TRACE(c.what);
        srv_store_setting(setting::allow_empty_passwords, str(c.allow));
        str_pair_map store;
        const str nonce = issue_nonce(store);
        sip_message request = received(request_text("INVITE", c.with_header ? phone_answer(nonce, "") : ""), phone);
        const bool refused =
            c.any ? challenge_request_any(request, store, str("pbx.example.com"), {{str("100"), str()}})
                  : challenge_request(request, store, str("pbx.example.com"), str("100"), str());
        const auto posted = take_posted();
        EXPECT_EQ(refused, *c.expected_status != 0);
        if (*c.expected_status) {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(start_line_of(posted[0].text), c.expected_status);
        } else {
            EXPECT_TRUE(posted.empty());
        }
    }
}

TEST_F(digest_auth_test, a_list_tries_every_pair_and_an_empty_list_is_challenged)
{
    str_pair_map store;
    const str nonce = issue_nonce(store);
    const credential_list accounts = {{str("101"), str("one")}, {str("100"), str("secret")}};
    sip_message request = received(request_text("INVITE", phone_answer(nonce, "secret")), phone);
    EXPECT_FALSE(challenge_request_any(request, store, str("pbx.example.com"), accounts));
    EXPECT_TRUE(take_posted().empty());

    sip_message nobody = received(request_text("INVITE", ""), phone);
    EXPECT_TRUE(challenge_request_any(nobody, store, str("pbx.example.com"), credential_list()));
    const posted_packet challenge = only_sent();
    EXPECT_EQ(start_line_of(challenge.text), "SIP/2.0 401 Authentication Required");
    EXPECT_FALSE(nonce_of(challenge).is_empty());
}

TEST_F(digest_auth_test, the_store_is_trimmed_by_its_smallest_key)
{
    str_pair_map store;
    for (int i = 0; i < 257; i++)
        store[str(i, 3)] = {str(), str()};
    ASSERT_EQ(store.size(), 257u);
    ASSERT_EQ(to_std(store.begin()->first), "000");
    const str added = issue_nonce(store);
    EXPECT_EQ(store.size(), 257u);
    EXPECT_EQ(store.count(str("000")), 0u);
    EXPECT_EQ(store.count(str("001")), 1u);
    EXPECT_EQ(store.count(added), 1u);
    for (int i = 0; i < 10; i++)
        issue_nonce(store);
    EXPECT_EQ(store.size(), 257u);
}

TEST_F(digest_auth_test, the_address_restriction)
{
    struct address_case {
        const char* what;
        const char* list;
        bool refused;
        bool authenticated;
    };
    const address_case cases[] = {
        {"no list", " \t\r\n", false, false},
        {"listed network", "10.0.0.0/8 192.0.2.0/24", false, true},
        {"listed address", "192.0.2.20", false, true},
        {"not listed", "10.0.0.0/8", true, false},
        {"a typo opens nothing", "192.0.2.0/x", true, false},
    };
    for (const address_case& c : cases) {
        SCOPED_TRACE(c.what);
        sip_message request = received(request_text("INVITE", ""), phone);
        EXPECT_EQ(check_auth_addresses(request, str(c.list)), c.refused);
        EXPECT_EQ(request.transport_authenticated, c.authenticated);
        const auto posted = take_posted();
        EXPECT_EQ(posted.size(), c.refused ? 1u : 0u);
        if (c.refused && !posted.empty()) {
            EXPECT_EQ(start_line_of(posted[0].text), "SIP/2.0 403 Forbidden");
        }
    }
}

TEST_F(digest_auth_test, which_requests_of_a_call_port_are_challenged)
{
    struct port_case {
        const char* what;
        const char* method;
        bool cancel, bye, all, invite_done, authenticated;
        const char* trunk;
        const char* addresses;
        const char* expected;  // "" accepted, else the status line sent
    };
    const port_case cases[] = {
        {"INVITE", "INVITE", false, false, false, false, false, "", "", "SIP/2.0 401 Authentication Required"},
        {"ACK never", "ACK", true, true, true, false, false, "", "", ""},
        {"CANCEL not asked for", "CANCEL", false, false, false, false, false, "", "", ""},
        {"CANCEL asked for", "CANCEL", true, false, false, false, false, "", "",
         "SIP/2.0 401 Authentication Required"},
        {"BYE not asked for", "BYE", false, false, false, false, false, "", "", ""},
        {"BYE asked for", "BYE", false, true, false, false, false, "", "", "SIP/2.0 401 Authentication Required"},
        {"after the first INVITE", "INVITE", false, false, false, true, false, "", "", ""},
        {"after the first INVITE, everything asked for", "INFO", false, false, true, true, false, "", "",
         "SIP/2.0 401 Authentication Required"},
        {"already authenticated", "INVITE", false, false, false, false, true, "", "", ""},
        {"a trunk's call from the trunk's address", "INVITE", false, false, false, false, false, "7", "", ""},
        // Bound by a line parameter or a domain that anyone can write.
        {"a trunk's call from elsewhere", "INVITE", false, false, false, false, false, "8", "",
         "SIP/2.0 401 Authentication Required"},
        {"a trunk the server half does not hold", "INVITE", false, false, false, false, false, "99", "",
         "SIP/2.0 401 Authentication Required"},
        {"the loopback trunk", "INVITE", false, false, false, false, false, "lo", "", ""},
        {"a listed address", "INVITE", false, false, false, false, false, "", "192.0.2.0/24", ""},
        {"an address not listed", "INVITE", false, false, false, false, false, "7", "10.0.0.0/8",
         "SIP/2.0 403 Forbidden"},
    };
    srvtrunks[str("7")].trusted_addresses = {str("udp:192.0.2.20:5060")};
    srvtrunks[str("8")].trusted_addresses = {str("udp:198.51.100.8:5060")};
    for (const port_case& c : cases) {
        SCOPED_TRACE(c.what);
        take_port(3, "auth-1@phone");
        call_port& port = *get_call_port(3);
        port.auth_cancel = c.cancel;
        port.auth_bye = c.bye;
        port.auth_own_dialog = c.all;
        port.invite_done = c.invite_done;
        port.trunk = str(c.trunk);
        port.auth_addresses = str(c.addresses);
        port.auth_realm = str("pbx.example.com");
        port.credentials = {{str("100"), str("secret")}};
        port.auth_nonces.clear();
        sip_message request = received(request_text(c.method, ""), phone);
        request.transport_authenticated = c.authenticated;
        EXPECT_EQ(authenticate_port_request(port, request), *c.expected != 0);
        const auto posted = take_posted();
        if (*c.expected) {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(start_line_of(posted[0].text), c.expected);
        } else {
            EXPECT_TRUE(posted.empty());
        }
        free_ports();
    }
}

TEST_F(digest_auth_test, the_port_member_checks_as_the_free_function_does)
{
    take_port(3, "auth-1@phone");
    call_port& port = *get_call_port(3);
    port.auth_cancel = port.auth_bye = port.auth_own_dialog = port.invite_done = false;
    port.trunk = str();
    port.auth_addresses = str();
    port.auth_realm = str("pbx.example.com");
    port.credentials = {{str("100"), str("secret")}};
    port.auth_nonces.clear();
    sip_message invite = received(request_text("INVITE", ""), phone);
    EXPECT_TRUE(port.authenticate_request(invite));
    const str nonce = nonce_of(only_sent());
    EXPECT_EQ(port.auth_nonces.count(nonce), 1u);
    sip_message answered = received(request_text("INVITE", phone_answer(nonce, "secret")), phone);
    EXPECT_FALSE(port.authenticate_request(answered));
    EXPECT_TRUE(take_posted().empty());
    EXPECT_TRUE(port.auth_nonces.empty());
    free_ports();
}

TEST_F(digest_auth_test, trunk_messages_and_publications_use_the_host_as_realm)
{
    srv_trunk& trunk = srvtrunks[str("7")];
    trunk.key = str("7");
    trunk.reg_account = str("acct");
    trunk.reg_pass = str("pw");
    sip_message message = received(request_text("MESSAGE", ""), phone);
    EXPECT_TRUE(trunk_check_request_auth(str("7"), message));
    const posted_packet challenge = only_sent();
    EXPECT_NE(header_of(challenge.text, "WWW-Authenticate").find("realm=\"pbx.example.com\""), std::string::npos);
    EXPECT_EQ(trunk.nonces.size(), 1u);

    // The answer of the trunk's user passes.
    const str nonce = nonce_of(challenge);
    const str digest = digest_response(nonce, str("acct"), str("pbx.example.com"), str("pw"), str("MESSAGE"),
                                       str("sip:200@pbx.example.com"), str(), str(), str());
    sip_message answered = received(
        request_text("MESSAGE", "Digest username=\"acct\",nonce=\"" + to_std(nonce) + "\",response=\"" +
                                    to_std(digest) + "\""),
        phone);
    EXPECT_FALSE(authenticate_trunk_message(trunk, answered));
    EXPECT_TRUE(take_posted().empty());

    // A trunk the server half does not hold is refused.
    sip_message unknown = received(request_text("MESSAGE", ""), phone);
    EXPECT_TRUE(trunk_check_request_auth(str("8"), unknown));
    EXPECT_EQ(start_line_of(only_sent().text), "SIP/2.0 403 Forbidden");

    str_pair_map publication;
    sip_message publish = received(request_text("PUBLISH", ""), phone);
    EXPECT_TRUE(authenticate_publish(publication, str("100"), str("secret"), publish));
    EXPECT_EQ(start_line_of(only_sent().text), "SIP/2.0 401 Authentication Required");
    sip_message marked = received(request_text("PUBLISH", ""), phone);
    marked.transport_authenticated = true;
    EXPECT_FALSE(authenticate_publish(publication, str("100"), str("secret"), marked));
}

TEST_F(digest_auth_test, registrations_check_the_addresses_before_the_credentials)
{
    str_pair_map store;
    const credential_list accounts = {{str("100"), str("secret")}};
    sip_message listed = received(request_text("REGISTER", ""), phone);
    EXPECT_FALSE(authenticate_registration(listed, store, str("192.0.2.20"), str("pbx.example.com"), accounts));
    EXPECT_TRUE(listed.transport_authenticated);
    sip_message other = received(request_text("REGISTER", ""), phone);
    EXPECT_TRUE(authenticate_registration(other, store, str(""), str("pbx.example.com"), accounts));
    EXPECT_EQ(start_line_of(only_sent().text), "SIP/2.0 401 Authentication Required");
}

TEST_F(digest_auth_test, answering_the_rfc2617_challenge)
{
    set_random_source(rfc_cnonce_source);
    take_port(4, "answer-1@pbx");
    const std::vector<str> challenges = {
        str("Basic realm=\"x\""),
        str("Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""),
    };
    const str value = answer_challenge_header(str("Authorization"), str("answer-1@pbx"), challenges, str("default"),
                                              str("GET"), str(rfc_uri), str(rfc_user), str(rfc_password), 4);
    EXPECT_EQ(to_std(value), std::string("Digest realm=\"testrealm@host.com\",nonce=\"") + rfc_nonce +
                                 "\",response=\"" + rfc_response +
                                 "\",username=\"Mufasa\",uri=\"/dir/index.html\",qop=auth,nc=00000001,"
                                 "cnonce=\"0a4f113b\",opaque=\"" +
                                 rfc_opaque + "\",algorithm=MD5");
    const call_port& port = *get_call_port(4);
    EXPECT_EQ(to_std(port.digest_qop), "auth");
    EXPECT_EQ(port.digest_nc, 1);
    EXPECT_EQ(to_std(port.digest_nonce), rfc_nonce);
    EXPECT_EQ(to_std(port.authorization_header), "Authorization");

    // The answer passes our own check of it.
    str_pair_map store;
    store[str(rfc_nonce)] = {str(), str()};
    bool known = false;
    EXPECT_TRUE(check(to_std(value), store, known));
    get_call_port(4)->digest_qop = str();
}

TEST_F(digest_auth_test, which_challenges_are_answered_and_how)
{
    struct answer_case {
        const char* what;
        std::vector<const char*> challenges;
        const char* expected;  // "" for no answer
        bool stored;
    };
    // Fixed cnonce "0a4f113b"; user "u", password "p", INVITE sip:b@h.
    const answer_case cases[] = {
        {"only Basic", {"Basic realm=\"r\""}, "", false},
        {"nothing", {}, "", false},
        {"qop names another token first", {"Digest realm=\"r\",nonce=\"n\",qop=\"auth-int, auth\""}, "qop=auth,", true},
        {"qop names only other tokens", {"Digest realm=\"r\",nonce=\"n\",qop=\"auth-int\""}, "algorithm=MD5", false},
        {"qop in capitals is another token", {"Digest realm=\"r\",nonce=\"n\",qop=\"AUTH\""}, "algorithm=MD5", false},
        {"scheme word in any case", {"digest realm=\"r\",nonce=\"n\""}, "algorithm=MD5", false},
        {"an empty realm takes the default", {"Digest nonce=\"n\""}, "realm=\"default\"", false},
        {"a SHA-256 challenge is passed over for the MD5 one",
         {"Digest realm=\"r\",nonce=\"s\",algorithm=SHA-256", "Digest realm=\"r\",nonce=\"m\",algorithm=MD5"},
         "nonce=\"m\"", false},
        {"quotes in the realm stay inside the quoted string", {"Digest realm=\"a\\\"b\",nonce=\"n\""},
         "realm=\"a\\\"b\"", false},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.what);
        set_random_source(rfc_cnonce_source);
        take_port(4, "answer-2@pbx");
        get_call_port(4)->digest_qop = str();
        std::vector<str> challenges;
        for (const char* text : c.challenges)
            challenges.push_back(str(text));
        const str value = answer_challenge_header(str("Proxy-Authorization"), str("answer-2@pbx"), challenges,
                                                  str("default"), str("INVITE"), str("sip:b@h"), str("u"), str("p"), 4);
        if (!*c.expected) {
            EXPECT_TRUE(value.is_empty()) << to_std(value);
        } else {
            EXPECT_NE(to_std(value).find(c.expected), std::string::npos) << to_std(value);
            EXPECT_EQ(to_std(value).find("\r"), std::string::npos);
        }
        EXPECT_EQ(!get_call_port(4)->digest_qop.is_empty(), c.stored);
        EXPECT_EQ(port_authorization(*get_call_port(4), str("BYE"), str("sip:b@h")).is_empty(), !c.stored);
        free_ports();
        get_call_port(4)->digest_qop = str();
    }
}

TEST_F(digest_auth_test, pre_computed_answers_count_up_from_two)
{
    set_random_source(rfc_cnonce_source);
    take_port(5, "answer-3@pbx");
    call_port& port = *get_call_port(5);
    port.digest_qop = str();
    EXPECT_TRUE(port_authorization(port, str("BYE"), str("sip:b@h")).is_empty());
    answer_challenge_header(str("Authorization"), str("answer-3@pbx"),
                            {str("Digest realm=\"testrealm@host.com\",nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\","
                                 "qop=\"auth\",opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"")},
                            str(), str("GET"), str(rfc_uri), str(rfc_user), str(rfc_password), 5);
    const str second = port_authorization(port, str("GET"), str(rfc_uri));
    EXPECT_NE(to_std(second).find(",nc=00000002,"), std::string::npos) << to_std(second);
    EXPECT_NE(to_std(second).find(std::string("response=\"") + to_std(rfc_digest("00000002")) + "\""),
              std::string::npos);
    for (int i = 3; i < 17; i++)
        port_authorization(port, str("GET"), str(rfc_uri));
    EXPECT_NE(to_std(port_authorization(port, str("GET"), str(rfc_uri))).find(",nc=00000011,"), std::string::npos);

    // The server side accepts the rising counts with one cnonce.
    str_pair_map store;
    store[str(rfc_nonce)] = {str(), str()};
    bool known = false;
    port.digest_nc = 0;
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(check(to_std(port_authorization(port, str("GET"), str(rfc_uri))), store, known)) << i;
    free_ports();
    port.digest_qop = str();
}

TEST_F(digest_auth_test, a_trunk_register_keeps_its_answer)
{
    set_random_source(rfc_cnonce_source);
    srv_trunk& trunk = srvtrunks[str("7")];
    trunk.key = str("7");
    trunk_callid_index[str("reg-1@pbx")] = str("7");
    const std::vector<str> challenge = {str("Digest realm=\"carrier\",nonce=\"abc\",qop=\"auth\"")};
    // Another method leaves the trunk alone.
    answer_challenge_header(str("Authorization"), str("reg-1@pbx"), challenge, str(), str("OPTIONS"),
                            str("sip:carrier"), str("acct"), str("pw"), -1);
    EXPECT_TRUE(trunk.auth_qop.is_empty());
    EXPECT_TRUE(trunk_authorization(trunk, str("REGISTER"), str("sip:carrier")).is_empty());
    answer_challenge_header(str("Authorization"), str("reg-1@pbx"), challenge, str(), str("REGISTER"),
                            str("sip:carrier"), str("acct"), str("pw"), -1);
    EXPECT_EQ(to_std(trunk.auth_qop), "auth");
    EXPECT_EQ(to_std(trunk.auth_header), "Authorization");
    EXPECT_EQ(to_std(trunk.auth_username), "acct");
    const str next = trunk_authorization(trunk, str("REGISTER"), str("sip:carrier"));
    EXPECT_EQ(to_std(next).rfind("Digest realm=\"carrier\",nonce=\"abc\",response=\"", 0), 0u);
    EXPECT_NE(to_std(next).find(",nc=00000002,cnonce=\"0a4f113b\",algorithm=MD5"), std::string::npos);
}

TEST_F(digest_auth_test, answer_challenge_prefers_www_authenticate)
{
    sip_message request = outgoing_request("INVITE", "sip:bob@192.0.2.5");
    EXPECT_TRUE(answer_challenge(request, {str("Digest realm=\"w\",nonce=\"1\"")}, {str("Digest realm=\"p\",nonce=\"2\"")},
                                 str("alice"), str("secret"), -1));
    EXPECT_NE(to_std(request.get_header(str("Authorization"), str())).find("realm=\"w\""), std::string::npos);
    EXPECT_TRUE(request.get_header(str("Proxy-Authorization"), str()).is_empty());

    sip_message proxied = outgoing_request("INVITE", "sip:bob@192.0.2.5");
    EXPECT_TRUE(answer_challenge(proxied, {str("Basic realm=\"w\"")}, {str("Digest nonce=\"2\"")}, str("alice"),
                                 str("secret"), -1));
    // The default realm is the host of the From URI.
    EXPECT_NE(to_std(proxied.get_header(str("Proxy-Authorization"), str())).find("realm=\"pbx.example.com\""),
              std::string::npos);

    sip_message neither = outgoing_request("INVITE", "sip:bob@192.0.2.5");
    EXPECT_FALSE(answer_challenge(neither, {str("Basic realm=\"w\"")}, {}, str("alice"), str("secret"), -1));
    EXPECT_TRUE(neither.headers.empty());
}

TEST_F(digest_auth_test, quote_with_backslashes_escapes_outside_the_plain_range)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", "\"\""},
        {"abc#[\\]~", "\"abc#[\\\\]~\""},
        {"a b!\"", "\"a\\ b\\!\\\"\""},
        {std::string("\x01\x7f\xc3", 3), std::string("\"\\\x01\\\x7f\\\xc3\"", 8)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(quote_with_backslashes(str(c.in.data(), int(c.in.size())))), c.out) << c.in;
}

// The digest's URI is the Request-URI as the client wrote it: the second
// word of the start line, whatever blanks, tabs or line end surround it;
// a start line without one falls back to the parsed Request-URI.
TEST_F(digest_auth_test, the_request_uri_is_read_as_written)
{
    const struct {
        std::string text;
        std::string uri;
    } cases[] = {
        {"REGISTER sip:127.0.0.1:5060 SIP/2.0\r\nCall-ID: a\r\n\r\n", "sip:127.0.0.1:5060"},
        {"REGISTER\tsip:a@b;x=1\tSIP/2.0\r\nCall-ID: a\r\n\r\n", "sip:a@b;x=1"},
        {"INVITE  \t SIP:%41lice@Host  SIP/2.0\nCall-ID: a\n\n", "SIP:%41lice@Host"},
        {"  BYE sip:q@r SIP/2.0\r\n\r\n", "sip:q@r"},
        {"OPTIONS sip:x@y\r\nCall-ID: a\r\n\r\n", "sip:x@y"},
        {"OPTIONS sip:x@y", "sip:x@y"},
        {"OPTIONS \r\nsip:x@y SIP/2.0\r\n\r\n", ""},
        {"REGISTER\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        const sip_message m(str(c.text.data(), int(c.text.size())));
        EXPECT_EQ(to_std(request_uri_text(m)), c.uri) << c.text;
    }
}

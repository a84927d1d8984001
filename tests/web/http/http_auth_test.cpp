// HTTP authentication: Digest answers of a phone to a real challenge (one
// use, nonce count, expiry), Basic credentials of phones, the 401
// challenges as sent, and the slowdown that holds output back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codec.h"
#include "crypto/digest_response.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_auth.h"
#include "web/rest/rest_access.h"
#include "support/connection_test_peer.h"

namespace {

// The value of a parameter of the challenge line: name="value".
std::string challenge_param(const std::string& answer, const std::string& name)
{
    const size_t at = answer.find(name + "=\"");
    if (at == std::string::npos)
        return "";
    const size_t start = at + name.size() + 2;
    return answer.substr(start, answer.find('"', start) - start);
}

class http_auth_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        registry_assign_defaults();
        clear_access_lists();
        start_log_capture();
        ctrl_run_mutex.lock("http_auth_test", 1);
        http_challenges.clear();
        tbl_users.set(account, col::users::domain, str("3"), save::later);
        mac_row = tbl_macs.new_row(false);
        tbl_macs.set(mac_row, col::macs::adr, str("0004F2AABBCC"), save::later);
        tbl_macs.set(mac_row, col::macs::pass, str("phone-pw"), save::later);
        tbl_macs.set(mac_row, col::macs::user, str(account, 0), save::later);
        empty_row = tbl_macs.new_row(false);
        tbl_macs.set(empty_row, col::macs::adr, str("0004F2000000"), save::later);
        tbl_macs.set(empty_row, col::macs::user, str(account, 0), save::later);
        c.id = 31;
        c.http_version = str("HTTP/1.1");
        ASSERT_TRUE(peer.connect(c));
    }
    void TearDown() override
    {
        tbl_macs.delete_row(mac_row);
        tbl_macs.delete_row(empty_row);
        http_challenges.clear();
        remove_all_connections();
        ctrl_run_mutex.unlock("http_auth_test", 2);
        stop_log_capture();
        clear_access_lists();
    }

    // A Digest challenge as the phone reads it: the nonce.
    std::string challenge()
    {
        send_auth_challenge(c, str("Tarvu PBX"), 1, true);
        const std::string answer = peer.read_answer();
        EXPECT_EQ(answer.rfind("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"Tarvu PBX\",qop=\"auth\",", 0),
                  0u)
            << answer;
        EXPECT_NE(answer.find("\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n\r\nUnauthorized request\r\n"),
                  std::string::npos)
            << answer;
        return challenge_param(answer, "nonce");
    }

    std::string digest_header(const std::string& nonce, const char* user, const char* password, const char* nc)
    {
        const str response = digest_response(str(nonce.c_str()), str(user), str("Tarvu PBX"), str(password), str("GET"),
                                              str("/prov/x.cfg"), str("auth"), str(nc), str("c0ffee"));
        return std::string("Digest username=\"") + user + "\",realm=\"Tarvu PBX\",nonce=\"" + nonce +
               "\",uri=\"/prov/x.cfg\",qop=auth,nc=" + nc + ",cnonce=\"c0ffee\",response=\"" +
               text_of(response) + "\",opaque=\"x\"";
    }

    bool check(const std::string& authorization, int& acc, bool& device)
    {
        int domain = 0;
        acc = 0;
        return check_http_authorization(c, str("GET /prov/x.cfg HTTP/1.1"), str(authorization.c_str()), acc, domain,
                                        device);
    }

    static constexpr int account = 4711;
    int mac_row = 0;
    int empty_row = 0;
    tcp_connection c;
    connection_peer peer;
};

TEST_F(http_auth_test, a_digest_answer_serves_once)
{
    std::string nonce = challenge();
    ASSERT_EQ(nonce.size(), 32u);
    EXPECT_EQ(http_challenges.size(), 1u);
    int acc = 0;
    bool device = false;
    const std::string header = digest_header(nonce, "0004f2aabbcc", "phone-pw", "00000001");
    EXPECT_TRUE(check(header, acc, device));
    EXPECT_TRUE(device);
    EXPECT_EQ(acc, account);
    EXPECT_TRUE(http_challenges.empty());
    // The client's address and port are trusted for the session time-out.
    EXPECT_EQ(check_address_lists(c.socket.get_peer_address(), 3), 1);
    // The same answer again is read as Basic credentials, which fail.
    EXPECT_FALSE(check(header, acc, device));
    EXPECT_FALSE(device);
}

TEST_F(http_auth_test, digest_answers_that_fail)
{
    struct digest_case {
        const char* name;
        const char* user;
        const char* password;
        const char* nc;
        bool logged;   // "Digest authentication failed for %s"
    };
    const std::vector<digest_case> cases = {
        {"wrong password", "0004f2aabbcc", "guess", "00000001", true},
        {"unknown phone", "0004f2999999", "phone-pw", "00000001", true},
        {"empty stored password", "0004f2000000", "", "00000001", true},
        {"nonce count 0", "0004f2aabbcc", "phone-pw", "00000000", false},
        {"nonce count no number", "0004f2aabbcc", "phone-pw", "zz", false},
    };
    for (const digest_case& k : cases) {
        // A count that lets no challenge take the answer falls to the Basic
        // check, whose failure holds the output back: released here.
        c.slowed = false;
        clear_log();
        const std::string nonce = challenge();
        int acc = 0;
        bool device = true;
        EXPECT_FALSE(check(digest_header(nonce, k.user, k.password, k.nc), acc, device)) << k.name;
        EXPECT_FALSE(device) << k.name;
        EXPECT_EQ(log_has(std::string("Digest authentication failed for ") + k.user), k.logged) << k.name;
        http_challenges.clear();
    }
    // An expired challenge takes no answer.
    c.slowed = false;
    const std::string nonce = challenge();
    expire_challenge(str(nonce.c_str()));
    int acc = 0;
    bool device = false;
    EXPECT_FALSE(check(digest_header(nonce, "0004f2aabbcc", "phone-pw", "00000001"), acc, device));
}

TEST_F(http_auth_test, basic_credentials_of_phones)
{
    struct basic_case {
        const char* credentials;
        bool accepted;
    };
    const std::vector<basic_case> cases = {
        {"0004f2aabbcc:phone-pw", true},
        {"0004F2AABBCC:phone-pw", true},
        {"0004f2aabbcc:phone-p", false},
        {"0004f2aabbcc:phone-pw2", false},
        {"0004f2000000:", false},   // an empty stored password matches nothing
        {"0004f2000000", false},
    };
    for (const basic_case& k : cases) {
        int acc = 0;
        bool device = false;
        const std::string header = "Basic " + text_of(base64_encode(str(k.credentials), 0));
        EXPECT_EQ(check(header, acc, device), k.accepted) << k.credentials;
        EXPECT_EQ(device, k.accepted) << k.credentials;
    }
}

TEST_F(http_auth_test, a_failed_basic_login_slows_the_answer)
{
    c.host = str("no-such-domain.example");
    int acc = 0;
    bool device = false;
    EXPECT_FALSE(check("Basic " + text_of(base64_encode(str("someone:pw"), 0)), acc, device));
    EXPECT_TRUE(c.slowed);
    EXPECT_NE(c.slowdown_timer.queue, nullptr);
    send_auth_challenge(c, str("example.com"), 4, false);
    EXPECT_EQ(peer.read_for(200), "") << "held back";
    connection_map[c.id];   // the release finds the connection by id
    resume_slowed_connection(c.id);   // another connection of that id
    EXPECT_TRUE(c.slowed);
    c.slowed = false;
    c.flush();
    EXPECT_EQ(peer.read_answer(), "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"example.com\"\r\n"
                                  "Content-Type: text/plain\r\nContent-Length: 22\r\n\r\nUnauthorized request\r\n");
    slowdown(c, 0);
    EXPECT_FALSE(c.slowed);
}

TEST_F(http_auth_test, secrets_compare_whole)
{
    EXPECT_TRUE(secrets_equal(str("abc"), str("abc")));
    EXPECT_TRUE(secrets_equal(str(), str()));
    EXPECT_FALSE(secrets_equal(str("abc"), str("abd")));
    EXPECT_FALSE(secrets_equal(str("abc"), str("abcd")));
    EXPECT_FALSE(secrets_equal(str("abc"), str()));
}

TEST_F(http_auth_test, an_account_belongs_to_its_domain_only)
{
    EXPECT_EQ(account_in_domain(str("3"), str("4711")), str("4711"));
    EXPECT_EQ(account_in_domain(str("4"), str("4711")), str());
    EXPECT_EQ(account_in_domain(str("3"), str("0")), str());
    EXPECT_EQ(account_in_domain(str("3"), str("abc")), str());
}

TEST_F(http_auth_test, the_address_list_of_a_client)
{
    EXPECT_TRUE(client_address_allowed(c, str()));
    EXPECT_TRUE(client_address_allowed(c, str("192.0.2.0/24")));   // 127.0.0.1 always
    EXPECT_FALSE(c.address_trusted);
    note_admin_login(c);
    EXPECT_TRUE(c.address_trusted);
}

} // namespace

// A tenant's phones across what the administrators do to its accounts and
// to the domain itself, through the whole program with curl and phones that
// write their SIP by hand: an extension deleted and made again under its
// name and password, or its whole domain deleted and made again, is
// registered by its phone at the first try, as a phone answers one
// challenge and gives up on a second.
#include <functional>
#include <memory>
#include <string>

#include "rest_program.h"
#include "served_pbx.h"
#include "sip_digest_answer.h"
#include "sip_udp_socket.h"
#include "support/missing_tool.h"
#include "system/program_runner.h"
#include "system/system_fixture.h"

namespace {

const char* const root = "admin:Root-pw-1234";
const char* const password_41 = "Secret-41-pass";
const std::string make_41 = std::string("{\"type\":\"extensions\",\"account_ext\":\"41\",\"password\":\"") + password_41 +
                            "\",\"web_pass\":\"Web-41-pass\"}";

// A REGISTER of extension 41 of example.com from the socket's port.
std::string register_of_41(const sip_udp_socket& from, const std::string& call_id, int cseq,
                           const std::string& authorization)
{
    const std::string host = "127.0.0.1:" + std::to_string(from.local_port);
    return "REGISTER sip:example.com SIP/2.0\r\nVia: SIP/2.0/UDP " + host + ";branch=z9hG4bK-" +
           std::to_string(from.local_port) + "-" + std::to_string(cseq) + ";rport\r\nFrom: <sip:41@example.com>;tag=" +
           std::to_string(from.local_port) + "\r\nTo: <sip:41@example.com>\r\nCall-ID: " + call_id +
           "\r\nCSeq: " + std::to_string(cseq) + " REGISTER\r\nMax-Forwards: 70\r\nContact: <sip:41@" + host +
           ">\r\nExpires: 300\r\n" + authorization + "Content-Length: 0\r\n\r\n";
}

// The final answer to the REGISTER (sent again, as a phone over UDP does,
// until one comes), answered once with 41's password when challenged, as a
// phone does: a second challenge is the answer.
std::string final_answer(const sip_udp_socket& phone, const std::string& call_id, int& cseq)
{
    auto exchange = [&](const std::string& authorization) {
        std::string got;
        wait_until(
            [&] {
                phone.send_text(register_of_41(phone, call_id, cseq, authorization));
                for (got = phone.receive(500); got.rfind("SIP/2.0 1", 0) == 0;)
                    got = phone.receive(500);
                return got.rfind("SIP/2.0 ", 0) == 0;
            },
            60000);
        return got;
    };
    std::string answer = exchange("");
    if (answer.rfind("SIP/2.0 401 ", 0) == 0 && !sip_header(answer, "WWW-Authenticate").empty()) {
        cseq++;
        answer = exchange(digest_authorization(answer, "REGISTER", "sip:example.com", "41", password_41));
    }
    cseq++;
    return answer;
}

class tenant_life_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    void start()
    {
        server = std::make_unique<served_pbx>([] {});
        ASSERT_NE(prepare_call_tables("example.com", {{"40", "Secret-40-pass", ""}, {"41", password_41, ""}}, {}, {}),
                  0);
        std::string why;
        ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why)) << why;
        ASSERT_EQ(curl("admin:", "POST", "rest/system/config", "{\"pw_pass\":\"Root-pw-1234\"}"), "200");
    }

    // The answer's status code; its body goes to body.txt.
    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body = "")
    {
        return rest_curl(http_port, {.credentials = credentials, .method = method, .path = path, .body = body});
    }

    // Whether 41 has a registration from the port.
    bool bound_from(int port)
    {
        return curl(root, "GET", "rest/user/41@example.com/registration") == "200" &&
               rest_answer().find("\"adr\":\"udp:127.0.0.1:" + std::to_string(port) + "\"") != std::string::npos;
    }

    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0;
};

}  // namespace

TEST_F(tenant_life_program, an_account_made_again_under_its_old_name_and_password_registers_at_the_first_try)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());

    struct change {
        const char* what;
        std::function<void()> act;
    };
    const change changes[] = {
        {"the extension is deleted and made again",
         [&] {
             EXPECT_EQ(curl(root, "DELETE", "rest/domain/example.com/addacc/41"), "200");
             EXPECT_EQ(rest_answer(), "true");
             EXPECT_EQ(curl(root, "POST", "rest/domain/example.com/addacc", make_41), "200") << rest_answer();
         }},
        {"the domain is deleted and made again with the extension",
         [&] {
             EXPECT_EQ(curl(root, "DELETE", "rest/system/domains/example.com"), "200");
             EXPECT_EQ(curl(root, "POST", "rest/system/domains", "[\"example.com\"]"), "200");
             EXPECT_EQ(rest_answer(), "\"ok\"");
             EXPECT_EQ(curl(root, "POST", "rest/domain/example.com/addacc", make_41), "200") << rest_answer();
         }},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        // The old phone of 41 is registered when the change comes.
        const sip_udp_socket old_phone(sip_port);
        ASSERT_GE(old_phone.fd, 0);
        int cseq = 1;
        std::string answer = final_answer(old_phone, "old-" + std::to_string(old_phone.local_port) + "@test", cseq);
        ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer << read_whole("output.txt");
        ASSERT_TRUE(bound_from(old_phone.local_port)) << rest_answer();

        c.act();
        EXPECT_FALSE(bound_from(old_phone.local_port)) << rest_answer();

        // The new account's phone: one challenge, answered with the
        // password, and it is registered.
        const sip_udp_socket phone(sip_port);
        ASSERT_GE(phone.fd, 0);
        cseq = 1;
        answer = final_answer(phone, "new-" + std::to_string(phone.local_port) + "@test", cseq);
        EXPECT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer;
        EXPECT_TRUE(bound_from(phone.local_port)) << rest_answer();
    }
}

// A phone whose extension was deleted is registered no more: its next
// refresh in the same dialog, without credentials, is not answered 200
// (the server half used to answer it by itself, for a binding that was
// gone), so the phone does not believe it can still be reached.
TEST_F(tenant_life_program, a_phone_whose_account_is_gone_is_not_told_its_refresh_holds)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const sip_udp_socket phone(sip_port);
    ASSERT_GE(phone.fd, 0);
    const std::string call_id = "gone-" + std::to_string(phone.local_port) + "@test";
    int cseq = 1;
    std::string answer = final_answer(phone, call_id, cseq);
    ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer << read_whole("output.txt");
    // A plain refresh holds while the account is there.
    phone.send_text(register_of_41(phone, call_id, cseq++, ""));
    answer = phone.receive(30000);
    ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer;

    EXPECT_EQ(curl(root, "DELETE", "rest/domain/example.com/addacc/41"), "200");
    EXPECT_EQ(rest_answer(), "true");
    phone.send_text(register_of_41(phone, call_id, cseq++, ""));
    answer = phone.receive(30000);
    EXPECT_NE(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer << read_whole("output.txt");
}

// Instant messages through the whole program: two phones register with
// sipp from ports that the test then holds as plain sockets; a MESSAGE
// from one to the other's extension reaches the other's registration as a
// MESSAGE of the program, five at a time, and each answer lets one waiting
// message go.
#include <set>
#include <string>
#include <vector>

#include "system/program_runner.h"
#include "served_pbx.h"
#include "sip_digest_answer.h"
#include "sip_udp_socket.h"
#include "sipp_road_fixture.h"
#include "system/system_fixture.h"

namespace {

std::string body_of(const std::string& message)
{
    const size_t at = message.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : message.substr(at + 4);
}

class instant_message_program : public sipp_road_test {
protected:
    // The program's counters of messages in flight and waiting.
    static std::string counters(served_pbx& server)
    {
        const std::string report = server.memory_report();
        const size_t at = report.find("\"ctd\":");
        return at == std::string::npos ? report : report.substr(at + 6, report.find('}', at) - at - 5);
    }
    // The MESSAGE requests that reach the phone within the time, each
    // Call-ID once (the program repeats an unanswered one), in order.
    static std::vector<std::string> distinct_messages(const sip_udp_socket& phone, size_t wanted, int limit_ms,
                                                      std::set<std::string>& seen)
    {
        std::vector<std::string> out;
        wait_until(
            [&] {
                const std::string got = phone.receive(200);
                if (got.rfind("MESSAGE ", 0) == 0 && seen.insert(sip_header(got, "Call-ID")).second)
                    out.push_back(got);
                return out.size() >= wanted;
            },
            limit_ms);
        return out;
    }
};

}  // namespace

TEST_F(instant_message_program, a_message_reaches_the_other_phone_and_answers_release_the_queue)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int port_a = free_udp_port(), port_b = free_udp_port();
    register_phone("40", port_a);
    register_phone("41", port_b);
    // The phones' ports, now that their registrations name them.
    const sip_udp_socket a(sip_port, INADDR_LOOPBACK, port_a), b(sip_port, INADDR_LOOPBACK, port_b);
    ASSERT_GE(a.fd, 0);
    ASSERT_GE(b.fd, 0);

    // One message: the sender gets its 200, the receiver the program's
    // MESSAGE to its contact, with the text and both parties.
    a.send_text(message_40_to_41(port_a, "im-1@test", "hello Bob"));
    std::string sender_answer;
    ASSERT_TRUE(wait_until([&] { return (sender_answer = a.receive(200)).rfind("SIP/2.0 200", 0) == 0; }, 60000))
        << output();
    std::set<std::string> seen;
    std::vector<std::string> got = distinct_messages(b, 1, 60000, seen);
    ASSERT_EQ(got.size(), 1u) << output();
    const std::string& first = got[0];
    EXPECT_EQ(first.rfind("MESSAGE sip:41@127.0.0.1:" + std::to_string(port_b), 0), 0u) << first;
    EXPECT_NE(sip_header(first, "From").find("sip:40@example.com"), std::string::npos) << first;
    EXPECT_NE(sip_header(first, "To").find("sip:41@example.com"), std::string::npos) << first;
    EXPECT_EQ(sip_header(first, "Content-Type"), "text/plain") << first;
    EXPECT_EQ(body_of(first), "hello Bob") << first;
    EXPECT_NE(sip_header(first, "Call-ID").find("@pbx"), std::string::npos) << first;
    EXPECT_TRUE(served_pbx::output_has("Sending IM from", 30000)) << output();

    // Its answer takes it out of flight.
    EXPECT_EQ(counters(server), "{\"sent_messages\":1,\"waiting_messages\":0}");
    b.send_text(answer_ok(first, "im-b"));
    EXPECT_TRUE(wait_until([&] { return counters(server) == "{\"sent_messages\":0,\"waiting_messages\":0}"; }, 60000))
        << counters(server);

    // Six more at once: five reach the phone, the sixth waits until the
    // phone answers one of them.
    for (int i = 2; i <= 7; i++)
        a.send_text(message_40_to_41(port_a, "im-" + std::to_string(i) + "@test", "text " + std::to_string(i)));
    got = distinct_messages(b, 5, 60000, seen);
    ASSERT_EQ(got.size(), 5u) << output();
    EXPECT_TRUE(wait_until([&] { return counters(server) == "{\"sent_messages\":5,\"waiting_messages\":1}"; }, 60000))
        << counters(server);
    b.send_text(answer_ok(got[0], "im-b"));
    const std::vector<std::string> sixth = distinct_messages(b, 1, 60000, seen);
    ASSERT_EQ(sixth.size(), 1u) << output();
    EXPECT_EQ(body_of(sixth[0]), "text 7");
}

// Extension 40 sends from a port it never registered from (a second
// client, or the phone's own port changed): no registration vouches for
// it, so its MESSAGE is challenged for 40's password. A wrong answer is
// challenged again and nothing is delivered; the right one is answered 200
// and the message reaches 41's phone as from 40.
TEST_F(instant_message_program, a_message_from_an_unregistered_port_is_delivered_once_its_digest_proves_the_sender)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int port_b = free_udp_port();
    register_phone("41", port_b);
    const sip_udp_socket b(sip_port, INADDR_LOOPBACK, port_b), a(sip_port);
    ASSERT_GE(b.fd, 0);
    ASSERT_GE(a.fd, 0);

    // The answer to a MESSAGE, skipping anything else the port gets.
    auto answer_to = [&](const std::string& request) {
        a.send_text(request);
        std::string got;
        wait_until([&] { return (got = a.receive(200)).rfind("SIP/2.0 ", 0) == 0; }, 60000);
        return got;
    };
    auto with_cseq = [](std::string request, int cseq, const std::string& authorization) {
        request.replace(request.find("CSeq: 1 MESSAGE"), 15, "CSeq: " + std::to_string(cseq) + " MESSAGE");
        request.insert(request.find("Max-Forwards:"), authorization);
        return request;
    };
    const std::string first = message_40_to_41(a.local_port, "im-digest@test", "proven hello");
    std::string answer = answer_to(first);
    ASSERT_EQ(answer.rfind("SIP/2.0 401 ", 0), 0u) << answer << output();
    EXPECT_NE(sip_header(answer, "WWW-Authenticate").find("realm=\"example.com\""), std::string::npos) << answer;

    answer = answer_to(with_cseq(first, 2, digest_authorization(answer, "MESSAGE", "sip:41@example.com", "40",
                                                                "not-the-password")));
    ASSERT_EQ(answer.rfind("SIP/2.0 401 ", 0), 0u) << answer;
    // Refused answers used up their nonce: a fresh challenge first.
    answer = answer_to(with_cseq(first, 3, ""));
    ASSERT_EQ(answer.rfind("SIP/2.0 401 ", 0), 0u) << answer;
    answer = answer_to(with_cseq(first, 4, digest_authorization(answer, "MESSAGE", "sip:41@example.com", "40",
                                                                "secret-40")));
    EXPECT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer << output();

    std::set<std::string> seen;
    const std::vector<std::string> got = distinct_messages(b, 1, 60000, seen);
    ASSERT_EQ(got.size(), 1u) << output();
    EXPECT_NE(sip_header(got[0], "From").find("sip:40@example.com"), std::string::npos) << got[0];
    EXPECT_EQ(body_of(got[0]), "proven hello") << got[0];
    b.send_text(answer_ok(got[0], "im-b"));
    // Only the proven one went on.
    EXPECT_TRUE(distinct_messages(b, 1, 3000, seen).empty());
}

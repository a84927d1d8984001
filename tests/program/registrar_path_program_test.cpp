// Registrations as phones behind an edge proxy and phones that clear their
// bindings make them, through the whole program: a REGISTER that carries
// a Path is answered with that Path and "Supported: path", and what the
// program sends to the phone afterwards goes to the edge first; a
// "Contact: *" removes every binding of the account but only with Expires
// 0, and leaves the subscriptions of the same phone alone.
#include <string>

#include "system/program_runner.h"
#include "served_pbx.h"
#include "sip_digest_answer.h"
#include "sip_udp_socket.h"
#include "sipp_road_fixture.h"
#include "system/system_fixture.h"

namespace {

// A REGISTER or SUBSCRIBE of extension 41 of example.com from the socket's
// port, with the header lines given (each ending in CRLF).
std::string request_of_41(const char* method, const std::string& uri, const std::string& to,
                          const sip_udp_socket& from, const std::string& call_id, int cseq,
                          const std::string& headers)
{
    const std::string via_host = "127.0.0.1:" + std::to_string(from.local_port);
    return std::string(method) + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP " + via_host + ";branch=z9hG4bK-" +
           call_id + "-" + std::to_string(cseq) + "\r\nFrom: <sip:41@example.com>;tag=path-" + call_id + "\r\nTo: " +
           to + "\r\nCall-ID: " + call_id + "\r\nCSeq: " + std::to_string(cseq) + " " + method +
           "\r\nMax-Forwards: 70\r\n" + headers + "Content-Length: 0\r\n\r\n";
}

// The final answer of the program to the request, challenged once for 41's
// password when it asks; the CSeq goes up by one for the second try.
std::string final_answer(const sip_udp_socket& phone, const char* method, const std::string& uri,
                         const std::string& to, const std::string& call_id, int& cseq, const std::string& headers)
{
    auto exchange = [&](const std::string& authorization) {
        phone.send_text(request_of_41(method, uri, to, phone, call_id, cseq, authorization + headers));
        std::string got;
        wait_until(
            [&] {
                got = phone.receive(200);
                return got.rfind("SIP/2.0 ", 0) == 0 && got.rfind("SIP/2.0 1", 0) != 0;
            },
            60000);
        return got;
    };
    std::string answer = exchange("");
    if (answer.rfind("SIP/2.0 401 ", 0) == 0) {
        cseq++;
        answer = exchange(digest_authorization(answer, method, uri, "41", "secret-41"));
    }
    cseq++;
    return answer;
}

// Whether a request with the text in its body reaches the socket within
// the time; other datagrams are passed over.
bool request_with_text_arrives(const sip_udp_socket& socket, const std::string& text, int limit_ms)
{
    return wait_until(
        [&] {
            const std::string got = socket.receive(200);
            return got.rfind("SIP/2.0 ", 0) != 0 && got.find("\r\n\r\n" + text) != std::string::npos;
        },
        limit_ms);
}

// The next request (not an answer) that reaches the socket within the time.
std::string next_request(const sip_udp_socket& socket, int limit_ms)
{
    std::string got;
    wait_until(
        [&] {
            got = socket.receive(200);
            return !got.empty() && got.rfind("SIP/2.0 ", 0) != 0;
        },
        limit_ms);
    return got.rfind("SIP/2.0 ", 0) == 0 ? std::string() : got;
}

class registrar_path_program : public sipp_road_test {};

}  // namespace

TEST_F(registrar_path_program, a_phone_behind_an_edge_is_reached_through_its_path_and_a_star_clears_its_bindings)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int port_a = free_udp_port();
    register_phone("40", port_a);
    const sip_udp_socket a(sip_port, INADDR_LOOPBACK, port_a), edge(sip_port), phone(sip_port), second(sip_port);
    ASSERT_GE(a.fd, 0);
    ASSERT_GE(edge.fd, 0);
    ASSERT_GE(phone.fd, 0);
    ASSERT_GE(second.fd, 0);
    const std::string edge_uri = "<sip:edge@127.0.0.1:" + std::to_string(edge.local_port) + ";lr>";
    const std::string to_41 = "<sip:41@example.com>";

    // The phone registers through the edge, which put its Path in.
    int cseq = 1;
    std::string answer = final_answer(phone, "REGISTER", "sip:example.com", to_41, "path-reg@test", cseq,
                                      "Path: " + edge_uri + "\r\nSupported: path\r\nContact: <sip:41@127.0.0.1:" +
                                          std::to_string(phone.local_port) + ">\r\nExpires: 300\r\n");
    ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer << output();
    EXPECT_EQ(sip_header(answer, "Path"), edge_uri) << answer;
    EXPECT_EQ(sip_header(answer, "Supported"), "path") << answer;

    // 40's message for 41 leaves for the edge, routed by the Path, with the
    // phone's own contact as its target; nothing goes to the phone directly.
    a.send_text(message_40_to_41(port_a, "path-im@test", "through the edge"));
    const std::string routed = next_request(edge, 60000);
    EXPECT_EQ(routed.rfind("MESSAGE sip:41@127.0.0.1:" + std::to_string(phone.local_port) + " SIP/2.0\r\n", 0), 0u)
        << routed << output();
    EXPECT_EQ(sip_header(routed, "Route"), edge_uri) << routed;
    edge.send_text(answer_ok(routed, "edge"));
    EXPECT_TRUE(phone.receive(500).empty());

    // A second phone of 41, registered directly, and a lamp subscription of
    // the first one: three rows of "registrations" for 41, four in all.
    int second_cseq = 1;
    answer = final_answer(second, "REGISTER", "sip:example.com", to_41, "second-reg@test", second_cseq,
                          "Contact: <sip:41@127.0.0.1:" + std::to_string(second.local_port) + ">\r\nExpires: 300\r\n");
    ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer;
    int subscribe_cseq = 1;
    answer = final_answer(phone, "SUBSCRIBE", "sip:40@example.com", "<sip:40@example.com>", "lamp-sub@test",
                          subscribe_cseq,
                          "Event: dialog\r\nContact: <sip:41@127.0.0.1:" + std::to_string(phone.local_port) +
                              ">\r\nExpires: 300\r\n");
    ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer;
    EXPECT_TRUE(wait_until([&] { return server.row_count("registrations") == 4; }, 60000))
        << server.row_count("registrations");

    // A star with another expiry than 0 is refused and changes nothing.
    answer = final_answer(second, "REGISTER", "sip:example.com", to_41, "second-reg@test", second_cseq,
                          "Contact: *\r\nExpires: 3600\r\n");
    EXPECT_EQ(answer.rfind("SIP/2.0 400 ", 0), 0u) << answer;
    EXPECT_EQ(server.row_count("registrations"), 4);

    // With Expires 0 it removes both bindings of 41, not 40's binding and
    // not the subscription.
    answer = final_answer(second, "REGISTER", "sip:example.com", to_41, "second-reg@test", second_cseq,
                          "Contact: *\r\nExpires: 0\r\n");
    EXPECT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer << output();
    EXPECT_TRUE(sip_header(answer, "Contact").empty()) << answer;
    EXPECT_TRUE(wait_until([&] { return server.row_count("registrations") == 2; }, 60000))
        << server.row_count("registrations");

    // A message for 41 now reaches neither the edge nor the phones.
    a.send_text(message_40_to_41(port_a, "after-star@test", "nobody home"));
    EXPECT_FALSE(request_with_text_arrives(edge, "nobody home", 3000));
    EXPECT_FALSE(request_with_text_arrives(second, "nobody home", 500));
}

// Phones behind a NAT over UDP, through the whole program: the phone
// names its private address in its Via and Contact, while its packets come
// from the NAT's public address and port (a loopback socket here). What
// the program sends it, answers and requests alike, must go to where its
// packets came from; its private address is not reachable.
#include <string>

#include "served_pbx.h"
#include "sip_digest_answer.h"
#include "sip_udp_socket.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/program_runner.h"
#include "system/system_fixture.h"

namespace {

// The private address that the phone behind the NAT believes it has.
const std::string private_host = "192.0.2.20:5060";

// A request of extension 40 of example.com written by the phone behind the
// NAT, sent from the socket: its Via and Contact name the private address.
std::string request_of_40(const std::string& method, const std::string& uri, const std::string& to,
                          const std::string& call_id, int cseq, const std::string& headers,
                          const std::string& body = "")
{
    return method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP " + private_host + ";rport;branch=z9hG4bK-" + call_id +
           "-" + std::to_string(cseq) + "\r\nFrom: <sip:40@example.com>;tag=nat-40\r\nTo: " + to +
           "\r\nCall-ID: " + call_id + "\r\nCSeq: " + std::to_string(cseq) + " " + method +
           "\r\nMax-Forwards: 70\r\nContact: <sip:40@" + private_host + ">\r\n" + headers +
           (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The next message at the socket that the test accepts, "" when none came
// within the time.
template <class Accept>
std::string next_message(const sip_udp_socket& socket, Accept accept, int limit_ms)
{
    std::string got;
    wait_until(
        [&] {
            got = socket.receive(200);
            return !got.empty() && accept(got);
        },
        limit_ms);
    return !got.empty() && accept(got) ? got : std::string();
}

bool is_final_answer(const std::string& m)
{
    return m.rfind("SIP/2.0 ", 0) == 0 && m.rfind("SIP/2.0 1", 0) != 0;
}

// The request at the socket whose method is given.
std::string next_request_of(const sip_udp_socket& socket, const std::string& method, int limit_ms)
{
    return next_message(socket, [&](const std::string& m) { return m.rfind(method + " ", 0) == 0; }, limit_ms);
}

// The request of the phone, sent again with 40's credentials when the
// program challenges it; the final answer ("" when none came). A challenged
// INVITE is acknowledged first.
std::string authorised(const sip_udp_socket& phone, const std::string& method, const std::string& uri,
                       const std::string& to, const std::string& call_id, int& cseq, const std::string& headers,
                       const std::string& body = "")
{
    phone.send_text(request_of_40(method, uri, to, call_id, cseq, headers, body));
    std::string answer = next_message(phone, is_final_answer, 60000);
    if (answer.rfind("SIP/2.0 401 ", 0) == 0) {
        if (method == "INVITE")
            phone.send_text("ACK " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP " + private_host + ";rport;branch=z9hG4bK-" +
                            call_id + "-" + std::to_string(cseq) + "\r\nFrom: " + sip_header(answer, "From") +
                            "\r\nTo: " + sip_header(answer, "To") + "\r\nCall-ID: " + call_id + "\r\nCSeq: " +
                            std::to_string(cseq) + " ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
        cseq++;
        phone.send_text(request_of_40(method, uri, to, call_id, cseq,
                                      digest_authorization(answer, method, uri, "40", "secret-40") + headers, body));
        answer = next_message(phone, is_final_answer, 60000);
    }
    cseq++;
    return answer;
}

class udp_nat_program : public sipp_road_test {};

}  // namespace

// 40 behind a NAT calls 41, who answers and then hangs up: the BYE for 40
// reaches it at the NAT's address and port, as the 200 did, and not at the
// private address of its Contact, which nobody can reach.
TEST_F(udp_nat_program, a_caller_behind_a_nat_hears_the_hang_up_of_the_callee)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const sip_udp_socket nat(sip_port);
    ASSERT_GE(nat.fd, 0);
    int cseq = 1;
    const std::string registered = authorised(nat, "REGISTER", "sip:example.com", "<sip:40@example.com>",
                                              "nat-reg@test", cseq, "Expires: 300\r\n");
    ASSERT_EQ(registered.rfind("SIP/2.0 200 ", 0), 0u) << registered << output();

    const int port_41 = free_udp_port();
    register_phone("41", port_41);
    auto callee = phone("phone_answer_hangs_up.xml", port_41, free_udp_port(), "b.log");

    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 192.0.2.20\r\ns=-\r\nc=IN IP4 192.0.2.20\r\nt=0 0\r\n"
                            "m=audio 40000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
    int call_cseq = 1;
    const std::string ok = authorised(nat, "INVITE", "sip:41@example.com", "<sip:41@example.com>", "nat-call@test",
                                      call_cseq, "", sdp);
    ASSERT_EQ(ok.rfind("SIP/2.0 200 ", 0), 0u) << ok << output();
    const std::string contact = sip_header(ok, "Contact");
    const std::string target = contact.substr(1, contact.find('>') - 1);
    nat.send_text("ACK " + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + private_host +
                  ";rport;branch=z9hG4bK-nat-ack\r\nFrom: " + sip_header(ok, "From") + "\r\nTo: " +
                  sip_header(ok, "To") + "\r\nCall-ID: nat-call@test\r\nCSeq: " + std::to_string(call_cseq - 1) +
                  " ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(wait_until([&] { return !logged_call_id("b.log").empty(); }, 60000))
        << read_whole("b.log") << output();

    // 41 hangs up.
    nudge(port_41, logged_call_id("b.log"));
    const std::string bye = next_request_of(nat, "BYE", 60000);
    ASSERT_FALSE(bye.empty()) << output();
    EXPECT_EQ(sip_header(bye, "Call-ID"), "nat-call@test") << bye;
    std::string bye_ok = "SIP/2.0 200 OK\r\n";
    for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"})
        bye_ok += std::string(name) + ": " + sip_header(bye, name) + "\r\n";
    nat.send_text(bye_ok + "Content-Length: 0\r\n\r\n");
    callee->join();
    EXPECT_TRUE(callee->passed()) << callee->output << read_whole("b.log");
    EXPECT_TRUE(calls_cleared(server)) << output();
}

// RFC 3261 lets blanks and tabs stand around the slashes of a Via's
// protocol and between the protocol and the address (RFC 4475 3.1.1.1):
// a phone that writes its Via so gets its answers at the address the Via
// names, with or without rport, as one that writes it tightly.
TEST_F(udp_nat_program, a_via_with_blanks_or_tabs_in_its_protocol_is_answered)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const sip_udp_socket phone(sip_port);
    ASSERT_GE(phone.fd, 0);
    // Registered from this socket, so that its OPTIONS are answered.
    const std::string own = "127.0.0.1:" + std::to_string(phone.local_port);
    int cseq = 1;
    auto register_request = [&](const std::string& authorization) {
        return "REGISTER sip:example.com SIP/2.0\r\nVia: SIP/2.0/UDP " + own + ";branch=z9hG4bK-lws-reg-" +
               std::to_string(cseq) + "\r\nFrom: <sip:40@example.com>;tag=lws\r\nTo: <sip:40@example.com>\r\n"
               "Call-ID: lws-reg@test\r\nCSeq: " + std::to_string(cseq) +
               " REGISTER\r\nMax-Forwards: 70\r\nContact: <sip:40@" + own + ">\r\nExpires: 300\r\n" + authorization +
               "Content-Length: 0\r\n\r\n";
    };
    phone.send_text(register_request(""));
    std::string answer = next_message(phone, is_final_answer, 60000);
    ASSERT_EQ(answer.rfind("SIP/2.0 401 ", 0), 0u) << answer << output();
    cseq++;
    phone.send_text(register_request(digest_authorization(answer, "REGISTER", "sip:example.com", "40", "secret-40")));
    answer = next_message(phone, is_final_answer, 60000);
    ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer << output();

    const struct {
        const char* name;
        std::string via;
    } cases[] = {
        {"tight", "SIP/2.0/UDP " + own + ";branch=z9hG4bK-lws-1"},
        {"tab", "SIP/2.0/UDP\t" + own + ";branch=z9hG4bK-lws-2"},
        {"tab and rport", "SIP/2.0/UDP\t" + own + ";rport;branch=z9hG4bK-lws-3"},
        {"blanks around slashes", "SIP  /   2.0 / UDP " + own + " ; branch = z9hG4bK-lws-4"},
        {"blanks around slashes and rport", "SIP / 2.0\t/\tUDP  " + own + ";rport;branch=z9hG4bK-lws-5"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string call_id = "lws-options-" + std::to_string(++n) + "@test";
        phone.send_text("OPTIONS sip:40@example.com SIP/2.0\r\nVia: " + c.via +
                        "\r\nFrom: <sip:40@example.com>;tag=lws\r\nTo: <sip:40@example.com>\r\nCall-ID: " + call_id +
                        "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
        const std::string got = next_message(
            phone, [&](const std::string& m) { return sip_header(m, "Call-ID") == call_id; }, 60000);
        ASSERT_EQ(got.rfind("SIP/2.0 200 ", 0), 0u) << got << output();
        EXPECT_EQ(sip_header(got, "Via").rfind("SIP/2.0/UDP " + own, 0), 0u) << got;
    }
}

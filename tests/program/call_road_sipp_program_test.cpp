// Calls through the whole program to a sipp phone where the caller's
// requests test the program's answers: a BYE repeated after its 200 (from
// a plain socket), and an offer of secure media only (RTP/SAVP with an
// SDES key) over UDP (sipp).
#include <functional>
#include <string>

#include "system/program_runner.h"
#include "served_pbx.h"
#include "sip_digest_answer.h"
#include "sip_udp_socket.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

namespace {

class call_road_sipp : public sipp_road_test {
protected:
    // The program started with extensions 40 (A) and 41 (B) of example.com,
    // each registered from a free port of its own.
    void start_two_phones(served_pbx& server, int& phone_a, int& phone_b)
    {
        ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
        ASSERT_NO_FATAL_FAILURE(start(server));
        phone_a = free_udp_port();
        phone_b = free_udp_port();
        register_phone("40", phone_a);
        register_phone("41", phone_b);
    }
};

// An offer of PCMA on the media port of loopback.
std::string pcma_offer(int media_port)
{
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
           std::to_string(media_port) + " RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
}

// The next message on the socket that passes the check, "" when none came
// in time.
std::string next_message(const sip_udp_socket& s, const std::function<bool(const std::string&)>& wanted)
{
    std::string got;
    wait_until([&] { return wanted(got = s.receive(200)); }, 60000);
    return wanted(got) ? got : std::string();
}

// The check for a final answer of the transaction ("2 INVITE").
std::function<bool(const std::string&)> final_to(const std::string& cseq)
{
    return [cseq](const std::string& m) {
        return m.rfind("SIP/2.0 ", 0) == 0 && m.rfind("SIP/2.0 1", 0) != 0 && sip_header(m, "CSeq") == cseq;
    };
}

// The tag of the address in the header, "" when it has none.
std::string tag_of(const std::string& message, const char* header)
{
    const std::string value = sip_header(message, header);
    const size_t at = value.find(";tag=");
    return at == std::string::npos ? std::string() : value.substr(at + 5);
}

}  // namespace

// A BYE whose 200 was slow is sent again; the repeat reaches the program
// after the call has ended and its port is gone. It is the same
// transaction, answered with the same 200 (RFC 3261 17.2.2), not 481. The
// caller is a plain socket: sipp would take the repeated 200 for a
// retransmission and send its BYE once more, without end.
TEST_F(call_road_sipp, a_bye_repeated_after_its_answer_gets_the_answer_again)
{
    served_pbx server([] {});
    int phone_a = 0, phone_b = 0;
    ASSERT_NO_FATAL_FAILURE(start_two_phones(server, phone_a, phone_b));
    auto b = callee("phone_answer.xml", phone_b, "b.log");
    const sip_udp_socket a(sip_port, INADDR_LOOPBACK, phone_a);
    ASSERT_GE(a.fd, 0);

    const std::string me = "127.0.0.1:" + std::to_string(phone_a);
    const std::string sdp = pcma_offer(free_udp_port());
    auto request = [&](const std::string& method, int cseq, const std::string& to_tag, const std::string& extra,
                       const std::string& body) {
        const std::string number = std::to_string(cseq);
        return method + " sip:41@example.com SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-rb-" +
               (method == "ACK" && to_tag.empty() ? "1" : number) + "\r\nFrom: <sip:40@example.com>;tag=rb\r\n"
               "To: <sip:41@example.com>" + (to_tag.empty() ? "" : ";tag=" + to_tag) +
               "\r\nCall-ID: repeated-bye@test\r\nCSeq: " + number + " " + method + "\r\nContact: <sip:40@" + me +
               ">\r\nMax-Forwards: 70\r\n" + extra + (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // The next final answer to the method (provisional ones passed over).
    auto final_answer = [&](const std::string& method) {
        std::string got;
        wait_until(
            [&] {
                got = a.receive(200);
                return got.rfind("SIP/2.0 ", 0) == 0 && got.rfind("SIP/2.0 1", 0) != 0 &&
                       sip_header(got, "CSeq").find(method) != std::string::npos;
            },
            60000);
        return got;
    };

    a.send_text(request("INVITE", 1, "", "", sdp));
    std::string answer = final_answer("INVITE");
    if (answer.rfind("SIP/2.0 401 ", 0) == 0) {
        a.send_text(request("ACK", 1, tag_of(answer, "To"), "", ""));
        a.send_text(request("INVITE", 2, "",
                            digest_authorization(answer, "INVITE", "sip:41@example.com", "40", "secret-40"), sdp));
        answer = final_answer("INVITE");
    }
    ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer << output();
    const std::string tag = tag_of(answer, "To");
    const int invite_cseq = std::stoi(sip_header(answer, "CSeq"));
    a.send_text(request("ACK", invite_cseq, tag, "", ""));
    ASSERT_TRUE(wait_until([&] { return read_whole("b.log").find("answered") != std::string::npos; }, 60000));

    const std::string bye = request("BYE", invite_cseq + 1, tag, "", "");
    a.send_text(bye);
    const std::string first = final_answer("BYE");
    ASSERT_EQ(first.rfind("SIP/2.0 200 ", 0), 0u) << first << output();
    // The call is over on both sides before the repeat comes.
    b->join();
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    a.send_text(bye);
    const std::string again = final_answer("BYE");
    EXPECT_EQ(again, first) << output();
}

// A phone that asks for secure media only over UDP: its keys would travel
// in the clear, so none is taken, and a plain answer would connect a call
// in which it hears nothing. The offer is refused with 488 before the call
// rings anybody, and nothing of the attempt stays.
TEST_F(call_road_sipp, a_secure_media_offer_over_udp_is_refused)
{
    served_pbx server([] {});
    int phone_a = 0, phone_b = 0;
    ASSERT_NO_FATAL_FAILURE(start_two_phones(server, phone_a, phone_b));
    const std::string out = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "srtp_offer_uac.xml -s 41 -key from 40 -au 40 -ap secret-40 -auth_uri 41@example.com -m 1 -t u1 "
        "-i 127.0.0.1 -p " + std::to_string(phone_a) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file a.log 2>&1; echo \"exit=$?\"");
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out << read_whole("a.log");
    const std::string log = read_whole("a.log");
    EXPECT_NE(log.find("final=488"), std::string::npos) << log << output();
    EXPECT_EQ(log.find("RTP/AVP"), std::string::npos) << log;
    EXPECT_TRUE(served_pbx::output_has("SRTP offer over an insecure transport", 30000)) << output();
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// A phone that moved during the call (a new network, a new port) tells the
// program with a re-INVITE whose Contact names its new address. When the
// other party hangs up, the BYE goes there (RFC 3261 12.2.2); it used to go
// to the Contact of the first INVITE, where nobody listened, and the
// phone's call stayed up. Both phones are plain sockets, so that B can hang
// up when the test says.
TEST_F(call_road_sipp, the_bye_follows_the_contact_of_a_reinvite)
{
    served_pbx server([] {});
    int phone_a = 0, phone_b = 0;
    ASSERT_NO_FATAL_FAILURE(start_two_phones(server, phone_a, phone_b));
    const sip_udp_socket a(sip_port, INADDR_LOOPBACK, phone_a);
    const sip_udp_socket b(sip_port, INADDR_LOOPBACK, phone_b);
    const sip_udp_socket moved(sip_port);
    ASSERT_GE(a.fd, 0);
    ASSERT_GE(b.fd, 0);
    ASSERT_GE(moved.fd, 0);

    const std::string me = "127.0.0.1:" + std::to_string(phone_a);
    const std::string new_contact = "<sip:40@127.0.0.1:" + std::to_string(moved.local_port) + ">";
    const std::string offer = pcma_offer(free_udp_port());
    auto request = [&](const std::string& method, int cseq, const std::string& to_tag, const std::string& contact,
                       const std::string& extra, const std::string& body) {
        const std::string number = std::to_string(cseq);
        return method + " sip:41@example.com SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-mv-" + number +
               (method == "ACK" ? "a" : "") + "\r\nFrom: <sip:40@example.com>;tag=mv\r\nTo: <sip:41@example.com>" +
               (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\nCall-ID: moved-phone@test\r\nCSeq: " + number + " " +
               method + "\r\nContact: " + contact + "\r\nMax-Forwards: 70\r\n" + extra +
               (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };

    // A calls B; B answers from its socket.
    const std::string a_contact = "<sip:40@" + me + ">";
    a.send_text(request("INVITE", 1, "", a_contact, "", offer));
    std::string answer = next_message(a, final_to("1 INVITE"));
    ASSERT_EQ(answer.rfind("SIP/2.0 401 ", 0), 0u) << answer << output();
    a.send_text(request("ACK", 1, tag_of(answer, "To"), a_contact, "", ""));
    a.send_text(request("INVITE", 2, "", a_contact,
                        digest_authorization(answer, "INVITE", "sip:41@example.com", "40", "secret-40"), offer));
    const std::string invite_b = next_message(b, [](const std::string& m) { return m.rfind("INVITE ", 0) == 0; });
    ASSERT_FALSE(invite_b.empty()) << output();
    const std::string b_contact = "<sip:41@127.0.0.1:" + std::to_string(phone_b) + ">";
    std::string ok_b = "SIP/2.0 200 OK\r\n";
    for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"})
        ok_b += std::string(name) + ": " + sip_header(invite_b, name) +
                (std::string(name) == "To" ? ";tag=bee" : "") + "\r\n";
    const std::string b_sdp = pcma_offer(free_udp_port());
    ok_b += "Contact: " + b_contact + "\r\nContent-Type: application/sdp\r\nContent-Length: " +
            std::to_string(b_sdp.size()) + "\r\n\r\n" + b_sdp;
    b.send_text(ok_b);
    answer = next_message(a, final_to("2 INVITE"));
    ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer << output();
    const std::string tag = tag_of(answer, "To");
    a.send_text(request("ACK", 2, tag, a_contact, "", ""));
    ASSERT_FALSE(next_message(b, [](const std::string& m) { return m.rfind("ACK ", 0) == 0; }).empty()) << output();

    // A moves: its re-INVITE names the new address.
    a.send_text(request("INVITE", 3, tag, new_contact, "", offer));
    answer = next_message(a, final_to("3 INVITE"));
    ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer << output();
    a.send_text(request("ACK", 3, tag, new_contact, "", ""));

    // B hangs up: the program's BYE to A reaches the new address.
    b.send_text("BYE " + b_contact.substr(1, b_contact.size() - 2) + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                std::to_string(phone_b) + ";branch=z9hG4bK-mv-bye\r\nFrom: " + sip_header(invite_b, "To") +
                ";tag=bee\r\nTo: " + sip_header(invite_b, "From") + "\r\nCall-ID: " + sip_header(invite_b, "Call-ID") +
                "\r\nCSeq: 9 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
    const std::string bye = next_message(moved, [](const std::string& m) { return m.rfind("BYE ", 0) == 0; });
    ASSERT_FALSE(bye.empty()) << output();
    EXPECT_EQ(bye.substr(0, bye.find("\r\n")),
              "BYE " + new_contact.substr(1, new_contact.size() - 2) + " SIP/2.0");
    std::string ok_a = "SIP/2.0 200 OK\r\n";
    for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"})
        ok_a += std::string(name) + ": " + sip_header(bye, name) + "\r\n";
    moved.send_text(ok_a + "Content-Length: 0\r\n\r\n");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();
}

// A caller gives up while the callee's phone has not yet answered the
// INVITE at all. A CANCEL sent then could overtake the INVITE, and the
// phone would ring for a call nobody is on (RFC 3261 9.1): the program
// waits for the phone's first provisional answer (a 100 or a 180), then
// cancels, and the phone's 487 ends the attempt.
TEST_F(call_road_sipp, a_cancel_waits_for_the_callee_s_first_provisional_answer)
{
    served_pbx server([] {});
    int phone_a = 0, phone_b = 0;
    ASSERT_NO_FATAL_FAILURE(start_two_phones(server, phone_a, phone_b));
    const sip_udp_socket a(sip_port, INADDR_LOOPBACK, phone_a);
    const sip_udp_socket b(sip_port, INADDR_LOOPBACK, phone_b);
    ASSERT_GE(a.fd, 0);
    ASSERT_GE(b.fd, 0);

    const std::string me = "127.0.0.1:" + std::to_string(phone_a);
    const std::string offer = pcma_offer(free_udp_port());
    auto starts = [](const char* text) {
        return [text](const std::string& m) { return m.rfind(text, 0) == 0; };
    };
    // B's answer to a request of the program, with B's tag unless none.
    auto answer_of_b = [](const std::string& request, const std::string& status, const std::string& to_tag) {
        std::string out = "SIP/2.0 " + status + "\r\n";
        for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"})
            out += std::string(name) + ": " + sip_header(request, name) +
                   (std::string(name) == "To" && !to_tag.empty() ? ";tag=" + to_tag : "") + "\r\n";
        return out + "Content-Length: 0\r\n\r\n";
    };

    for (const std::string provisional : {"100 Trying", "180 Ringing"}) {
        SCOPED_TRACE(provisional);
        const std::string call_id = "cancel-waits-" + provisional.substr(0, 3) + "@test";
        auto request = [&](const std::string& method, int cseq, const std::string& to_tag, const std::string& extra,
                           const std::string& body) {
            const std::string number = std::to_string(cseq);
            return method + " sip:41@example.com SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-cw-" +
                   provisional.substr(0, 3) + "-" + number + "\r\nFrom: <sip:40@example.com>;tag=cw\r\n"
                   "To: <sip:41@example.com>" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\nCall-ID: " + call_id +
                   "\r\nCSeq: " + number + " " + method + "\r\nContact: <sip:40@" + me +
                   ">\r\nMax-Forwards: 70\r\n" + extra + (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
                   "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        };
        const size_t mark = output().size();
        a.send_text(request("INVITE", 1, "", "", offer));
        const std::string challenge = next_message(a, final_to("1 INVITE"));
        ASSERT_EQ(challenge.rfind("SIP/2.0 401 ", 0), 0u) << challenge << output();
        a.send_text(request("ACK", 1, tag_of(challenge, "To"), "", ""));
        const std::string invite = request(
            "INVITE", 2, "", digest_authorization(challenge, "INVITE", "sip:41@example.com", "40", "secret-40"), offer);
        a.send_text(invite);
        const std::string invite_b = next_message(b, starts("INVITE "));
        ASSERT_FALSE(invite_b.empty()) << output();

        // A hangs up; B, silent so far, gets no CANCEL yet.
        std::string cancel = request("CANCEL", 2, "", "", "");
        a.send_text(cancel);
        EXPECT_EQ(next_message(a, final_to("2 CANCEL")).rfind("SIP/2.0 200 ", 0), 0u) << output();
        const std::string cancelled = next_message(a, final_to("2 INVITE"));
        EXPECT_EQ(cancelled.rfind("SIP/2.0 487 ", 0), 0u) << cancelled << output();
        a.send_text(request("ACK", 2, tag_of(cancelled, "To"), "", ""));
        std::string early;
        ASSERT_TRUE(wait_until(
            [&] {
                const std::string got = b.receive(100);
                if (got.rfind("CANCEL ", 0) == 0)
                    early = got;
                return !early.empty() ||
                       output().find("CANCEL waits for a provisional response", mark) != std::string::npos;
            },
            60000))
            << output();
        EXPECT_EQ(early, "") << "the CANCEL left before any answer of the phone";

        // B's first provisional answer lets the CANCEL go; B ends its INVITE
        // with 487, which the program acknowledges.
        b.send_text(answer_of_b(invite_b, provisional, provisional.rfind("100", 0) == 0 ? "" : "bee"));
        const std::string cancel_b = next_message(b, starts("CANCEL "));
        ASSERT_FALSE(cancel_b.empty()) << output();
        EXPECT_EQ(sip_header(cancel_b, "Call-ID"), sip_header(invite_b, "Call-ID"));
        const std::string invite_cseq = sip_header(invite_b, "CSeq");
        EXPECT_EQ(sip_header(cancel_b, "CSeq"), invite_cseq.substr(0, invite_cseq.find(' ')) + " CANCEL");
        b.send_text(answer_of_b(cancel_b, "200 OK", ""));
        b.send_text(answer_of_b(invite_b, "487 Request Terminated", "bee"));
        const std::string ack_b = next_message(b, starts("ACK "));
        EXPECT_FALSE(ack_b.empty()) << output();
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
            << output();
    }
}

// Transmission, the retransmission schedule, matching of received messages
// (retransmissions stopped, ACKs re-sent, stored responses repeated) and
// answering challenges with stored credentials. Timers are driven by hand:
// each one runs when the test says it fell due, and the schedule is read
// from the record.
#include <regex>

#include "media/call_port.h"
#include "server/settings.h"
#include "sip/cseq_table.h"
#include "sip/pending_packet.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "support/log_capture.h"
#include "system/settings_table.h"
#include "transaction_fixture.h"

namespace {

const ip_address far_end = ipv4("192.0.2.5", 5060);

class retransmission_test : public transaction_test {
protected:
    void SetUp() override
    {
        transaction_test::SetUp();
        srv_store_setting(setting::no_rport, str("false"));
        add_cseq_entry(str("call-1@pbx"), str("ftag1"), true);
        cseq_table[str("call-1@pbx ftag1")].next_number = 10;
    }
    // The request of the record as far as an answer to it reads it: a
    // compact record keeps only its keys.
    static sip_message request_of(const pending_packet_ptr& p)
    {
        if (!p->compact)
            return p->message();
        sip_message m;
        m.is_request = p->is_request();
        m.method = p->method();
        m.via = p->via();
        m.call_id = p->call_id();
        m.cseq = p->cseq();
        m.cseq_method = p->cseq_method();
        m.from.set_tag(p->from_tag());
        m.port = int16_t(p->port());
        return m;
    }
    // A response of the far end to the request of the record.
    static sip_message answer(const pending_packet_ptr& p, int status, const char* reason,
                              const ip_address& from = far_end)
    {
        sip_message r = sip_message::make_response(status, str(reason), request_of(p));
        r.to.set_tag(str("far"));
        r.remote = from;
        r.connection = str("udp:0");
        return r;
    }
    // The transmission times in ms of the record until its transaction
    // timer falls due, and the count of packets posted at each.
    std::vector<int> schedule(const pending_packet_ptr& p)
    {
        std::vector<int> times{0};
        EXPECT_EQ(take_posted().size(), 1u);
        int now = 0;
        const int end = p->transaction_timer.seconds_left() * 1000;
        while (p->retransmit_timer.is_armed()) {
            const int delay = p->backoff * 500;
            EXPECT_LE(p->retransmit_timer.ms_left(), delay);
            if (now + delay >= end)
                break;
            now += delay;
            fire(p->retransmit_timer);
            EXPECT_EQ(take_posted().size(), 1u) << now;
            times.push_back(now);
        }
        return times;
    }
    static std::string branch_of(const std::string& via)
    {
        std::smatch m;
        return std::regex_search(via, m, std::regex("branch=([^;]*)")) ? m[1].str() : "";
    }
};

}  // namespace

TEST_F(retransmission_test, an_unanswered_invite_follows_timer_a_and_ends_in_a_local_408)
{
    take_port(9, "call-1@pbx");
    sip_message invite = outgoing_request("INVITE", "sip:bob@192.0.2.5");
    invite.port = 9;
    send_packet(invite);
    const pending_packet_ptr p = record_of(str("call-1@pbx"));
    ASSERT_FALSE(p.is_null());
    const std::string via = to_std(p->message().via.front());
    EXPECT_TRUE(std::regex_match(
        via, std::regex("SIP/2\\.0/UDP \\{x-pre-adr\\}:\\{x-pre-port\\};branch=z9hG4bK-[0-9a-f]{32};rport")))
        << via;
    EXPECT_EQ(schedule(p), (std::vector<int>{0, 500, 1500, 3500, 7500, 15500, 31500}));
    const int64_t before = port_responses_handled;
    fire(p->transaction_timer);
    EXPECT_EQ(port_responses_handled, before + 1);
    EXPECT_FALSE(p->retransmit_timer.is_armed());
    EXPECT_EQ(pending_packets.count(str("call-1@pbx")), 0u);
}

TEST_F(retransmission_test, a_non_invite_is_capped_at_four_seconds)
{
    send_packet(outgoing_request("OPTIONS", "sip:bob@192.0.2.5"));
    const pending_packet_ptr p = record_of(str("call-1@pbx"));
    EXPECT_EQ(schedule(p),
              (std::vector<int>{0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}));
    EXPECT_EQ(p->backoff, 8);
}

TEST_F(retransmission_test, provisional_responses_stop_the_invite_and_final_ones_answer_it)
{
    send_packet(outgoing_request("INVITE", "sip:bob@192.0.2.5"));
    take_posted();
    const pending_packet_ptr p = record_of(str("call-1@pbx"));
    sip_message trying = answer(p, 100, "Trying");
    EXPECT_TRUE(message_repetition(trying, str("udp")));
    EXPECT_FALSE(p->retransmit_timer.is_armed());
    EXPECT_FALSE(p->answered);
    sip_message ringing = answer(p, 180, "Ringing");
    EXPECT_FALSE(message_repetition(ringing, str("udp")));
    sip_message ok = answer(p, 200, "Ok");
    EXPECT_FALSE(message_repetition(ok, str("udp")));
    EXPECT_TRUE(p->answered);
    // Another tag or Call-ID is not ours.
    sip_message stranger = answer(p, 200, "Ok");
    stranger.from.set_tag(str("other"));
    EXPECT_FALSE(message_repetition(stranger, str("udp")));

    // The dialog ACKs the 200; a repeated 200 makes the ACK leave again.
    send_packet(outgoing_request("ACK", "sip:bob@192.0.2.5"));
    const auto acks = take_posted();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(header_of(acks[0].text, "CSeq"), "10 ACK");
    sip_message again = answer(p, 200, "Ok");
    EXPECT_TRUE(message_repetition(again, str("udp")));
    const auto resent = take_posted();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(start_line_of(resent[0].text), "ACK sip:bob@192.0.2.5 SIP/2.0");

    // A later INVITE does not stop the ACK of an earlier 2xx (RFC 3261
    // 13.2.2.4).
    send_packet(outgoing_request("INVITE", "sip:bob@192.0.2.5"));
    take_posted();
    sip_message late = answer(p, 200, "Ok");
    EXPECT_TRUE(message_repetition(late, str("udp")));
    const auto late_ack = take_posted();
    ASSERT_EQ(late_ack.size(), 1u);
    EXPECT_EQ(header_of(late_ack[0].text, "CSeq"), "10 ACK");
}

// Over UDP an INVITE whose 2xx came and the ACK of that 2xx keep only what
// matching a repeat needs: the ACK still leaves again byte for byte.
TEST_F(retransmission_test, an_answered_invite_and_its_ack_keep_only_what_repeats_need)
{
    send_packet(outgoing_request("INVITE", "sip:bob@192.0.2.5"));
    take_posted();
    const pending_packet_ptr p = record_of(str("call-1@pbx"));
    const str nobody = sip_message().to.to_text();
    ASSERT_NE(p->message().to.to_text(), nobody);
    const str branch = p->message().via.front();
    sip_message ok = answer(p, 200, "Ok");
    EXPECT_FALSE(message_repetition(ok, str("udp")));
    EXPECT_TRUE(p->answered);
    EXPECT_TRUE(p->compact);
    EXPECT_TRUE(p->is_request());
    EXPECT_TRUE(p->full == nullptr);  // the To and the rest are gone
    EXPECT_TRUE(p->wire_text.is_empty());  // never sent again
    ASSERT_EQ(p->via().size(), 1u);
    EXPECT_EQ(p->via().front(), branch);  // a late CANCEL takes its branch

    send_packet(outgoing_request("ACK", "sip:bob@192.0.2.5"));
    const auto acks = take_posted();
    ASSERT_EQ(acks.size(), 1u);
    pending_packet_ptr ack;
    const auto range = pending_packets.equal_range(str("call-1@pbx"));
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->method() == sip_names::ack)
            ack = it->second;
    ASSERT_TRUE(ack.get() != nullptr);
    EXPECT_TRUE(ack->compact);
    EXPECT_TRUE(ack->is_request());
    EXPECT_TRUE(ack->full == nullptr);
    EXPECT_FALSE(ack->wire_text.is_empty());
    for (int repeat = 0; repeat < 2; repeat++) {
        sip_message again = answer(p, 200, "Ok");
        EXPECT_TRUE(message_repetition(again, str("udp")));
        const auto resent = take_posted();
        ASSERT_EQ(resent.size(), 1u);
        EXPECT_EQ(resent[0].text, acks[0].text) << repeat;
    }
}

TEST_F(retransmission_test, a_failure_to_an_older_invite_is_acknowledged_and_dropped)
{
    send_packet(outgoing_request("INVITE", "sip:bob@192.0.2.5"));
    const pending_packet_ptr first = record_of(str("call-1@pbx"));
    send_packet(outgoing_request("INVITE", "sip:bob@192.0.2.5"));
    take_posted();
    sip_message busy = answer(first, 486, "Busy Here");
    EXPECT_TRUE(message_repetition(busy, str("udp")));
    const auto posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(start_line_of(posted[0].text), "ACK sip:bob@192.0.2.5 SIP/2.0");
    EXPECT_EQ(header_of(posted[0].text, "CSeq"), "10 ACK");
    EXPECT_EQ(branch_of(header_of(posted[0].text, "Via")), branch_of(to_std(first->message().via.front())));
}

// Two NOTIFYs of one subscription leave back to back; the answer to the
// first, coming after the second left, stops the first one's repetitions
// (it is no answer to an older request), whichever comes first.
TEST_F(retransmission_test, each_of_two_pending_notifys_is_stopped_by_its_own_answer)
{
    for (const bool first_answered_first : {true, false}) {
        SCOPED_TRACE(first_answered_first);
        send_packet(outgoing_request("NOTIFY", "sip:bob@192.0.2.5"));
        send_packet(outgoing_request("NOTIFY", "sip:bob@192.0.2.5"));
        take_posted();
        std::vector<pending_packet_ptr> sent;
        const auto range = pending_packets.equal_range(str("call-1@pbx"));
        for (auto it = range.first; it != range.second; ++it)
            sent.push_back(it->second);
        ASSERT_EQ(sent.size(), 2u);
        if (sent[0]->message().cseq > sent[1]->message().cseq)
            std::swap(sent[0], sent[1]);
        ASSERT_EQ(sent[0]->message().cseq + 1, sent[1]->message().cseq);
        const std::vector<size_t> order = first_answered_first ? std::vector<size_t>{0, 1} : std::vector<size_t>{1, 0};
        for (size_t i : order) {
            sip_message ok = answer(sent[i], 200, "Ok");
            message_repetition(ok, str("udp"));
            EXPECT_TRUE(sent[i]->answered) << i;
            EXPECT_FALSE(sent[i]->retransmit_timer.is_armed()) << i;
        }
        for (const pending_packet_ptr& p : sent)
            erase_pending_packet(p, str("call-1@pbx"));
    }
}

TEST_F(retransmission_test, a_proxy_challenge_is_answered_once_with_the_stored_credentials)
{
    sip_message invite = outgoing_request("INVITE", "sip:bob@192.0.2.5");
    invite.credentials.emplace_back(str("alice"), str("secret"));
    send_packet(invite);
    take_posted();
    const pending_packet_ptr first = record_of(str("call-1@pbx"));
    const std::string first_branch = branch_of(to_std(first->message().via.front()));

    sip_message challenge = answer(first, 407, "Proxy Authentication Required");
    challenge.add_header(str("Proxy-Authenticate"), str("Digest realm=\"example.net\", nonce=\"abc123\", qop=\"auth\""));
    EXPECT_TRUE(message_repetition(challenge, str("udp")));
    EXPECT_TRUE(first->answered);
    auto posted = take_posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(start_line_of(posted[0].text), "ACK sip:bob@192.0.2.5 SIP/2.0");
    EXPECT_EQ(header_of(posted[0].text, "CSeq"), "10 ACK");
    EXPECT_EQ(branch_of(header_of(posted[0].text, "Via")), first_branch);
    EXPECT_EQ(posted[0].destination, far_end);
    EXPECT_EQ(start_line_of(posted[1].text), "INVITE sip:bob@192.0.2.5 SIP/2.0");
    EXPECT_EQ(header_of(posted[1].text, "CSeq"), "11 INVITE");
    EXPECT_EQ(posted[1].destination, far_end);
    const std::string authorization = header_of(posted[1].text, "Proxy-Authorization");
    EXPECT_EQ(authorization.rfind("Digest realm=\"example.net\",nonce=\"abc123\",response=\"", 0), 0u)
        << authorization;
    EXPECT_NE(authorization.find("\",username=\"alice\",uri=\"sip:bob@192.0.2.5\",qop=auth,nc=00000001,cnonce=\""),
              std::string::npos)
        << authorization;
    EXPECT_NE(branch_of(header_of(posted[1].text, "Via")), first_branch);
    EXPECT_TRUE(log_has("Answer challenge with username alice"));

    // The second challenge is passed on, without credentials.
    const pending_packet_ptr second = record_of(str("call-1@pbx"), 2);
    ASSERT_FALSE(second.is_null());
    EXPECT_EQ(second->message().cseq, 11u);
    sip_message again = answer(second, 407, "Proxy Authentication Required");
    again.add_header(str("Proxy-Authenticate"), str("Digest realm=\"example.net\", nonce=\"def456\""));
    EXPECT_FALSE(message_repetition(again, str("udp")));
    EXPECT_TRUE(take_posted().empty());
}

TEST_F(retransmission_test, a_challenge_from_another_host_gets_no_credentials)
{
    sip_message invite = outgoing_request("INVITE", "sip:bob@192.0.2.5");
    invite.credentials.emplace_back(str("alice"), str("secret"));
    send_packet(invite);
    take_posted();
    const pending_packet_ptr p = record_of(str("call-1@pbx"));
    sip_message challenge = answer(p, 401, "Unauthorized", ipv4("198.51.100.66", 5060));
    challenge.add_header(str("WWW-Authenticate"), str("Digest realm=\"evil\", nonce=\"x\""));
    EXPECT_FALSE(message_repetition(challenge, str("udp")));
    EXPECT_TRUE(take_posted().empty());
    EXPECT_EQ(p->message().auth_attempts, 0);
}

TEST_F(retransmission_test, a_repeated_request_is_answered_from_the_stored_response)
{
    const std::string info =
        "INFO sip:100@192.0.2.200 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK-r\r\n"
        "From: <sip:200@192.0.2.9>;tag=p3\r\nTo: <sip:100@192.0.2.200>;tag=t\r\nCall-ID: in-3\r\nCSeq: 4 INFO\r\n\r\n";
    sip_message request = received(info, ipv4("192.0.2.9", 5060));
    EXPECT_FALSE(message_repetition(request, str("udp")));
    send_packet(sip_message::make_response(200, str("Ok"), request));
    ASSERT_EQ(take_posted().size(), 1u);
    sip_message repeated = received(info, ipv4("192.0.2.9", 5060));
    EXPECT_TRUE(message_repetition(repeated, str("udp")));
    const auto posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(start_line_of(posted[0].text), "SIP/2.0 200 Ok");
    EXPECT_EQ(posted[0].destination, ipv4("192.0.2.9", 5060));

    // A repeated INVITE whose 200 is still being retransmitted is passed
    // on; once the ACK stopped it, the repetition is answered.
    const std::string invite_text =
        "INVITE sip:100@192.0.2.200 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK-i\r\n"
        "From: <sip:200@192.0.2.9>;tag=p4\r\nTo: <sip:100@192.0.2.200>\r\nCall-ID: in-4\r\nCSeq: 1 INVITE\r\n\r\n";
    sip_message invite = received(invite_text, ipv4("192.0.2.9", 5060));
    sip_message ok = sip_message::make_response(200, str("Ok"), invite);
    ok.to.set_tag(str("mine"));
    send_packet(ok);
    take_posted();
    const pending_packet_ptr stored = record_of(str("in-4"));
    EXPECT_TRUE(stored->retransmit_timer.is_armed());
    sip_message again = received(invite_text, ipv4("192.0.2.9", 5060));
    EXPECT_FALSE(message_repetition(again, str("udp")));
    sip_message ack = received(
        "ACK sip:100@192.0.2.200 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK-a\r\n"
        "From: <sip:200@192.0.2.9>;tag=p4\r\nTo: <sip:100@192.0.2.200>;tag=mine\r\nCall-ID: in-4\r\nCSeq: 1 ACK\r\n\r\n",
        ipv4("192.0.2.9", 5060));
    EXPECT_FALSE(message_repetition(ack, str("udp")));  // the ACK still goes on
    EXPECT_TRUE(stored->answered);
    EXPECT_FALSE(stored->retransmit_timer.is_armed());
    sip_message third = received(invite_text, ipv4("192.0.2.9", 5060));
    EXPECT_TRUE(message_repetition(third, str("udp")));
    EXPECT_EQ(take_posted().size(), 1u);
}

// Over TLS the stored answer is not sent again on the connection it went
// out on (the transport there is reliable), but a repeat that comes on a
// new connection, the first one having closed, gets it there; the new
// connection is then the one further repeats are answered on.
TEST_F(retransmission_test, a_request_repeated_on_a_new_connection_is_answered_there)
{
    const std::string text =
        "REGISTER sip:192.0.2.200 SIP/2.0\r\nVia: SIP/2.0/TLS 192.0.2.9:5061;branch=z9hG4bK-again\r\n"
        "From: <sip:200@192.0.2.200>;tag=p5\r\nTo: <sip:200@192.0.2.200>\r\nCall-ID: in-5\r\nCSeq: 1 REGISTER\r\n\r\n";
    auto over_tls = [&](const char* connection, int source_port) {
        sip_message m = received(text, ipv4("192.0.2.9", source_port));
        m.transport = sip_transport(3);
        m.connection = str(connection);
        return m;
    };
    sip_message request = over_tls("tls:1", 40001);
    EXPECT_FALSE(message_repetition(request, str("tls")));
    send_packet(sip_message::make_response(401, str("Authentication Required"), request));
    auto posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].connection, str("tls:1"));

    sip_message same = over_tls("tls:1", 40001);
    EXPECT_TRUE(message_repetition(same, str("tls")));
    EXPECT_TRUE(take_posted().empty());

    sip_message moved = over_tls("tls:2", 40002);
    EXPECT_TRUE(message_repetition(moved, str("tls")));
    posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].connection, str("tls:2"));
    EXPECT_EQ(start_line_of(posted[0].text), "SIP/2.0 401 Authentication Required");

    sip_message again = over_tls("tls:2", 40002);
    EXPECT_TRUE(message_repetition(again, str("tls")));
    EXPECT_TRUE(take_posted().empty());
    // A repeat over another kind of connection is not answered over TLS.
    sip_message over_tcp = over_tls("tcp:3", 40003);
    over_tcp.transport = sip_transport(2);
    EXPECT_TRUE(message_repetition(over_tcp, str("tcp")));
    EXPECT_TRUE(take_posted().empty());
}

TEST_F(retransmission_test, a_prack_stops_the_reliable_provisional_response)
{
    sip_message invite = received(
        "INVITE sip:100@192.0.2.200 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK-p\r\n"
        "From: <sip:200@192.0.2.9>;tag=p5\r\nTo: <sip:100@192.0.2.200>\r\nCall-ID: in-5\r\nCSeq: 7 INVITE\r\n\r\n",
        ipv4("192.0.2.9", 5060));
    sip_message progress = sip_message::make_response(183, str("Session Progress"), invite);
    progress.add_header(str("RSeq"), str("1"));
    send_packet(progress);
    const pending_packet_ptr p = record_of(str("in-5"));
    EXPECT_TRUE(p->retransmit_timer.is_armed());
    stop_message_repetition(str("in-5"), 7, str("INVITE"));
    EXPECT_FALSE(p->retransmit_timer.is_armed());
}

TEST_F(retransmission_test, an_invite_for_a_released_port_is_not_sent)
{
    sip_message invite = outgoing_request("INVITE", "sip:bob@192.0.2.5");
    invite.port = 3;
    send_packet(invite);
    EXPECT_TRUE(log_has("Port 3: Don't send INVITE on expired port"));
    EXPECT_TRUE(take_posted().empty());
    // Other methods still leave, without media port.
    sip_message bye = outgoing_request("BYE", "sip:bob@192.0.2.5");
    bye.port = 3;
    send_packet(bye);
    const auto posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].call_port, 3);
    EXPECT_TRUE(posted[0].trusted);
}

TEST_F(retransmission_test, the_next_candidate_is_tried_by_the_retransmission_timer)
{
    // Over TCP nothing is retransmitted; the timer then moves on to the
    // next line.
    sip_message m = outgoing_request("MESSAGE", "sip:bob@192.0.2.5");
    m.route_steps = str("tcp 192.0.2.7 5080\r\nudp 192.0.2.8 5060\r\n");
    send_packet(m);
    const pending_packet_ptr p = record_of(str("call-1@pbx"));
    auto posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(to_std(posted[0].transport), "tcp");
    EXPECT_EQ(header_of(posted[0].text, "Via").rfind("SIP/2.0/TCP ", 0), 0u);
    EXPECT_FALSE(p->retransmit_timer.is_armed());
    resend_packet(p);
    posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(to_std(posted[0].transport), "udp");
    EXPECT_EQ(posted[0].destination, ipv4("192.0.2.8", 5060));
    EXPECT_EQ(header_of(posted[0].text, "Via").rfind("SIP/2.0/UDP ", 0), 0u);
    EXPECT_TRUE(p->retransmit_timer.is_armed());
    EXPECT_EQ(p->backoff, 1);
}

// Once its final response went out over UDP, a transaction other than
// INVITE keeps only the response's wire text and what matching a repeat of
// its request reads, and a repeat still gets that same text until the
// transaction's time-out. INVITE responses and provisional ones stay whole.
TEST_F(retransmission_test, a_finished_non_invite_transaction_keeps_only_what_repeats_need)
{
    struct shrink_case {
        const char* method;
        int status;
        bool compact;
        bool counted_refusal;  // shrunk as a refusal to an unverified source
    };
    const shrink_case cases[] = {
        {"REGISTER", 200, true, false}, {"OPTIONS", 200, true, false}, {"INFO", 202, true, false},
        {"REGISTER", 403, true, true},  {"REGISTER", 100, false, false}, {"INVITE", 200, false, false},
    };
    int n = 0;
    for (const shrink_case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
        const std::string call_id = "shrink-" + std::to_string(n++);
        const std::string text = std::string(c.method) + " sip:100@192.0.2.200 SIP/2.0\r\n" +
                                 "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK-s" + call_id + "\r\n" +
                                 "From: <sip:200@192.0.2.9>;tag=p9\r\nTo: <sip:100@192.0.2.200>\r\n" +
                                 "Call-ID: " + call_id + "\r\nCSeq: 3 " + c.method + "\r\n" +
                                 "User-Agent: a phone with a long name\r\n\r\n";
        sip_message request = received(text, ipv4("192.0.2.9", 5060));
        EXPECT_FALSE(message_repetition(request, str("udp")));
        sip_message response = sip_message::make_response(c.status, str("Reason"), request);
        response.to.set_tag(str("mine"));
        send_packet(response);
        const auto first = take_posted();
        ASSERT_EQ(first.size(), 1u);
        const pending_packet_ptr stored = record_of(str(call_id.c_str()));
        ASSERT_FALSE(stored.is_null());
        EXPECT_EQ(stored->compact, c.compact);
        EXPECT_EQ(stored->in_refusal_order, c.counted_refusal);
        EXPECT_TRUE(stored->transaction_timer.is_armed());
        if (!c.compact)
            continue;
        EXPECT_TRUE(stored->via().empty());
        EXPECT_TRUE(stored->full == nullptr);
        EXPECT_TRUE(stored->candidates.empty());
        EXPECT_EQ(stored->port(), response.port);
        // A repeat of the request (twice) gets the very same text.
        for (int repeat = 0; repeat < 2; repeat++) {
            sip_message repeated = received(text, ipv4("192.0.2.9", 5060));
            EXPECT_TRUE(message_repetition(repeated, str("udp")));
            const auto posted = take_posted();
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(to_std(posted[0].text), to_std(first[0].text));
            EXPECT_EQ(posted[0].destination, ipv4("192.0.2.9", 5060));
        }
        // Another request of the dialog is not taken for a repeat.
        sip_message next = received(std::regex_replace(text, std::regex("CSeq: 3"), "CSeq: 4"), ipv4("192.0.2.9", 5060));
        EXPECT_FALSE(message_repetition(next, str("udp")));
        EXPECT_TRUE(take_posted().empty());
        // The time-out unlists it without a word to anybody.
        fire(stored->transaction_timer);
        EXPECT_EQ(pending_packets.count(str(call_id.c_str())), 0u);
        EXPECT_TRUE(take_posted().empty());
    }
}

// A final response to INVITE stays whole until its ACK comes; then it keeps
// only its wire text and what matching a repeat reads: a repeated INVITE
// still gets the very same text, the ACK goes on to the call each time, and
// the time-out unlists the record without a word. A provisional response
// and an unacknowledged final one stay whole; a refusal to an unverified
// source was shrunk at once and stays so.
TEST_F(retransmission_test, an_acknowledged_invite_answer_keeps_only_what_repeats_need)
{
    struct ack_case {
        int status;
        bool acknowledged;
        bool compact_at_once;  // a refusal to an unverified source
        bool compact;
    };
    const ack_case cases[] = {
        {200, true, false, true}, {486, true, true, true}, {200, false, false, false}, {180, true, false, false}};
    int n = 0;
    for (const ack_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.acknowledged ? " acknowledged" : " waiting"));
        const std::string call_id = "acked-" + std::to_string(n++);
        const std::string head = "sip:100@192.0.2.200 SIP/2.0\r\n"
                                 "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK-a" + call_id + "\r\n" +
                                 "From: <sip:200@192.0.2.9>;tag=p9\r\nTo: <sip:100@192.0.2.200>";
        const std::string invite_text = "INVITE " + head + "\r\nCall-ID: " + call_id +
                                        "\r\nCSeq: 5 INVITE\r\nContact: <sip:200@192.0.2.9>\r\n\r\n";
        const std::string ack_text = "ACK " + head + ";tag=mine\r\nCall-ID: " + call_id + "\r\nCSeq: 5 ACK\r\n\r\n";
        sip_message request = received(invite_text, ipv4("192.0.2.9", 5060));
        EXPECT_FALSE(message_repetition(request, str("udp")));
        sip_message response = sip_message::make_response(c.status, str("Reason"), request);
        response.to.set_tag(str("mine"));
        send_packet(response);
        const auto first = take_posted();
        ASSERT_EQ(first.size(), 1u);
        const pending_packet_ptr stored = record_of(str(call_id.c_str()));
        ASSERT_FALSE(stored.is_null());
        EXPECT_EQ(stored->compact, c.compact_at_once);
        if (c.acknowledged) {
            sip_message ack = received(ack_text, ipv4("192.0.2.9", 5060));
            EXPECT_FALSE(message_repetition(ack, str("udp")));
            EXPECT_TRUE(take_posted().empty());
        }
        EXPECT_EQ(stored->compact, c.compact);
        if (!c.compact)
            continue;
        EXPECT_TRUE(stored->answered);
        EXPECT_FALSE(stored->retransmit_timer.is_armed());
        EXPECT_TRUE(stored->transaction_timer.is_armed());
        EXPECT_TRUE(stored->via().empty());
        EXPECT_TRUE(stored->full == nullptr);
        for (int repeat = 0; repeat < 2; repeat++) {
            sip_message repeated = received(invite_text, ipv4("192.0.2.9", 5060));
            EXPECT_TRUE(message_repetition(repeated, str("udp")));
            const auto posted = take_posted();
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(to_std(posted[0].text), to_std(first[0].text));
            EXPECT_EQ(posted[0].destination, ipv4("192.0.2.9", 5060));
            sip_message ack = received(ack_text, ipv4("192.0.2.9", 5060));
            EXPECT_FALSE(message_repetition(ack, str("udp")));
            EXPECT_TRUE(take_posted().empty());
        }
        fire(stored->transaction_timer);
        EXPECT_EQ(pending_packets.count(str(call_id.c_str())), 0u);
        EXPECT_TRUE(take_posted().empty());
    }
}

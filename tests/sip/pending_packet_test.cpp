// The transaction record, the transaction table with its sweep, the
// transaction time-out and the CSeq table.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "media/call_port.h"
#include "sip/cseq_table.h"
#include "sip/pending_packet.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "sip/port_link.h"
#include "sip/user_agent.h"
#include "support/log_capture.h"
#include "system/threads.h"
#include "transaction_fixture.h"

namespace {

class pending_packet_table_test : public transaction_test {};

pending_packet_ptr make_record(const char* method, const char* call_id)
{
    pending_packet_ptr p(new pending_packet);
    p->message() = outgoing_request(method, "sip:bob@192.0.2.5", call_id);
    return p;
}

}  // namespace

TEST_F(pending_packet_table_test, records_count_their_handles_and_number_themselves)
{
    const uint32_t first = next_pending_packet_id;
    pending_packet_ptr a(new pending_packet);
    pending_packet_ptr b(new pending_packet);
    EXPECT_EQ(a->id, first);
    EXPECT_EQ(b->id, first + 1);
    EXPECT_EQ(a->resolve_limit, 50);
    EXPECT_EQ(a->failure_status, 404u);
    EXPECT_EQ(to_std(a->failure_reason), "Not Found");
    EXPECT_EQ(a->ref_count, 1);
    {
        pending_packet_ptr c = a;
        EXPECT_EQ(a->ref_count, 2);
        c = c;  // self-assignment keeps the count
        EXPECT_EQ(a->ref_count, 2);
        c = b;
        EXPECT_EQ(a->ref_count, 1);
        EXPECT_EQ(b->ref_count, 2);
    }
    EXPECT_EQ(b->ref_count, 1);
    EXPECT_TRUE(a == pending_packet_ptr(a));
    EXPECT_FALSE(a == b);
}

TEST_F(pending_packet_table_test, the_first_link_sweeps_and_entries_keep_link_order)
{
    pending_link_count = 0;
    pending_packet_ptr one = make_record("INVITE", "x");
    pending_packet_ptr two = make_record("BYE", "x");
    link_pending_packet(str("x"), one);
    EXPECT_TRUE(log_has("1 callids pending"));
    link_pending_packet(str("a"), make_record("OPTIONS", "a"));
    link_pending_packet(str("x"), two);
    EXPECT_TRUE(record_of(str("x"), 0) == one);
    EXPECT_TRUE(record_of(str("x"), 1) == two);
    EXPECT_EQ(one->ref_count, 2);

    // Erasing unlists that very record and disarms both timers.
    two->retransmit_timer.callback(sip_timer_queue, ms_to_ns(500), callback_argument(resend_packet, two));
    EXPECT_EQ(two->ref_count, 3);
    erase_pending_packet(two, str("x"));
    EXPECT_EQ(pending_packets.count(str("x")), 1u);
    EXPECT_FALSE(two->retransmit_timer.is_armed());
    EXPECT_EQ(two->ref_count, 1);
    // Not listed any more: only the timers are touched.
    erase_pending_packet(two, str("x"));
    EXPECT_EQ(pending_packets.count(str("x")), 1u);
}

TEST_F(pending_packet_table_test, the_sweep_removes_records_older_than_600_seconds)
{
    pending_packet_ptr kept = make_record("INVITE", "kept");
    pending_packet_ptr old = make_record("INVITE", "old");
    const time_ns now = monotonic_now();
    kept->created = time_ns(now.value - seconds_to_ns(600));
    old->created = time_ns(now.value - seconds_to_ns(601));
    old->wire_text = str("INVITE sip:old SIP/2.0\r\nProxy-Authorization: Digest response=\"x\"\r\n");
    pending_link_count = 1;
    link_pending_packet(str("kept"), kept);
    link_pending_packet(str("old"), old);
    EXPECT_EQ(pending_packets.size(), 2u);
    while (pending_link_count % 16 != 0)
        pending_link_count++;
    link_pending_packet(str("new"), make_record("BYE", "new"));
    EXPECT_TRUE(log_has("3 callids pending"));
    EXPECT_EQ(pending_packets.count(str("old")), 0u);
    EXPECT_EQ(pending_packets.count(str("kept")), 1u);
    EXPECT_EQ(pending_packets.size(), 2u);
    bool logged = false;
    log_mutex.lock("test", 1);
    for (const log_entry& e : global_log.records)
        if (to_std(e.text) == "Found expired pending packet")
            logged = to_std(e.extra) == "INVITE sip:old SIP/2.0\r\nProxy-Authorization: [hidden]\r\n";
    log_mutex.unlock("test", 2);
    EXPECT_TRUE(logged);
}

// The sweep's index by creation time follows the table through every way an
// entry leaves it, so a record erased early is never swept (or kept) later.
TEST_F(pending_packet_table_test, the_expiry_index_follows_every_way_out_of_the_table)
{
    auto index_is_exact = [] {
        if (pending_expiry.size() != pending_packets.size())
            return false;
        for (const auto& [created, entry] : pending_expiry)
            if (entry->second->created.value != created)
                return false;
        return true;
    };
    const time_ns now = monotonic_now();
    std::vector<pending_packet_ptr> records;
    // Linked out of creation order, some past the 600 seconds.
    for (int i = 0; i < 40; i++) {
        const std::string call_id = "c" + std::to_string(i % 7);
        pending_packet_ptr p = make_record(i % 3 == 0 ? "INVITE" : "BYE", call_id.c_str());
        p->created = time_ns(now.value - seconds_to_ns(i % 5 == 0 ? 700 + i : (40 - i)));
        p->message().port = i % 2;
        link_pending_packet(str(call_id.c_str()), p);
        records.push_back(p);
        ASSERT_TRUE(index_is_exact()) << i;
    }
    erase_pending_packet(records[3], records[3]->message().call_id);
    EXPECT_TRUE(index_is_exact());
    erase_port_transactions(str("c1"), 1);
    EXPECT_TRUE(index_is_exact());
    const auto c1 = pending_packets.equal_range(str("c1"));
    EXPECT_NE(c1.first, c1.second);
    for (auto it = c1.first; it != c1.second; ++it)
        EXPECT_EQ(it->second->message().port, 0);

    // The next sweep takes every record past 600 seconds, and only those.
    while (pending_link_count % 16 != 0)
        pending_link_count++;
    link_pending_packet(str("fresh"), make_record("OPTIONS", "fresh"));
    EXPECT_TRUE(index_is_exact());
    for (const auto& [call_id, record] : pending_packets)
        EXPECT_LE(ns_diff_seconds(monotonic_now(), record->created), 600) << to_std(call_id);
    for (const pending_packet_ptr& r : records) {
        const bool erased = r == records[3] || (r->message().call_id == "c1" && r->message().port == 1);
        const bool expired = ns_diff_seconds(now, r->created) > 600;
        EXPECT_EQ(std::count_if(pending_packets.begin(), pending_packets.end(),
                                [&](const auto& e) { return e.second == r; }),
                  erased || expired ? 0 : 1);
    }

    clear_pending_packets();
    EXPECT_TRUE(pending_expiry.empty());
}

TEST_F(pending_packet_table_test, the_cseq_table_hands_out_numbers_per_dialog)
{
    add_cseq_entry(str("c"), str("t"), true);
    const uint32_t start = cseq_table[str("c t")].next_number;
    EXPECT_LT(start, 32768u);
    add_cseq_entry(str("c"), str("t"), false);
    EXPECT_EQ(cseq_table[str("c t")].next_number, start);
    EXPECT_TRUE(cseq_table[str("c t")].port_dialog);

    cseq_table[str("c t")].next_number = 100;
    struct {
        const char* method;
        int expected;
    } steps[] = {{"INVITE", 100}, {"ACK", 100}, {"CANCEL", 100}, {"BYE", 101}};
    for (const auto& s : steps)
        EXPECT_EQ(next_cseq(str(s.method), str("c"), str("t")), s.expected) << s.method;
    EXPECT_EQ(peek_cseq(str("ACK"), str("c"), str("t")), 100);
    EXPECT_EQ(peek_cseq(str("INFO"), str("c"), str("t")), 102);
    EXPECT_EQ(peek_cseq(str("INFO"), str("c"), str("none")), 0);

    // The empty tag keys the Call-ID alone.
    add_cseq_entry(str("solo"), str(), false);
    EXPECT_EQ(cseq_table.count(str("solo")), 1u);

    // Unknown keys: a fresh number each time, nothing stored; NOTIFY logs.
    const int a = next_cseq(str("NOTIFY"), str("sub"), str("x"));
    EXPECT_GE(a, 1);
    EXPECT_TRUE(log_has("Unregistered subscription sub (tag=x)"));
    EXPECT_EQ(cseq_table.count(str("sub x")), 0u);

    // Renaming onto an existing key overwrites it.
    add_cseq_entry(str("c"), str("u"), false);
    cseq_table[str("c u")].next_number = 7;
    rename_cseq_entry(str("c"), str("t"), str("u"));
    EXPECT_EQ(cseq_table.count(str("c t")), 0u);
    EXPECT_EQ(cseq_table[str("c u")].next_number, 102u);
    erase_cseq_entry(str("c"), str("u"));
    EXPECT_EQ(cseq_table.count(str("c u")), 0u);
}

TEST_F(pending_packet_table_test, the_transaction_timeout_reports_what_was_never_answered)
{
    // A request: a local 408 reaches the call port like a received one.
    take_port(7, "t408");
    pending_packet_ptr invite = make_record("INVITE", "t408");
    invite->message().port = 7;
    invite->message().via.push_back(str("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1"));
    link_pending_packet(str("t408"), invite);
    const int64_t before = port_responses_handled;
    pending_packet_timeout(invite);
    EXPECT_EQ(port_responses_handled, before + 1);
    EXPECT_EQ(pending_packets.count(str("t408")), 0u);

    // An ACK gets no 408.
    pending_packet_ptr ack = make_record("ACK", "t408");
    ack->message().port = 7;
    ack->message().via = invite->message().via;
    link_pending_packet(str("t408"), ack);
    pending_packet_timeout(ack);
    EXPECT_EQ(port_responses_handled, before + 1);

    // The local 408 ended the unanswered call and released port 7.
    EXPECT_TRUE(get_call_port(7)->is_free());

    // An unacknowledged 200 to INVITE ends its port.
    take_port(7, "t408");
    sip_message ok = sip_message::make_response(200, str("Ok"), invite->message());
    pending_packet_ptr answer(new pending_packet);
    answer->message() = ok;
    link_pending_packet(str("t408"), answer);
    const int64_t ended = call_ports_ended_locally;
    pending_packet_timeout(answer);
    EXPECT_TRUE(log_has("Did not receive ACK, disconnecting call t408"));
    EXPECT_EQ(call_ports_ended_locally, ended + 1);
    EXPECT_TRUE(get_call_port(7)->is_free());
}

TEST_F(pending_packet_table_test, a_released_port_takes_its_transactions_along)
{
    pending_packet_ptr ours = make_record("INVITE", "rel");
    ours->message().port = 12;
    pending_packet_ptr other = make_record("INFO", "rel");
    other->message().port = 13;
    for (const pending_packet_ptr& p : {ours, other}) {
        link_pending_packet(str("rel"), p);
        p->retransmit_timer.callback(sip_timer_queue, ms_to_ns(500), callback_argument(resend_packet, p));
        p->transaction_timer.callback(sip_timer_queue, ms_to_ns(32000), callback_argument(pending_packet_timeout, p));
    }
    stop_call_retransmissions(str("rel"));
    EXPECT_FALSE(other->retransmit_timer.is_armed());
    EXPECT_TRUE(other->transaction_timer.is_armed());
    erase_port_transactions(str("rel"), 12);
    EXPECT_TRUE(record_of(str("rel"), 0) == other);
    EXPECT_EQ(pending_packets.count(str("rel")), 1u);
    EXPECT_FALSE(ours->transaction_timer.is_armed());
    EXPECT_EQ(ours->ref_count, 1);
}

TEST_F(pending_packet_table_test, an_unreachable_destination_ends_the_requests_sent_there_with_a_local_503)
{
    const ip_address gone(str("\xc0\x00\x02\x05", 4), 5060);
    take_port(7, "gone");
    pending_packet_ptr invite = make_record("INVITE", "gone");
    invite->message().port = 7;
    invite->message().via.push_back(str("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1"));
    invite->transport = sip_transport(1);
    invite->destination = gone;
    link_pending_packet(str("gone"), invite);
    // Left alone: another port of the address, the same address over TCP,
    // and a request already answered.
    struct kept {
        const char* call_id;
        int transport;
        int port;
        bool answered;
    };
    const kept others[] = {{"other-port", 1, 5070, false}, {"over-tcp", 2, 5060, false}, {"answered", 1, 5060, true}};
    for (const kept& k : others) {
        pending_packet_ptr p = make_record("OPTIONS", k.call_id);
        p->transport = sip_transport(k.transport);
        p->destination = ip_address(gone.ip, k.port);
        p->answered = k.answered;
        link_pending_packet(str(k.call_id), p);
    }
    const int64_t before = port_responses_handled;
    // The control half calls it without the server half's lock.
    srv_run_mutex.unlock("pending_packet_test", 1);
    fail_requests_to_unreachable(gone);
    srv_run_mutex.lock("pending_packet_test", 2);
    EXPECT_EQ(port_responses_handled, before + 1);
    EXPECT_EQ(pending_packets.count(str("gone")), 0u);
    EXPECT_TRUE(log_has("INVITE gone: 192.0.2.5:5060 is unreachable"));
    // The local 503 ended the unanswered call and released its port.
    EXPECT_TRUE(get_call_port(7)->is_free());
    for (const kept& k : others) {
        SCOPED_TRACE(k.call_id);
        EXPECT_EQ(pending_packets.count(str(k.call_id)), 1u);
    }
}

// A request whose host has a further destination (the next SRV target)
// goes on to it when the first one's port is closed, as RFC 3263 asks,
// and ends with the local 503 only once the last one is unreachable too.
TEST_F(pending_packet_table_test, an_unreachable_destination_passes_the_request_to_its_next_candidate)
{
    const ip_address first(str("\xc0\x00\x02\x05", 4), 5060);
    const ip_address second(str("\xc0\x00\x02\x06", 4), 5070);
    take_port(7, "srv");
    pending_packet_ptr invite = make_record("INVITE", "srv");
    invite->message().port = 7;
    invite->message().via.push_back(str("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1"));
    invite->transport = sip_transport(1);
    invite->destination = first;
    invite->retransmit = true;
    invite->candidates.push_back(str("udp 192.0.2.6 5070"));
    link_pending_packet(str("srv"), invite);
    take_posted();
    const int64_t before = port_responses_handled;
    srv_run_mutex.unlock("pending_packet_test", 1);
    fail_requests_to_unreachable(first);
    srv_run_mutex.lock("pending_packet_test", 2);
    EXPECT_TRUE(log_has("INVITE srv: 192.0.2.5:5060 is unreachable"));
    // Still waiting for its answer, now from the second destination, which
    // got the INVITE and is repeated to.
    EXPECT_EQ(port_responses_handled, before);
    ASSERT_EQ(pending_packets.count(str("srv")), 1u);
    EXPECT_TRUE(invite->destination == second);
    EXPECT_TRUE(invite->retransmit_timer.is_armed());
    const std::vector<posted_packet> sent = take_posted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].destination == second);
    EXPECT_EQ(start_line_of(sent[0].text), "INVITE sip:bob@192.0.2.5 SIP/2.0");
    EXPECT_FALSE(get_call_port(7)->is_free());

    // Nothing is left after the second: the call ends as before.
    srv_run_mutex.unlock("pending_packet_test", 3);
    fail_requests_to_unreachable(second);
    srv_run_mutex.lock("pending_packet_test", 4);
    EXPECT_TRUE(log_has("INVITE srv: 192.0.2.6:5070 is unreachable"));
    EXPECT_EQ(port_responses_handled, before + 1);
    EXPECT_EQ(pending_packets.count(str("srv")), 0u);
    EXPECT_TRUE(get_call_port(7)->is_free());
}

// A request over UDP that heard nothing from its destination until its
// time-out goes on to the next candidate with a time-out of its own; one
// that heard a provisional answer (its repetitions stopped) has reached
// its host and ends with the local 408, whatever candidates are left, and
// ends there.
TEST_F(pending_packet_table_test, a_silent_destination_passes_the_request_to_its_next_candidate)
{
    const ip_address first(str("\xc0\x00\x02\x05", 4), 5060);
    const ip_address second(str("\xc0\x00\x02\x06", 4), 5070);
    for (const bool heard : {false, true}) {
        SCOPED_TRACE(heard ? "a provisional answer came" : "silence");
        take_port(7, "silent");
        pending_packet_ptr invite = make_record("INVITE", "silent");
        invite->message().port = 7;
        invite->message().via.push_back(str("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1"));
        invite->transport = sip_transport(1);
        invite->destination = first;
        invite->retransmit = true;
        invite->candidates.push_back(str("udp 192.0.2.6 5070"));
        if (!heard)
            invite->retransmit_timer.callback(sip_timer_queue, ms_to_ns(500), callback_argument(resend_packet, invite));
        link_pending_packet(str("silent"), invite);
        take_posted();
        const int64_t before = port_responses_handled;
        pending_packet_timeout(invite);
        if (heard) {
            EXPECT_EQ(port_responses_handled, before + 1);
            EXPECT_EQ(pending_packets.count(str("silent")), 0u);
            EXPECT_TRUE(get_call_port(7)->is_free());
            // A name server's late answer for a candidate (its query holds
            // the record) sends nothing and answers nothing again: the
            // port may serve another call by then.
            route_pending_packet(invite);
            EXPECT_TRUE(take_posted().empty());
            EXPECT_EQ(port_responses_handled, before + 1);
            continue;
        }
        EXPECT_TRUE(log_has("INVITE silent: 192.0.2.5:5060 does not answer"));
        EXPECT_EQ(port_responses_handled, before);
        ASSERT_EQ(pending_packets.count(str("silent")), 1u);
        EXPECT_TRUE(invite->destination == second);
        EXPECT_TRUE(invite->transaction_timer.is_armed());
        const std::vector<posted_packet> sent = take_posted();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent[0].destination == second);

        // The second is silent too: nothing is left, and the call ends.
        pending_packet_timeout(invite);
        EXPECT_EQ(port_responses_handled, before + 1);
        EXPECT_EQ(pending_packets.count(str("silent")), 0u);
        EXPECT_TRUE(get_call_port(7)->is_free());
    }
}

// The system's own stream connection to a peer has closed (or was never
// opened): the requests still unanswered that went there over that
// transport end with a local 503 at once; the other transport, another
// port, a request already answered and the close of a connection that a
// peer opened to us leave theirs alone.
TEST_F(pending_packet_table_test, a_closed_client_connection_ends_the_requests_sent_over_it_with_a_local_503)
{
    const ip_address peer(str("\xc0\x00\x02\x05", 4), 5061);
    take_port(7, "over-tls");
    pending_packet_ptr invite = make_record("INVITE", "over-tls");
    invite->message().port = 7;
    invite->message().via.push_back(str("SIP/2.0/TLS {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1"));
    invite->transport = sip_transport(3);
    invite->destination = peer;
    link_pending_packet(str("over-tls"), invite);
    struct kept {
        const char* call_id;
        int transport;
        int port;
        bool answered;
    };
    const kept others[] = {{"over-tcp", 2, 5061, false},
                           {"over-udp", 1, 5061, false},
                           {"other-port", 3, 5071, false},
                           {"answered", 3, 5061, true}};
    for (const kept& k : others) {
        pending_packet_ptr p = make_record("OPTIONS", k.call_id);
        p->transport = sip_transport(k.transport);
        p->destination = ip_address(peer.ip, k.port);
        p->answered = k.answered;
        link_pending_packet(str(k.call_id), p);
    }
    const int64_t before = port_responses_handled;
    // A peer's own connection to us closing is no loss of our path.
    sip_connection_closed(str("tls:77"), peer);
    EXPECT_EQ(pending_packets.count(str("over-tls")), 1u);
    sip_connection_closed(str("ctls:192.0.2.5:5061"), peer);
    EXPECT_EQ(port_responses_handled, before + 1);
    EXPECT_EQ(pending_packets.count(str("over-tls")), 0u);
    EXPECT_TRUE(log_has("INVITE over-tls: the connection to 192.0.2.5:5061 has closed"));
    EXPECT_TRUE(get_call_port(7)->is_free());
    for (const kept& k : others) {
        SCOPED_TRACE(k.call_id);
        EXPECT_EQ(pending_packets.count(str(k.call_id)), 1u);
    }
    // The same over TCP.
    sip_connection_closed(str("ctcp:192.0.2.5:5061"), peer);
    EXPECT_EQ(pending_packets.count(str("over-tcp")), 0u);
    EXPECT_EQ(pending_packets.count(str("over-udp")), 1u);
}

// The table keeps each Call-ID's entries, and the whole table, in link
// order through every way an entry leaves it, and its expiry index stays
// exact. Each case links the records, then does one thing to the table.
TEST_F(pending_packet_table_test, the_table_keeps_link_order_and_an_exact_expiry_index)
{
    struct link_step {
        const char* call_id;
        int port;
        int age_seconds;
    };
    enum class action { none, erase_record, erase_port, sweep };
    struct table_case {
        const char* name;
        std::vector<link_step> links;
        action what;
        int record;  // erase_record: the record; erase_port: the port
        const char* call_id;  // erase_port: the Call-ID
        std::vector<int> left;  // the records left, in whole-table order
    };
    const table_case cases[] = {
        {"nothing done", {{"a", 1, 0}, {"b", 1, 0}, {"a", 2, 0}, {"c", 1, 0}, {"a", 3, 0}}, action::none, 0, "",
         {0, 1, 2, 3, 4}},
        {"the first of a Call-ID erased", {{"a", 1, 0}, {"b", 1, 0}, {"a", 2, 0}, {"a", 3, 0}}, action::erase_record,
         0, "", {1, 2, 3}},
        {"the middle of a Call-ID erased", {{"a", 1, 0}, {"b", 1, 0}, {"a", 2, 0}, {"a", 3, 0}},
         action::erase_record, 2, "", {0, 1, 3}},
        {"the last of a Call-ID erased", {{"a", 1, 0}, {"b", 1, 0}, {"a", 2, 0}, {"a", 3, 0}}, action::erase_record,
         3, "", {0, 1, 2}},
        {"the only one of a Call-ID erased", {{"a", 1, 0}, {"b", 1, 0}, {"a", 2, 0}}, action::erase_record, 1, "",
         {0, 2}},
        {"a port's entries erased, others of the Call-ID kept",
         {{"a", 1, 0}, {"a", 2, 0}, {"b", 1, 0}, {"a", 1, 0}, {"a", 2, 0}}, action::erase_port, 1, "a", {1, 2, 4}},
        {"every entry of a Call-ID on the port erased", {{"a", 1, 0}, {"b", 1, 0}, {"a", 1, 0}}, action::erase_port,
         1, "a", {1}},
        {"a port with no entry", {{"a", 1, 0}, {"b", 1, 0}}, action::erase_port, 9, "a", {0, 1}},
        {"the sweep takes only records past 600 s, in any link order",
         {{"a", 1, 700}, {"b", 1, 10}, {"a", 2, 601}, {"c", 1, 600}, {"a", 3, 0}, {"b", 2, 900}}, action::sweep, 0,
         "", {1, 3, 4}},
        {"the sweep with nothing old", {{"a", 1, 5}, {"b", 1, 10}}, action::sweep, 0, "", {0, 1}},
    };
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_pending_packets();
        pending_link_count = 1;  // no sweep while linking
        const time_ns now = monotonic_now();
        std::vector<pending_packet_ptr> records;
        for (const link_step& l : c.links) {
            pending_packet_ptr p = make_record("INFO", l.call_id);
            p->message().port = l.port;
            p->created = time_ns(now.value - seconds_to_ns(l.age_seconds));
            link_pending_packet(str(l.call_id), p);
            records.push_back(p);
        }
        switch (c.what) {
        case action::none:
            break;
        case action::erase_record:
            erase_pending_packet(records[size_t(c.record)], records[size_t(c.record)]->message().call_id);
            break;
        case action::erase_port:
            erase_port_transactions(str(c.call_id), c.record);
            break;
        case action::sweep:
            while (pending_link_count % 16 != 0)
                pending_link_count++;
            link_pending_packet(str("sweeper"), make_record("OPTIONS", "sweeper"));
            erase_pending_packet(record_of(str("sweeper")), str("sweeper"));
            break;
        }
        // The whole table in link order.
        std::vector<int> left;
        for (const auto& [call_id, record] : pending_packets) {
            const auto at = std::find(records.begin(), records.end(), record);
            ASSERT_NE(at, records.end());
            left.push_back(int(at - records.begin()));
            EXPECT_EQ(to_std(call_id), to_std(record->message().call_id));
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(pending_packets.size(), c.left.size());
        // Each Call-ID's entries: the same records in the same order.
        for (const char* call_id : {"a", "b", "c"}) {
            std::vector<int> expected;
            for (int i : c.left)
                if (records[size_t(i)]->message().call_id == call_id)
                    expected.push_back(i);
            std::vector<int> listed;
            const auto range = pending_packets.equal_range(str(call_id));
            for (auto it = range.first; it != range.second; ++it)
                listed.push_back(int(std::find(records.begin(), records.end(), it->second) - records.begin()));
            EXPECT_EQ(listed, expected) << call_id;
            EXPECT_EQ(pending_packets.count(str(call_id)), expected.size()) << call_id;
            EXPECT_EQ(pending_packets.find(str(call_id)) == pending_packet_table::iterator(), expected.empty());
        }
        // The index: one entry per listed record, oldest first.
        ASSERT_EQ(pending_expiry.size(), pending_packets.size());
        int64_t previous = INT64_MIN;
        for (const auto& [created, entry] : pending_expiry) {
            EXPECT_EQ(entry->second->created.value, created);
            EXPECT_GE(created, previous);
            previous = created;
            EXPECT_EQ(std::count_if(pending_packets.begin(), pending_packets.end(),
                                    [&](const pending_entry& e) { return &e == entry; }),
                      1);
        }
        // A record that left the table is held only by the test.
        for (size_t i = 0; i < records.size(); i++) {
            const bool listed = std::find(c.left.begin(), c.left.end(), int(i)) != c.left.end();
            EXPECT_EQ(records[i]->ref_count, listed ? 2 : 1) << i;
        }
    }
}

// Many Call-IDs make the hash map grow while entries are listed: the
// entries, the chains and the index stay whole through it, and unlisting
// in any order leaves nothing behind.
TEST_F(pending_packet_table_test, entries_survive_the_table_growing_and_leave_in_any_order)
{
    pending_link_count = 1;
    std::vector<pending_packet_ptr> records;
    for (int i = 0; i < 3000; i++) {
        const std::string call_id = "grow-" + std::to_string(i % 1000);
        pending_packet_ptr p = make_record("OPTIONS", call_id.c_str());
        p->message().port = i / 1000;
        link_pending_packet(str(call_id.c_str()), p);
        records.push_back(p);
        if (pending_link_count % 16 == 0)
            pending_link_count++;
    }
    ASSERT_EQ(pending_packets.size(), 3000u);
    ASSERT_EQ(pending_expiry.size(), 3000u);
    for (int i = 0; i < 1000; i += 97) {
        const std::string call_id = "grow-" + std::to_string(i);
        std::vector<int> ports;
        const auto range = pending_packets.equal_range(str(call_id.c_str()));
        for (auto it = range.first; it != range.second; ++it)
            ports.push_back(it->second->message().port);
        EXPECT_EQ(ports, (std::vector<int>{0, 1, 2})) << call_id;
    }
    // Out in a scattered order: the middle link of each Call-ID first, by
    // port, then the rest record by record from the back.
    for (int i = 0; i < 1000; i++)
        erase_port_transactions(str(("grow-" + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(pending_packets.size(), 2000u);
    EXPECT_EQ(pending_expiry.size(), 2000u);
    for (int i = 2999; i >= 0; i--)
        erase_pending_packet(records[size_t(i)], records[size_t(i)]->message().call_id);
    EXPECT_TRUE(pending_packets.empty());
    EXPECT_TRUE(pending_expiry.empty());
    EXPECT_EQ(pending_packets.begin(), pending_packets.end());
    for (const pending_packet_ptr& r : records)
        EXPECT_EQ(r->ref_count, 1);
}

// The Call-IDs looked up last are found again without the map: each finds
// the chain it names now, while the table grows around them, after its
// last entry went (its chain's room may serve the next Call-ID linked), and
// next to a Call-ID that only starts like it.
TEST_F(pending_packet_table_test, a_call_id_looked_up_again_finds_the_chain_it_names_now)
{
    pending_link_count = 1;
    const auto ports_of = [](const char* call_id) {
        std::vector<int> ports;
        const auto range = pending_packets.equal_range(str(call_id));
        for (auto it = range.first; it != range.second; ++it)
            ports.push_back(it->second->message().port);
        EXPECT_EQ(ports.size(), pending_packets.count(str(call_id))) << call_id;
        return ports;
    };
    const auto link = [](const char* call_id, int port) {
        pending_packet_ptr p = make_record("OPTIONS", call_id);
        p->message().port = port;
        link_pending_packet(str(call_id), p);
        if (pending_link_count % 16 == 0)
            pending_link_count++;
        return p;
    };
    const pending_packet_ptr a1 = link("call-a", 1);
    link("call-b", 2);
    EXPECT_EQ(ports_of("call-a"), (std::vector<int>{1}));
    EXPECT_EQ(ports_of("call-b"), (std::vector<int>{2}));
    EXPECT_TRUE(ports_of("call-a-").empty());
    EXPECT_TRUE(ports_of("call-").empty());
    for (int i = 0; i < 2000; i++)
        link(("other-" + std::to_string(i)).c_str(), 7);
    link("call-a", 3);
    EXPECT_EQ(ports_of("call-a"), (std::vector<int>{1, 3}));
    EXPECT_EQ(ports_of("call-b"), (std::vector<int>{2}));
    erase_pending_packet(a1, str("call-a"));
    EXPECT_EQ(ports_of("call-a"), (std::vector<int>{3}));
    erase_port_transactions(str("call-a"), 3);
    EXPECT_TRUE(ports_of("call-a").empty());
    link("call-d", 4);
    EXPECT_EQ(ports_of("call-d"), (std::vector<int>{4}));
    EXPECT_TRUE(ports_of("call-a").empty());
    link("call-a", 5);
    EXPECT_EQ(ports_of("call-a"), (std::vector<int>{5}));
    EXPECT_EQ(ports_of("call-b"), (std::vector<int>{2}));
    EXPECT_EQ(ports_of("call-d"), (std::vector<int>{4}));
    EXPECT_EQ(pending_packets.size(), 2003u);
    clear_pending_packets();
    EXPECT_TRUE(ports_of("call-a").empty());
    EXPECT_TRUE(ports_of("call-b").empty());
    link("call-b", 6);
    EXPECT_EQ(ports_of("call-b"), (std::vector<int>{6}));
}

// A Call-ID whose last entry left answers no look-up, takes new entries
// again, and stays right however many Call-IDs empty in between and in
// whatever order they are looked up.
TEST_F(pending_packet_table_test, a_call_id_that_lost_its_last_entry_takes_new_ones)
{
    clear_pending_packets();
    pending_link_count = 1;  // no sweep while linking
    const char* ids[] = {"first", "second", "third"};
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        std::vector<pending_packet_ptr> records;
        for (const char* id : ids) {
            records.push_back(make_record("INFO", id));
            link_pending_packet(str(id), records.back());
        }
        // Emptied in a different order each round, each looked up after.
        for (int k = 0; k < 3; k++) {
            const int i = (k + round) % 3;
            erase_pending_packet(records[size_t(i)], str(ids[i]));
            EXPECT_EQ(pending_packets.count(str(ids[i])), 0u) << ids[i];
            EXPECT_EQ(pending_packets.find(str(ids[i])), pending_packet_table::iterator()) << ids[i];
            EXPECT_EQ(pending_packets.size(), size_t(2 - k));
        }
        // Linked again: one entry each, the new record.
        for (int i = 0; i < 3; i++) {
            pending_packet_ptr again = make_record("OPTIONS", ids[i]);
            link_pending_packet(str(ids[i]), again);
            const auto range = pending_packets.equal_range(str(ids[i]));
            ASSERT_NE(range.first, range.second);
            EXPECT_TRUE(range.first->second == again);
            EXPECT_EQ(pending_packets.count(str(ids[i])), 1u);
            erase_pending_packet(again, str(ids[i]));
            EXPECT_EQ(pending_packets.count(str(ids[i])), 0u);
        }
        EXPECT_TRUE(pending_packets.empty());
        EXPECT_EQ(pending_packets.begin(), pending_packets.end());
    }
    clear_pending_packets();
}

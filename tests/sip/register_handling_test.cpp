// REGISTER and SUBSCRIBE handling of the server half, driven through the
// SIP entry with the control half's commands run by hand: the policy wait,
// challenges, reports, plain refreshes, the answers and the record's end.
#include <string>
#include <vector>

#include "core/tlv_message.h"
#include "crypto/digest_response.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "pbx/registrar/registrar_requests.h"
#include "server/registration_events.h"
#include "server/settings.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server/server_fixture.h"
#include "sip/registration_intake.h"
#include "sip/sip_entry.h"
#include "net/sip/text_helpers.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "support/control_standin.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

const ip_address phone(str("\xc0\x00\x02\x09", 4), 5070);
const ip_address moved_phone(str("\xc0\x00\x02\x09", 4), 5072);
const ip_address local_address(str("\xc0\x00\x02\x01", 4), 5060);

struct event_record {
    int tag = 0;
    str value;
};
std::vector<event_record> recorded;

template <int tag>
void record(const str& value)
{
    recorded.push_back(event_record{tag, value});
}

str element(const str& value, int wanted)
{
    str rest = value;
    int tag = 0;
    str found, e;
    while (tlv_decode_next(rest, tag, e))
        if (tag == wanted)
            found = e;
    return found;
}

std::vector<int> tags_of(const str& value)
{
    std::vector<int> tags;
    str rest = value;
    int tag = 0;
    str e;
    while (tlv_decode_next(rest, tag, e))
        tags.push_back(tag);
    return tags;
}

struct reg_request {
    std::string method = "REGISTER";
    std::string call_id = "reg-1@192.0.2.9";
    int cseq = 1;
    std::string contact = "<sip:200@192.0.2.9:5070>";
    std::string via_params;
    std::string extra;
    std::string authorization;
    std::string user = "200";
};

std::string text_of(const reg_request& r)
{
    std::string t = r.method + " sip:192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-" +
                    std::to_string(r.cseq) + r.via_params + "\r\nFrom: <sip:" + r.user + "@192.0.2.1>;tag=ft\r\n" +
                    "To: <sip:" + r.user + "@192.0.2.1>\r\nCall-ID: " + r.call_id + "\r\nCSeq: " + std::to_string(r.cseq) + " " +
                    r.method + "\r\nMax-Forwards: 70\r\nUser-Agent: Phone/1.0\r\n";
    if (!r.contact.empty())
        t += "Contact: " + r.contact + "\r\n";
    if (!r.authorization.empty())
        t += "Authorization: " + r.authorization + "\r\n";
    return t + r.extra + "Content-Length: 0\r\n\r\n";
}

class register_handling : public server_test {
protected:
    srv_handler saved[5] = {};

    void SetUp() override
    {
        server_test::SetUp();
        clear_sent_sip_messages();
        clear_access_lists();
        recorded.clear();
        srv_store_setting(setting::sub_expires, str("0"));
        srv_store_setting(setting::reg_grace, str("15"));
        srv_store_setting(setting::nat_udp, str("30"));
        srv_store_setting(setting::register_via_count, str("true"));
        srv_store_setting(setting::resubscribe, str("60"));
        saved[0] = set_event_handler(evt_register_unauthenticated, record<evt_register_unauthenticated>);
        saved[1] = set_event_handler(evt_register_request, record<evt_register_request>);
        saved[2] = set_event_handler(evt_registration_update, record<evt_registration_update>);
        saved[3] = set_event_handler(evt_registration_removed, record<evt_registration_removed>);
        saved[4] = set_event_handler(evt_admin_email, record<evt_admin_email>);
        srv_run_mutex.lock("register_handling_test", 1);
        clear_srv_registrations();
    }
    void TearDown() override
    {
        clear_srv_registrations();
        srv_run_mutex.unlock("register_handling_test", 2);
        set_event_handler(evt_register_unauthenticated, saved[0]);
        set_event_handler(evt_register_request, saved[1]);
        set_event_handler(evt_registration_update, saved[2]);
        set_event_handler(evt_registration_removed, saved[3]);
        set_event_handler(evt_admin_email, saved[4]);
        clear_access_lists();
        server_test::TearDown();
    }

    static void receive(const reg_request& r, const ip_address& from = phone)
    {
        const std::string t = text_of(r);
        filter_sip_traffic(str("udp:1"), str(t.data(), int(t.size())), from, local_address, str("udp"));
    }
    // Events of a tag posted so far.
    static std::vector<str> events(int tag)
    {
        meltrix_soap();
        std::vector<str> out;
        for (const event_record& e : recorded)
            if (e.tag == tag)
                out.push_back(e.value);
        return out;
    }
    // Answers sent since the last call, oldest first.
    static std::vector<sip_message> answers()
    {
        std::vector<sip_message> out;
        for (const sip_message& m : sent_sip_messages())
            if (!m.is_request)
                out.push_back(m);
        clear_sent_sip_messages();
        return out;
    }
    static void policy(const std::string& call_id, bool allowed, bool no_auth,
                       const std::vector<std::pair<std::string, std::string>>& credentials = {{"200", "secret"}},
                       int64_t stamp = 0)
    {
        str elements = tlv_encode(19, str(call_id.c_str()));
        elements.append(tlv_encode_flag(55, allowed));
        if (allowed) {
            elements.append(tlv_encode(148, str()));
            elements.append(tlv_encode(106, str("pbx.test")));
            for (const auto& [user, password] : credentials) {
                elements.append(tlv_encode(153, str(user.c_str())));
                elements.append(tlv_encode(95, str(password.c_str())));
            }
            elements.append(tlv_encode_int(43, 7));
            if (no_auth)
                elements.append(tlv_encode_flag(13, true));
            if (stamp != 0)
                elements.append(tlv_encode_int(170, stamp));
        }
        soap_register_policy_set(elements);
    }
    static void decision(const std::string& call_id, uint32_t cseq, int code, const char* reason, int expires)
    {
        str elements = tlv_encode(19, str(call_id.c_str()));
        elements.append(tlv_encode_unsigned(36, cseq));
        elements.append(tlv_encode_int(26, code));
        elements.append(tlv_encode(51, str(reason)));
        elements.append(tlv_encode_int(50, expires));
        soap_register_response(elements);
    }
    // The Authorization value that answers the challenge of a 401.
    static std::string authorization(const sip_message& challenge, const char* user, const char* password)
    {
        const str value = challenge.get_header(str("WWW-Authenticate"), str());
        const str params = value.words_from(1, str(" "));
        const str nonce = get_list_param(params, str("nonce"), ',');
        const str realm = get_list_param(params, str("realm"), ',');
        const str uri("sip:192.0.2.1");
        const str response = digest_response(nonce, str(user), realm, str(password), str("REGISTER"), uri, str(),
                                             str(), str());
        return "Digest username=\"" + std::string(user) + "\",realm=\"" + to_std(realm) + "\",nonce=\"" +
               to_std(nonce) + "\",uri=\"sip:192.0.2.1\",response=\"" + to_std(response) + "\",algorithm=MD5";
    }
    static srv_registration& record_of(const std::string& call_id) { return reg_ins[str(call_id.c_str())]; }
    // The request, its challenge and the same request again with the
    // answer to it (CSeq 2), reported to the control half.
    void register_through_challenge(reg_request& r)
    {
        receive(r);
        policy(r.call_id, true, false);
        const std::vector<sip_message> sent = answers();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].status, 401);
        r.cseq = 2;
        r.authorization = authorization(sent[0], "200", "secret");
        receive(r);
        ASSERT_EQ(events(evt_register_request).size(), 1u);
    }
};

}  // namespace

TEST_F(register_handling, requests_wait_for_the_policy_and_the_eleventh_pushes_out_the_first)
{
    reg_request r;
    for (r.cseq = 1; r.cseq <= 11; r.cseq++)
        receive(r);
    const std::vector<str> asked = events(evt_register_unauthenticated);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(tags_of(asked[0]), (std::vector<int>{19, 57, 144, 145, 132}));
    EXPECT_EQ(to_std(element(asked[0], 19)), "reg-1@192.0.2.9");
    EXPECT_EQ(to_std(element(asked[0], 145)), "udp:192.0.2.9:5070");
    EXPECT_EQ(to_std(element(asked[0], 132)), "udp:1");
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(log_has("Security has 11 pending packets"));
    srv_registration& reg = record_of(r.call_id);
    ASSERT_EQ(reg.held_requests.size(), 10u);
    EXPECT_EQ(reg.held_requests.front().cseq, 2u);
    EXPECT_LE(reg.expiry_ms_left(), 15000);
    EXPECT_GT(reg.expiry_ms_left(), 10000);

    // The policy releases the held requests in order; without
    // authentication each is reported (the first) or is a plain refresh.
    policy(r.call_id, true, true);
    EXPECT_TRUE(reg.held_requests.empty());
    const std::vector<str> reported = events(evt_register_request);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(to_std(element(reported[0], 36)), "2");
    EXPECT_EQ(reg.log_domain, 7);
    EXPECT_EQ(reg.auth_countdown, -1);
}

TEST_F(register_handling, a_refused_policy_answers_404_and_drops_the_record)
{
    reg_request r;
    receive(r);
    policy(r.call_id, false, false);
    std::vector<sip_message> sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 404);
    EXPECT_EQ(to_std(sent[0].reason), "Not Found");
    EXPECT_EQ(to_std(sent[0].get_header(str("Retry-After"), str())), "3600");
    srv_registration& reg = record_of(r.call_id);
    EXPECT_LE(reg.expiry_ms_left(), 1000);
    EXPECT_TRUE(events(evt_registration_removed).empty());
    registration_expired(str(r.call_id.c_str()));
    const std::vector<str> removed = events(evt_registration_removed);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(to_std(element(removed[0], 19)), r.call_id);
    EXPECT_EQ(reg_ins.count(str(r.call_id.c_str())), 0u);
    registration_expired(str(r.call_id.c_str()));
    EXPECT_TRUE(log_has("Cannot find registration reg-1@192.0.2.9"));
}

// A record extended after its timer was armed keeps the first entry: when
// that entry falls due the record is armed again for its end and stays,
// and only the end itself removes it. A shorter end moves the entry at once.
TEST_F(register_handling, an_extended_record_outlives_its_first_timer_entry)
{
    reg_request r;
    ASSERT_NO_FATAL_FAILURE(register_through_challenge(r));
    decision(r.call_id, 2, 200, "Ok", 3600);
    ASSERT_EQ(answers().size(), 1u);
    srv_registration& reg = record_of(r.call_id);
    EXPECT_LE(reg.expiry_timer.ms_left(), 15000);
    EXPECT_GT(reg.expiry_ms_left(), 3600 * 1000);

    // The first entry falls due: armed again, nothing removed.
    registration_expiry_due(str(r.call_id.c_str()));
    ASSERT_EQ(reg_ins.count(str(r.call_id.c_str())), 1u);
    EXPECT_TRUE(events(evt_registration_removed).empty());
    EXPECT_TRUE(reg.expiry_extended_to.is_zero());
    EXPECT_GT(reg.expiry_timer.ms_left(), 3600 * 1000);
    EXPECT_LE(reg.expiry_timer.ms_left(), 3615 * 1000);

    // A refused request shortens the end to a second: the entry moves.
    r.cseq = 3;
    r.authorization.clear();
    r.extra = "Supported: path\r\n";
    receive(r);
    ASSERT_EQ(events(evt_register_request).size(), 2u);
    decision(r.call_id, 3, 403, "Forbidden", 0);
    EXPECT_LE(reg.expiry_timer.ms_left(), 1000);
    EXPECT_LE(reg.expiry_ms_left(), 1000);

    // The end itself removes the record.
    registration_expiry_due(str(r.call_id.c_str()));
    EXPECT_EQ(reg_ins.count(str(r.call_id.c_str())), 0u);
    EXPECT_EQ(events(evt_registration_removed).size(), 1u);
}

TEST_F(register_handling, challenge_report_answer_and_plain_refresh)
{
    reg_request r;
    receive(r);
    policy(r.call_id, true, false);
    std::vector<sip_message> sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].status, 401);
    const std::string challenge = to_std(sent[0].get_header(str("WWW-Authenticate"), str()));
    EXPECT_EQ(challenge.rfind("Digest realm=\"pbx.test\",nonce=\"", 0), 0u) << challenge;
    EXPECT_NE(challenge.find("\",domain=\"sip:192.0.2.1\",algorithm=MD5"), std::string::npos) << challenge;
    srv_registration& reg = record_of(r.call_id);
    EXPECT_GT(reg.expiry_ms_left(), 14000);
    EXPECT_TRUE(events(evt_register_request).empty());

    r.cseq = 2;
    r.authorization = authorization(sent[0], "200", "secret");
    receive(r);
    EXPECT_TRUE(answers().empty());
    std::vector<str> reported = events(evt_register_request);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(tags_of(reported[0]), (std::vector<int>{132, 49, 57, 144, 19, 36, 50, 34, 4, 101, 145, 154, 153}));
    EXPECT_EQ(to_std(element(reported[0], 34)), "<sip:200@192.0.2.9:5070>");
    EXPECT_EQ(to_std(element(reported[0], 50)), "3600");
    EXPECT_EQ(element(reported[0], 4), phone.ip);
    EXPECT_EQ(to_std(element(reported[0], 101)), "5070");
    EXPECT_EQ(to_std(element(reported[0], 153)), "200");
    EXPECT_EQ(to_std(element(reported[0], 154)), "Phone/1.0");
    EXPECT_GE(reg.auth_countdown, 95);
    EXPECT_LE(reg.auth_countdown, 158);
    // Kept while the control half decides, not dropped after a second.
    EXPECT_GT(reg.expiry_ms_left(), 30000);

    decision(r.call_id, 2, 200, "Ok", 3600);
    sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 200);
    ASSERT_EQ(sent[0].contact.size(), 1u);
    const int told = sent[0].contact[0].get_param(str("expires")).to_int();
    EXPECT_GE(told, 3598);
    EXPECT_LE(told, 3602);
    EXPECT_EQ(to_std(sent[0].contact[0].get_uri().to_text()), "sip:200@192.0.2.9:5070");
    const std::string date = to_std(sent[0].get_header(str("Date"), str()));
    EXPECT_EQ(date.size(), 29u) << date;
    EXPECT_EQ(date.substr(date.size() - 4), " GMT");
    EXPECT_FALSE(sent[0].get_header(str("Server"), str()).is_empty());
    EXPECT_TRUE(reg.answered);
    EXPECT_GT(reg.expiry_ms_left(), 3600 * 1000);
    EXPECT_LE(reg.expiry_ms_left(), 3615 * 1000);
    EXPECT_TRUE(reg.pending_requests.empty());

    // The same request again: answered at once, no Date, event 44.
    r.cseq = 3;
    r.authorization.clear();
    receive(r);
    sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 200);
    EXPECT_TRUE(sent[0].get_header(str("Date"), str()).is_empty());
    const std::vector<str> refreshed = events(evt_registration_update);
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(tags_of(refreshed[0]), (std::vector<int>{19, 36, 50, 15, 4, 101, 145}));
    EXPECT_EQ(to_std(element(refreshed[0], 36)), "3");
    EXPECT_EQ(to_std(element(refreshed[0], 50)), "3600");
    EXPECT_EQ(events(evt_register_request).size(), 1u);

    // Another Contact, or another source, must prove itself again.
    r.cseq = 4;
    r.contact = "<sip:200@192.0.2.9:5071>";
    receive(r);
    sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 401);
    r.cseq = 5;
    r.contact = "<sip:200@192.0.2.9:5070>";
    receive(r, moved_phone);
    sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 401);
    // The moved request proves itself and is reported; the index follows.
    r.cseq = 6;
    r.authorization = authorization(sent[0], "200", "secret");
    receive(r, moved_phone);
    EXPECT_EQ(events(evt_register_request).size(), 2u);
    EXPECT_TRUE(srv_registration_address_known(address_key(sip_transport(1), moved_phone)));
    EXPECT_FALSE(srv_registration_address_known(address_key(sip_transport(1), phone)));
    EXPECT_EQ(events(evt_admin_email).size(), 1u);

    // New credentials: the next request is challenged again.
    str password = tlv_encode(64, str(r.call_id.c_str()));
    password.append(tlv_encode(153, str("200")));
    password.append(tlv_encode(95, str("other")));
    soap_set_password(password);
    EXPECT_EQ(reg.auth_countdown, 0);
    r.cseq = 7;
    r.authorization.clear();
    receive(r, moved_phone);
    sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 401);
}

// A stamped policy is kept for the address of record: the next Call-ID is
// challenged at once and its report names the stamp; a policy sent again
// for a record (the kept one no longer held) authenticates the waiting
// request anew, and an unstamped answer forgets the kept one.
TEST_F(register_handling, a_kept_policy_spares_the_next_call_id_the_question)
{
    auto registers = [](reg_request& r, const char* password) {
        std::vector<sip_message> sent = answers();
        EXPECT_EQ(sent.size(), 1u);
        if (sent.size() != 1u || sent[0].status != 401)
            return;
        r.cseq++;
        r.authorization = authorization(sent[0], "200", password);
        receive(r);
    };
    reg_request first;
    first.call_id = "kept-1";
    receive(first);
    ASSERT_EQ(events(evt_register_unauthenticated).size(), 1u);
    policy(first.call_id, true, false, {{"200", "secret"}}, 77);
    EXPECT_EQ(kept_register_policy_count(), 1);
    registers(first, "secret");
    std::vector<str> reported = events(evt_register_request);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(element(reported[0], 170).is_empty());
    decision(first.call_id, uint32_t(first.cseq), 200, "Ok", 60);
    EXPECT_EQ(answers().at(0).status, 200);

    reg_request second;
    second.call_id = "kept-2";
    receive(second);
    EXPECT_EQ(events(evt_register_unauthenticated).size(), 1u);
    EXPECT_EQ(record_of(second.call_id).log_domain, 7);
    registers(second, "secret");
    reported = events(evt_register_request);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(element(reported[1], 170).to_int64(), 77);
    EXPECT_EQ(record_of(second.call_id).pending_requests.size(), 1u);

    // The registrar found stamp 77 out of date: the waiting request proves
    // itself against the new password, which it cannot, and is not reported.
    policy(second.call_id, true, false, {{"200", "changed"}}, 78);
    std::vector<sip_message> sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 401);
    EXPECT_EQ(events(evt_register_request).size(), 2u);
    EXPECT_TRUE(record_of(second.call_id).pending_requests.empty());

    reg_request third;
    third.call_id = "kept-3";
    receive(third);
    registers(third, "changed");
    reported = events(evt_register_request);
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(element(reported[2], 170).to_int64(), 78);
    EXPECT_EQ(events(evt_register_unauthenticated).size(), 1u);

    // A phone that already knows a newer password than the kept policy:
    // its failed proof makes the server half ask, and the answer lets it in.
    reg_request newer;
    newer.call_id = "kept-5";
    receive(newer);
    registers(newer, "newer");
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(events(evt_register_unauthenticated).size(), 2u);
    EXPECT_EQ(kept_register_policy_count(), 0);
    policy(newer.call_id, true, false, {{"200", "newer"}}, 79);
    EXPECT_TRUE(answers().empty());
    reported = events(evt_register_request);
    ASSERT_EQ(reported.size(), 4u);
    EXPECT_TRUE(element(reported[3], 170).is_empty());
    EXPECT_EQ(kept_register_policy_count(), 1);

    // Over a stream or a browser's connection the policy is asked for.
    for (const char* connection : {"udp:1", "tcp:5", "tls:2", "rest:3"}) {
        srv_registration probe;
        probe.from = name_addr(str("<sip:200@192.0.2.1>;tag=x"));
        sip_message request;
        request.connection = str(connection);
        EXPECT_EQ(apply_kept_register_policy(probe, request), std::string(connection) == "udp:1") << connection;
    }

    reg_request fourth;
    fourth.call_id = "kept-4";
    policy("kept-3", true, false, {{"200", "changed"}});
    EXPECT_EQ(kept_register_policy_count(), 0);
    answers();
    receive(fourth);
    EXPECT_EQ(events(evt_register_unauthenticated).size(), 3u);
}

// The kept policy no longer holds although the password is the same (the
// account was deleted and made again under its name): the waiting request,
// which spent its nonce on the proof against the kept policy, proves itself
// against the renewed one with that nonce and is reported, instead of being
// challenged again for the credentials it has just sent.
TEST_F(register_handling, a_renewed_policy_of_the_same_password_lets_the_waiting_request_through)
{
    auto registers = [](reg_request& r, const char* password) {
        std::vector<sip_message> sent = answers();
        EXPECT_EQ(sent.size(), 1u);
        if (sent.size() != 1u || sent[0].status != 401)
            return;
        r.cseq++;
        r.authorization = authorization(sent[0], "200", password);
        receive(r);
    };
    reg_request first;
    first.call_id = "again-1";
    receive(first);
    policy(first.call_id, true, false, {{"200", "secret"}}, 77);
    registers(first, "secret");
    decision(first.call_id, uint32_t(first.cseq), 200, "Ok", 60);
    EXPECT_EQ(answers().at(0).status, 200);

    reg_request second;
    second.call_id = "again-2";
    receive(second);
    registers(second, "secret");
    std::vector<str> reported = events(evt_register_request);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(element(reported[1], 170).to_int64(), 77);

    policy(second.call_id, true, false, {{"200", "secret"}}, 80);
    EXPECT_TRUE(answers().empty());
    reported = events(evt_register_request);
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_TRUE(element(reported[2], 170).is_empty());
    ASSERT_EQ(record_of(second.call_id).pending_requests.size(), 1u);
    decision(second.call_id, uint32_t(second.cseq), 200, "Ok", 60);
    EXPECT_EQ(answers().at(0).status, 200);
    EXPECT_TRUE(record_of(second.call_id).kept_policy_nonces.empty());
}

// Many records behind one address: each (address, Call-ID) pair is listed
// once, in the order of listing, counted per address, and unlisted alone.
TEST(registration_address_index, pairs_are_listed_once_in_order_and_counted)
{
    registration_address_index index;
    struct step {
        bool add;
        const char* key;
        const char* call_id;
        size_t nat_count;  // Call-IDs under "udp:nat" afterwards
        const char* nat_order;
    };
    const step steps[] = {
        {true, "udp:nat", "a", 1, "a"},
        {true, "udp:nat", "b", 2, "ab"},
        {true, "udp:other", "a", 2, "ab"},
        {true, "udp:nat", "a", 2, "ab"},
        {true, "udp:nat", "c", 3, "abc"},
        {false, "udp:nat", "b", 2, "ac"},
        {false, "udp:nat", "b", 2, "ac"},
        {false, "udp:other", "c", 2, "ac"},
        {true, "udp:nat", "b", 3, "acb"},
        {false, "udp:nat", "a", 2, "cb"},
    };
    for (const step& s : steps) {
        if (s.add)
            index.add(str(s.key), str(s.call_id));
        else
            index.remove(str(s.key), str(s.call_id));
        std::string order;
        auto range = index.equal_range(str("udp:nat"));
        for (auto it = range.first; it != range.second; ++it)
            order += to_std(it->second);
        EXPECT_EQ(index.count(str("udp:nat")), s.nat_count) << s.key << s.call_id;
        EXPECT_EQ(order, s.nat_order) << s.key << s.call_id;
    }
    EXPECT_EQ(index.count(str("udp:other")), 1u);
    EXPECT_EQ(index.size(), 3u);
    index.remove(str("udp:other"), str("a"));
    EXPECT_EQ(index.count(str("udp:other")), 0u);
    EXPECT_TRUE(index.find(str("udp:other")) == index.end());
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    index.add(str("udp:nat"), str("b"));
    EXPECT_EQ(index.count(str("udp:nat")), 1u);
}

TEST_F(register_handling, a_wrong_password_and_unknown_answers)
{
    reg_request r;
    receive(r);
    policy(r.call_id, true, false);
    std::vector<sip_message> sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    r.cseq = 2;
    r.authorization = authorization(sent[0], "200", "wrong");
    receive(r);
    sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 401);
    EXPECT_TRUE(events(evt_register_request).empty());

    decision(r.call_id, 99, 200, "Ok", 60);
    EXPECT_TRUE(log_has("RegisterResponse 99 not found"));
    decision("nobody", 1, 200, "Ok", 60);
    EXPECT_TRUE(log_has("RegisterResponse: Can't find Call-ID nobody"));
    policy("nobody", true, true);
    EXPECT_TRUE(log_has("SetRegisterPolicy: Call-ID not found"));
    EXPECT_TRUE(answers().empty());
}

TEST_F(register_handling, control_half_refusal_and_removal_by_zero_expiry)
{
    reg_request r;
    r.contact = "<sip:200@192.0.2.9:5070>;expires=0";
    receive(r);
    policy(r.call_id, true, true);
    std::vector<str> reported = events(evt_register_request);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(to_std(element(reported[0], 50)), "0");
    decision(r.call_id, 1, 200, "Ok", 0);
    std::vector<sip_message> sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 200);
    EXPECT_TRUE(sent[0].contact.empty());
    EXPECT_TRUE(sent[0].expires.is_empty());
    EXPECT_LE(record_of(r.call_id).expiry_ms_left(), 0);

    // A refusal with 403 and a 480 that asks the phone to come back later.
    struct {
        int code;
        const char* reason;
        bool retry_after;
    } cases[] = {{403, "Forbidden", false}, {480, "Temporarily Unavailable", true}, {404, "Not Found", true}};
    int n = 0;
    for (const auto& c : cases) {
        reg_request other;
        other.call_id = "refused-" + std::to_string(n++);
        receive(other);
        policy(other.call_id, true, true);
        decision(other.call_id, 1, c.code, c.reason, 0);
        sent = answers();
        ASSERT_EQ(sent.size(), 1u) << c.code;
        EXPECT_EQ(sent[0].status, c.code);
        EXPECT_EQ(to_std(sent[0].reason), c.reason);
        EXPECT_EQ(!sent[0].get_header(str("Retry-After"), str()).is_empty(), c.retry_after) << c.code;
        EXPECT_LE(record_of(other.call_id).expiry_ms_left(), 1000);
    }
}

TEST_F(register_handling, wildcard_removal_and_a_query_of_the_binding)
{
    reg_request r;
    receive(r);
    policy(r.call_id, true, true);
    decision(r.call_id, 1, 200, "Ok", 600);
    answers();
    // No Contact: the binding of the dialog with the time it has left.
    reg_request query = r;
    query.cseq = 2;
    query.contact.clear();
    receive(query);
    std::vector<sip_message> sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 200);
    ASSERT_EQ(sent[0].contact.size(), 1u);
    const int left = sent[0].contact[0].get_param(str("expires")).to_int();
    EXPECT_GE(left, 590);
    EXPECT_LE(left, 600);
    // Contact "*" with Expires 0 is passed on with expiry 0.
    reg_request removal = r;
    removal.cseq = 3;
    removal.contact = "*";
    removal.extra = "Expires: 0\r\n";
    receive(removal);
    const std::vector<str> reported = events(evt_register_request);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(to_std(element(reported[1], 34)), "*");
    EXPECT_EQ(to_std(element(reported[1], 50)), "0");
}

TEST_F(register_handling, reports_beyond_ten_push_out_the_oldest)
{
    reg_request r;
    receive(r);
    policy(r.call_id, true, true);
    for (r.cseq = 2; r.cseq <= 11; r.cseq++) {
        r.contact = "<sip:200@192.0.2.9:" + std::to_string(6000 + r.cseq) + ">";
        receive(r);
    }
    EXPECT_TRUE(log_has("11 registration messages pending"));
    const srv_registration& reg = record_of(r.call_id);
    ASSERT_EQ(reg.pending_requests.size(), 10u);
    EXPECT_EQ(reg.pending_requests.front().cseq, 2u);
}

// A phone repeats a REGISTER over UDP until it is answered (RFC 3261
// 17.1.2.2). A repeat that comes while the registrar decides is absorbed:
// nothing is answered before the registrar's answer, whose expiry the 200
// carries, and the registrar hears of the request once. Handled as a
// request of its own it looked like a plain refresh and was answered at
// once, with an expiry nobody had granted yet.
TEST_F(register_handling, repeats_before_the_registrar_answers_wait_for_its_answer)
{
    reg_request r;
    ASSERT_NO_FATAL_FAILURE(register_through_challenge(r));
    receive(r);
    receive(r);
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(events(evt_registration_update).empty());
    EXPECT_EQ(events(evt_register_request).size(), 1u);
    EXPECT_EQ(record_of(r.call_id).pending_requests.size(), 1u);
    EXPECT_GT(record_of(r.call_id).expiry_ms_left(), 30000);

    decision(r.call_id, 2, 200, "Ok", 600);
    const std::vector<sip_message> sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 200);
    EXPECT_EQ(sent[0].cseq, 2u);
    ASSERT_EQ(sent[0].contact.size(), 1u);
    const int told = sent[0].contact[0].get_param(str("expires")).to_int();
    EXPECT_GE(told, 598);
    EXPECT_LE(told, 602);
    EXPECT_TRUE(record_of(r.call_id).pending_requests.empty());
    EXPECT_GT(record_of(r.call_id).expiry_ms_left(), 600 * 1000);

    // Once answered, a repeat is answered again with what was granted and
    // is no new request for the registrar.
    receive(r);
    const std::vector<sip_message> again = answers();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].status, 200);
    EXPECT_EQ(again[0].cseq, 2u);
    ASSERT_EQ(again[0].contact.size(), 1u);
    EXPECT_GE(again[0].contact[0].get_param(str("expires")).to_int(), 598);
    EXPECT_EQ(events(evt_register_request).size(), 1u);
}

// Requests held for the policy: a repeat among them is absorbed too, so
// that the policy's answer releases each request once.
TEST_F(register_handling, a_repeat_of_a_held_request_is_absorbed)
{
    reg_request r;
    receive(r);
    receive(r);
    EXPECT_EQ(record_of(r.call_id).held_requests.size(), 1u);
    policy(r.call_id, true, true);
    EXPECT_EQ(events(evt_register_request).size(), 1u);
    EXPECT_TRUE(events(evt_registration_update).empty());
    EXPECT_TRUE(answers().empty());
}

// Answers that come back in another order than their requests each answer
// their own waiting request, with that request's Contact, and leave the
// others waiting.
TEST_F(register_handling, answers_out_of_order_answer_their_own_waiting_request)
{
    reg_request r;
    receive(r);
    policy(r.call_id, true, true);
    for (r.cseq = 2; r.cseq <= 4; r.cseq++) {
        r.contact = "<sip:200@192.0.2.9:" + std::to_string(6000 + r.cseq) + ">";
        receive(r);
    }
    answers();
    ASSERT_EQ(record_of(r.call_id).pending_requests.size(), 4u);
    struct {
        uint32_t cseq;
        int code;
        const char* contact;
        std::vector<uint32_t> left;
    } steps[] = {{3, 200, "sip:200@192.0.2.9:6003", {1, 2, 4}},
                 {1, 403, nullptr, {2, 4}},
                 {4, 200, "sip:200@192.0.2.9:6004", {2}},
                 {2, 200, "sip:200@192.0.2.9:6002", {}}};
    for (const auto& step : steps) {
        decision(r.call_id, step.cseq, step.code, step.code == 200 ? "Ok" : "Forbidden", 600);
        const std::vector<sip_message> sent = answers();
        ASSERT_EQ(sent.size(), 1u) << step.cseq;
        EXPECT_EQ(sent[0].status, step.code) << step.cseq;
        EXPECT_EQ(sent[0].cseq, step.cseq);
        if (step.contact) {
            ASSERT_EQ(sent[0].contact.size(), 1u) << step.cseq;
            EXPECT_EQ(to_std(sent[0].contact[0].get_uri().to_text()), step.contact);
        }
        std::vector<uint32_t> left;
        for (const sip_message& waiting : record_of(r.call_id).pending_requests)
            left.push_back(waiting.cseq);
        EXPECT_EQ(left, step.left) << step.cseq;
    }
}

TEST_F(register_handling, nat_flow_changes_the_expiry_and_the_way_of_notifies)
{
    reg_request r;
    r.via_params = ";received=198.51.100.7";
    r.extra = "Expires: 1800\r\n";
    receive(r);
    policy(r.call_id, true, true);
    std::vector<str> reported = events(evt_register_request);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(to_std(element(reported[0], 50)), "30");
    srv_registration& reg = record_of(r.call_id);
    EXPECT_TRUE(reg.use_flow);
    decision(r.call_id, 1, 200, "Ok", 30);
    answers();

    clear_sent_sip_messages();
    reg.send_notify(str("message-summary"), str("application/simple-message-summary"), str("Messages-Waiting: no"));
    std::vector<sip_message> sent = sent_sip_messages();
    ASSERT_EQ(sent.size(), 1u);
    const sip_message& notify = sent[0];
    EXPECT_EQ(to_std(notify.method), "NOTIFY");
    EXPECT_EQ(to_std(notify.call_id).substr(10), "@pbx");
    EXPECT_EQ(to_std(notify.get_header(str("Subscription-State"), str())), "terminated;reason=noresource");
    EXPECT_TRUE(notify.to.get_tag().is_empty());
    EXPECT_EQ(to_std(notify.outbound_proxy), "sip:192.0.2.9:5070;transport=udp");
    EXPECT_EQ(to_std(notify.request_uri.to_text()), "sip:200@192.0.2.9:5070");
    EXPECT_TRUE(log_has("Using outbound proxy sip:192.0.2.9:5070;transport=udp because of flow-label"));

    // The same over two Vias (a proxy in between) is not a flow.
    reg_request proxied;
    proxied.call_id = "proxied";
    proxied.via_params = ";received=198.51.100.7\r\nVia: SIP/2.0/UDP 198.51.100.7:5060;branch=z9hG4bK-p";
    receive(proxied);
    policy(proxied.call_id, true, true);
    EXPECT_FALSE(record_of(proxied.call_id).use_flow);
}

TEST_F(register_handling, dialog_subscription_with_eventlist_and_its_notify)
{
    reg_request s;
    s.method = "SUBSCRIBE";
    s.call_id = "sub-1";
    s.extra = "Event: dialog;sla\r\nSupported: eventlist, replaces\r\n";
    receive(s);
    policy(s.call_id, true, true);
    std::vector<str> reported = events(evt_register_request);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(to_std(element(reported[0], 49)), "dialog");
    EXPECT_EQ(to_std(element(reported[0], 94)), "sla");
    EXPECT_EQ(to_std(element(reported[0], 50)), "3600");
    EXPECT_EQ(to_std(element(reported[0], 142)), "eventlist, replaces");
    decision(s.call_id, 1, 200, "Ok", 100);
    std::vector<sip_message> sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 200);
    EXPECT_EQ(to_std(sent[0].get_header(str("Require"), str())), "eventlist");
    const int told = sent[0].expires.to_int();
    EXPECT_GE(told, 98);
    EXPECT_LE(told, 102);
    ASSERT_EQ(sent[0].contact.size(), 1u);
    EXPECT_EQ(to_std(sent[0].contact[0].get_uri().get_host()), "{x-pre-adr}");

    srv_registration& reg = record_of(s.call_id);
    reg.send_notify(str("dialog"), str("application/dialog-info+xml"), str("<dialog-info/>"));
    sent = sent_sip_messages();
    ASSERT_FALSE(sent.empty());
    const sip_message& notify = sent.back();
    EXPECT_EQ(to_std(notify.call_id), "sub-1");
    const std::string state = to_std(notify.get_header(str("Subscription-State"), str()));
    EXPECT_TRUE(state == "active;expires=100" || state == "active;expires=99") << state;
    EXPECT_EQ(notify.from.get_tag(), reg.to.get_tag());
    EXPECT_EQ(notify.cseq, 1u);
    EXPECT_EQ(reg.notify_cseq, 2);

    // Without eventlist in Supported nothing is required.
    reg_request plain = s;
    plain.call_id = "sub-2";
    plain.extra = "Event: dialog\r\n";
    receive(plain);
    policy(plain.call_id, true, true);
    decision(plain.call_id, 1, 200, "Ok", 100);
    sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].get_header(str("Require"), str()).is_empty());
}

TEST_F(register_handling, an_empty_route_sends_nothing)
{
    srv_registration& reg = record_of("empty-route");
    reg.call_id = str("empty-route");
    reg.send_request(str("MESSAGE"), str("<sip:100@192.0.2.1>"), str("<sip:200@192.0.2.1>"), str("m-1"),
                     str("text/plain"), str("hi"), {});
    EXPECT_TRUE(sent_sip_messages().empty());
    EXPECT_TRUE(log_has("Empty Route set, not sending NOTIFY"));
    // A strict first hop is the Request-URI; a loose one keeps the list.
    reg.route = {name_addr(str("<sip:proxy.test>")), name_addr(str("<sip:200@192.0.2.9>"))};
    reg.send_request(str("MESSAGE"), str("<sip:100@192.0.2.1>"), str("<sip:200@192.0.2.1>"), str("m-2"),
                     str("text/plain"), str("hi"), {{str("Subject"), str("x")}});
    std::vector<sip_message> sent = sent_sip_messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_std(sent[0].request_uri.to_text()), "sip:proxy.test");
    EXPECT_TRUE(sent[0].strict_route);
    EXPECT_FALSE(sent[0].from.get_tag().is_empty());
    EXPECT_EQ(to_std(sent[0].get_header(str("Subject"), str())), "x");
    clear_sent_sip_messages();
    reg.route = {name_addr(str("<sip:proxy.test;lr>")), name_addr(str("<sip:200@192.0.2.9>"))};
    reg.send_request(str("MESSAGE"), str("<sip:100@192.0.2.1>"), str("<sip:200@192.0.2.1>"), str("m-3"),
                     str("text/plain"), str("hi"), {});
    sent = sent_sip_messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_std(sent[0].request_uri.to_text()), "sip:200@192.0.2.9");
    ASSERT_EQ(sent[0].route.size(), 1u);
    EXPECT_FALSE(sent[0].strict_route);
}

TEST(registration_headers, joined_values_eventlist_and_allowed_events)
{
    struct {
        const char* headers;
        const char* supported;
        const char* required;
        bool allows_dialog;
    } cases[] = {
        {"Event: dialog\r\nSupported: eventlist\r\n", "eventlist", "eventlist", false},
        {"o: Dialog ; x=1\r\nk: replaces,EventList;q=1\r\n", "replaces,EventList;q=1", "eventlist", false},
        {"Event: presence\r\nSupported: eventlist\r\nAllow-Events: talk, Dialog;x\r\n", "eventlist", "", true},
        {"Event: dialog\r\nSupported: a\r\nSupported: b, c\r\n", "a,b, c", "", false},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("SUBSCRIBE sip:1@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK-1\r\n") +
                                 "From: <sip:2@h>;tag=1\r\nTo: <sip:1@h>\r\nCall-ID: c\r\nCSeq: 1 SUBSCRIBE\r\n" +
                                 c.headers + "Content-Length: 0\r\n\r\n";
        sip_message m(str(text.c_str()));
        EXPECT_EQ(to_std(joined_header_values(m, str("Supported"), str("k"))), c.supported) << c.headers;
        EXPECT_EQ(to_std(required_eventlist(m)), c.required) << c.headers;
        EXPECT_EQ(has_allowed_event(m, str("dialog")), c.allows_dialog) << c.headers;
    }
}

// A phone that registers its Contact again under a fresh Call-ID replaces
// its older record: many such registrations leave one record, and each
// replaced one is reported gone. Only a 200 replaces, only an answered
// record with nothing waiting is replaced, and only the same address of
// record's same Contact URI (or instance, or socket with a Contact that
// differs in its user part alone).
TEST_F(register_handling, a_fresh_call_id_of_the_same_binding_replaces_the_older_record)
{
    // Challenge, proof, report and the registrar's code for one Call-ID.
    auto registers = [](reg_request r, int code) {
        receive(r);
        policy(r.call_id, true, false, {{r.user, "secret"}});
        std::vector<sip_message> sent = answers();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].status, 401);
        r.cseq = 2;
        r.authorization = authorization(sent[0], r.user.c_str(), "secret");
        receive(r);
        decision(r.call_id, 2, code, code == 200 ? "Ok" : "Forbidden", 60);
        sent = answers();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].status, code);
    };
    auto removed_call_ids = []() {
        std::vector<std::string> ids;
        for (const str& e : events(evt_registration_removed))
            ids.push_back(to_std(element(e, 19)));
        return ids;
    };
    reg_request r;
    for (int i = 0; i < 50; i++) {
        r.call_id = "fresh-" + std::to_string(i);
        registers(r, 200);
    }
    EXPECT_EQ(reg_ins_count(), 1);
    EXPECT_EQ(reg_ins.count(str("fresh-49")), 1u);
    EXPECT_EQ(ipadr2regs_count(), 1);
    // Its Contact URI, and its socket with the Contact's address.
    EXPECT_EQ(registration_binding_count(), 2);
    std::vector<std::string> removed = removed_call_ids();
    ASSERT_EQ(removed.size(), 49u);
    EXPECT_EQ(removed.front(), "fresh-0");
    EXPECT_EQ(removed.back(), "fresh-48");
    recorded.clear();

    struct replace_case {
        const char* name;
        std::string user;
        std::string contact;
        int code;
        bool replaces;
    };
    const replace_case cases[] = {
        {"refused by the registrar", "200", "<sip:200@192.0.2.9:5070>", 403, false},
        {"another Contact", "200", "<sip:200@192.0.2.9:5071>", 200, false},
        {"another account's same Contact", "201", "<sip:200@192.0.2.9:5070>", 200, false},
        {"the same Contact", "200", "<sip:200@192.0.2.9:5070>", 200, true},
        {"the same Contact URI with other header parameters", "200", "<sip:200@192.0.2.9:5070>;expires=60;q=0.5", 200,
         true},
        // A soft phone restarted on its port, with a Contact user it made
        // up anew.
        {"a new Contact user from the same socket", "200", "<sip:200-0x5f@192.0.2.9:5070>", 200, true},
        {"the Contact user of the start before", "200", "<sip:200@192.0.2.9:5070>", 200, true},
    };
    std::string holder = "fresh-49";
    int n = 0;
    for (const replace_case& c : cases) {
        SCOPED_TRACE(c.name);
        reg_request other;
        other.call_id = "case-" + std::to_string(n++);
        other.user = c.user;
        other.contact = c.contact;
        registers(other, c.code);
        EXPECT_EQ(reg_ins.count(str(holder.c_str())), c.replaces ? 0u : 1u);
        EXPECT_EQ(removed_call_ids(), c.replaces ? std::vector<std::string>{holder} : std::vector<std::string>{});
        recorded.clear();
        if (c.replaces)
            holder = other.call_id;
    }

    // The same Contact URI that names an instance now is the same binding
    // (its URI is); then, with the same instance, a new Contact replaces it.
    reg_request moved;
    moved.call_id = "instance-1";
    moved.contact = "<sip:200@192.0.2.9:5070>;+sip.instance=phone-a";
    registers(moved, 200);
    EXPECT_EQ(removed_call_ids(), std::vector<std::string>{holder});
    EXPECT_EQ(reg_ins.count(str(holder.c_str())), 0u);
    recorded.clear();
    moved.call_id = "instance-2";
    moved.contact = "<sip:200@192.0.2.9:5074>;+sip.instance=phone-a";
    registers(moved, 200);
    EXPECT_EQ(removed_call_ids(), std::vector<std::string>{"instance-1"});
    recorded.clear();

    // A record whose changed request waits for the registrar keeps its
    // binding until then; its 200 takes the binding back.
    reg_request waiting;
    waiting.call_id = "instance-2";
    waiting.contact = moved.contact;
    waiting.cseq = 3;
    waiting.extra = "Supported: path\r\n";
    receive(waiting);
    ASSERT_EQ(record_of("instance-2").pending_requests.size(), 1u);
    reg_request newer;
    newer.call_id = "instance-3";
    newer.contact = moved.contact;
    registers(newer, 200);
    EXPECT_TRUE(removed_call_ids().empty());
    EXPECT_EQ(reg_ins.count(str("instance-2")), 1u);
    decision("instance-2", 3, 200, "Ok", 60);
    EXPECT_EQ(answers().at(0).status, 200);
    EXPECT_EQ(removed_call_ids(), std::vector<std::string>{"instance-3"});
    EXPECT_EQ(reg_ins.count(str("instance-3")), 0u);
    recorded.clear();

    // A subscription of the same party is no binding.
    reg_request subscription;
    subscription.method = "SUBSCRIBE";
    subscription.call_id = "watch-1";
    subscription.contact = moved.contact;
    subscription.extra = "Event: message-summary\r\n";
    receive(subscription);
    policy(subscription.call_id, true, true);
    decision(subscription.call_id, 1, 200, "Ok", 60);
    EXPECT_EQ(answers().at(0).status, 200);
    EXPECT_TRUE(removed_call_ids().empty());
    EXPECT_EQ(reg_ins.count(str("instance-2")), 1u);

    // A record that goes gives its bindings up.
    const int held = registration_binding_count();
    registration_expired(str("instance-2"));
    EXPECT_EQ(registration_binding_count(), held - 2);
}

// A row the registrar kept across a restart becomes a record again (command
// 89): requests to the party leave along its route at once, through the
// flow when its Contact is not where it sends from, and its next REGISTER
// under a new Call-ID replaces it like any other record of its binding.
TEST_F(register_handling, a_row_kept_across_a_restart_becomes_a_record_again)
{
    saved_registration saved;
    saved.call_id = str("kept-1");
    saved.from = str("<sip:200@192.0.2.1>;tag=ft");
    saved.to = str("<sip:200@192.0.2.1>;tag=42");
    saved.contacts = str("<sip:200@10.0.0.7:5060>");
    saved.source = phone;
    saved.transport = sip_transport::from_text(str("udp"));
    saved.connection = str("udp:1");
    saved.user_agent = str("Phone/1.0");
    saved.login_user = str("200");
    saved.domain = 7;
    saved.seconds_left = 200;
    srv_run_mutex.unlock("register_handling_test", 3);
    ctrl_run_mutex.lock("register_handling_test", 4);
    post_saved_registration(saved);
    saved.call_id = str("kept-2");
    saved.from = str("<sip:201@192.0.2.1>;tag=ft");
    saved.to = str("<sip:201@192.0.2.1>;tag=43");
    saved.contacts = str("<sip:201@192.0.2.9:5070>");
    post_saved_registration(saved);
    saved.call_id = str("kept-http");
    saved.contacts = str("<http://192.0.2.9/mwi>");
    post_saved_registration(saved);
    ctrl_run_mutex.unlock("register_handling_test", 5);
    std::vector<recorded_message> taken = take_posted_commands();
    srv_run_mutex.lock("register_handling_test", 6);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].tag, cmd_restore_registration);
    for (const recorded_message& m : taken)
        soap_restore_registration(m.value);
    // Only a SIP Contact makes a record; a second of one Call-ID nothing.
    soap_restore_registration(taken[0].value);
    EXPECT_EQ(reg_ins_count(), 2);
    EXPECT_FALSE(record_of("kept-2").use_flow) << "the Contact is where the phone sends from";
    const srv_registration& kept = record_of("kept-1");
    EXPECT_TRUE(kept.answered);
    EXPECT_FALSE(kept.policy_known);
    EXPECT_TRUE(kept.use_flow) << "the Contact lies behind a NAT";
    EXPECT_EQ(kept.log_domain, 7);
    EXPECT_GT(kept.expiry_ms_left(), 195000);
    EXPECT_LE(kept.expiry_ms_left(), 200000);
    EXPECT_EQ(registration_binding_count(), 4);

    record_of("kept-1").send_notify(str("message-summary"), str("application/simple-message-summary"),
                                    str("Messages-Waiting: yes\r\n"));
    std::vector<sip_message> sent = sent_sip_messages();
    clear_sent_sip_messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_std(sent[0].method), "NOTIFY");
    EXPECT_EQ(to_std(sent[0].request_uri.to_text()), "sip:200@10.0.0.7:5060");
    EXPECT_EQ(to_std(sent[0].outbound_proxy), "sip:192.0.2.9:5070;transport=udp");
    // Above the NOTIFYs the dialog may have seen before the restart.
    EXPECT_GT(sent[0].cseq, 100000000u);

    // 201's phone registers anew from its socket under a new Contact user
    // (it restarted too): its kept record goes, as the registrar moved the
    // row; 200's, whose Contact lies elsewhere, stays.
    reg_request again;
    again.call_id = "after-restart";
    again.user = "201";
    again.contact = "<sip:201-new@192.0.2.9:5070>";
    receive(again);
    policy(again.call_id, true, false, {{"201", "secret"}});
    sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    again.cseq = 2;
    again.authorization = authorization(sent[0], "201", "secret");
    receive(again);
    decision(again.call_id, 2, 200, "Ok", 60);
    EXPECT_EQ(answers().at(0).status, 200);
    std::vector<std::string> removed;
    for (const str& e : events(evt_registration_removed))
        removed.push_back(to_std(element(e, 19)));
    EXPECT_EQ(removed, std::vector<std::string>{"kept-2"});
    EXPECT_EQ(reg_ins.count(str("kept-1")), 1u);
    EXPECT_EQ(reg_ins_count(), 2);
}

// A connection that a phone opened to the former process ended with it,
// and its number may name another peer's connection now: a kept record
// forgets it (its requests then open a connection to the phone). A UDP
// listener or a client connection named by its peer stays.
TEST_F(register_handling, a_kept_record_forgets_the_connection_of_the_former_process)
{
    const struct {
        const char* transport;
        const char* connection;
        const char* kept;
    } cases[] = {
        {"tls", "tls:1", ""},
        {"tcp", "tcp:7", ""},
        {"tls", "ttl:2:5:7f000001:5061", ""},
        {"udp", "udp:1", "udp:1"},
        {"tls", "ctls:192.0.2.9:5061", "ctls:192.0.2.9:5061"},
    };
    int n = 0;
    for (const auto& c : cases) {
        saved_registration saved;
        saved.call_id = str(("kept-connection-" + std::to_string(++n)).c_str());
        saved.from = str("<sip:200@192.0.2.1>;tag=ft");
        saved.to = str("<sip:200@192.0.2.1>;tag=42");
        saved.contacts = str("<sip:200@192.0.2.9:5061;transport=tls>");
        saved.source = phone;
        saved.transport = sip_transport::from_text(str(c.transport));
        saved.connection = str(c.connection);
        saved.seconds_left = 200;
        ASSERT_TRUE(restore_srv_registration(saved)) << c.connection;
        EXPECT_EQ(to_std(record_of(to_std(saved.call_id)).connection_id), c.kept) << c.connection;
    }
}

TEST_F(register_handling, counts_and_info_of_the_records)
{
    reg_request r;
    receive(r);
    EXPECT_EQ(reg_ins_count(), 1);
    // The address is indexed only once a request passed authentication.
    EXPECT_EQ(ipadr2regs_count(), 0);
    policy(r.call_id, true, true);
    EXPECT_EQ(ipadr2regs_count(), 1);
    srv_run_mutex.unlock("register_handling_test", 3);
    EXPECT_EQ(to_std(reg_ins_info()), "\r\nr=1/n=0/sp=0/rp=1");
    srv_run_mutex.lock("register_handling_test", 4);
    registration_expired(str(r.call_id.c_str()));
    EXPECT_EQ(reg_ins_count(), 0);
    EXPECT_EQ(ipadr2regs_count(), 0);
}

TEST_F(register_handling, control_side_builders_and_handlers)
{
    // The policy as the control half posts it reaches the server half's
    // handler unchanged.
    reg_request r;
    receive(r);
    register_check_record check = decode_register_check(events(evt_register_unauthenticated).at(0));
    EXPECT_EQ(to_std(check.call_id), r.call_id);
    EXPECT_EQ(to_std(check.source), "udp:192.0.2.9:5070");
    EXPECT_EQ(to_std(check.connection), "udp:1");
    srv_run_mutex.unlock("register_handling_test", 3);
    ctrl_run_mutex.lock("register_handling_test", 1);
    set_register_policy(true, 9, check, str("192.0.2.0/24"), str("realm.test"),
                        {{str("200"), str("pw")}, {str("201"), str("pw2")}}, false);
    ctrl_run_mutex.unlock("register_handling_test", 2);
    std::vector<recorded_message> taken = take_posted_commands();
    srv_run_mutex.lock("register_handling_test", 4);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].tag, cmd_register_policy_set);
    EXPECT_EQ(tags_of(taken[0].value), (std::vector<int>{19, 55, 148, 106, 153, 95, 153, 95, 43}));
    soap_register_policy_set(taken[0].value);
    const srv_registration& reg = record_of(r.call_id);
    EXPECT_EQ(to_std(reg.check_realm), "realm.test");
    EXPECT_EQ(to_std(reg.check_addresses), "192.0.2.0/24");
    ASSERT_EQ(reg.credentials.size(), 2u);
    EXPECT_EQ(to_std(reg.credentials[1].first), "201");
    EXPECT_EQ(reg.log_domain, 9);

    // Event 43 decoded into the control half's record.
    str event43 = tlv_encode(132, str("udp:1"));
    for (int tag : {49, 57, 144})
        event43.append(tlv_encode(tag, str(tag == 49 ? "" : "<sip:200@h>")));
    event43.append(tlv_encode(19, str("cid")));
    event43.append(tlv_encode(94, str("x")));
    event43.append(tlv_encode_unsigned(36, 4000000000u));
    event43.append(tlv_encode(50, str("60")));
    event43.append(tlv_encode(34, str("<sip:p;lr>,<sip:200@h>")));
    event43.append(tlv_encode(4, phone.ip));
    event43.append(tlv_encode_int(101, 5070));
    event43.append(tlv_encode(145, str("tcp")));
    event43.append(tlv_encode(67, str("<urn:uuid:1>")));
    event43.append(tlv_encode(153, str("200")));
    // The registrar runs in the control half: no account "200" exists, so
    // it refuses, which is all this test needs of it.
    if (table_by_name(str("registrations"))->column_index(str("callid")) < 0)
        init_tables();
    const int64_t requests_before = registrar_requests_seen.requests;
    srv_run_mutex.unlock("register_handling_test", 5);
    ctrl_run_mutex.lock("register_handling_test", 6);
    handle_register_event(event43);
    ctrl_run_mutex.unlock("register_handling_test", 7);
    take_posted_commands();
    srv_run_mutex.lock("register_handling_test", 8);
    EXPECT_EQ(registrar_requests_seen.requests, requests_before + 1);
    const register_request_record got = decode_register_request(event43);
    EXPECT_EQ(got.cseq, 4000000000u);
    EXPECT_EQ(to_std(got.contacts), "<sip:p;lr>,<sip:200@h>");
    EXPECT_EQ(got.source.ip, phone.ip);
    EXPECT_EQ(got.source.port, 5070);
    EXPECT_EQ(to_std(got.instance), "<urn:uuid:1>");
    EXPECT_EQ(to_std(got.login_user), "200");

    // Event 44 trusts the phone's exact address for the expiry the
    // registrar grants its row, only with a port, and never without a row.
    const int row = tbl_registrations.new_row(false);
    tbl_registrations.set(row, col::registrations::callid, str("cid"), save::later);
    struct {
        int port;
        const char* expires;
        const char* call_id;
        bool trusted;
    } updates[] = {{0, "60", "cid", false}, {5070, "abc", "cid", true}, {5070, "60", "cid", true},
                   {5070, "60", "no-row", false}};
    for (const auto& u : updates) {
        clear_access_lists();
        str event44 = tlv_encode(19, str(u.call_id));
        event44.append(tlv_encode_unsigned(36, 5));
        event44.append(tlv_encode(50, str(u.expires)));
        event44.append(tlv_encode(15, str()));
        event44.append(tlv_encode(4, phone.ip));
        event44.append(tlv_encode_int(101, u.port));
        event44.append(tlv_encode(145, str("udp")));
        srv_run_mutex.unlock("register_handling_test", 9);
        ctrl_run_mutex.lock("register_handling_test", 10);
        handle_registration_update(event44);
        ctrl_run_mutex.unlock("register_handling_test", 11);
        srv_run_mutex.lock("register_handling_test", 12);
        EXPECT_EQ(to_std(registrar_requests_seen.last_update_expires), u.expires);
        EXPECT_EQ(check_address_lists(phone, 1) > 0, u.trusted) << u.port << " " << u.expires;
    }
    tbl_registrations.delete_row(row);
}

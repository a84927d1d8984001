// The caller check of a new incoming call and the records of the incoming
// call and of leg responses: command 64 as the control half builds it and
// as the port takes it (an acceptance stores the caller's checks and runs
// the waiting requests again, a refusal answers 403 and releases the
// port), events 31, 32 and 22 as the control half reads them, and event 82
// of a phone asking for its profile.
#include <string>
#include <vector>

#include "core/tlv_message.h"
#include "db/schema.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "pbx/incoming/incoming_calls.h"
#include "server/leg_incoming.h"
#include "server/port_events.h"
#include "server/settings.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server/srv_threads.h"
#include "server/srv_trunks.h"
#include "server_fixture.h"
#include "sip/port_received.h"
#include "sip/port_sip_state.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "support/control_standin.h"
#include "system/discovered_phones.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

const ip_address peer(str("\xc0\x00\x02\x09", 4), 5070);
const ip_address local(str("\xc0\x00\x02\x01", 4), 5060);

std::vector<recorded_message> recorded;

template <int tag>
void record_event(const str& value)
{
    recorded.push_back(recorded_message{tag, value});
}

constexpr int watched[] = {evt_authenticate_call, evt_incoming_call, evt_port_erased, evt_leg_response,
                           evt_ua_profile};

srv_handler recorder(int tag)
{
    switch (tag) {
    case evt_authenticate_call: return record_event<evt_authenticate_call>;
    case evt_incoming_call: return record_event<evt_incoming_call>;
    case evt_port_erased: return record_event<evt_port_erased>;
    case evt_leg_response: return record_event<evt_leg_response>;
    default: return record_event<evt_ua_profile>;
    }
}

const std::string offer = "v=0\r\no=- 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
                          "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

std::string request_text(const std::string& method, int cseq, const std::string& extra = "",
                         const std::string& body = "")
{
    return method + " sip:100@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-" +
           std::to_string(cseq) + method +
           "\r\nFrom: <sip:200@192.0.2.9>;tag=theirs\r\nTo: <sip:100@192.0.2.1>;tag=ours\r\n"
           "Call-ID: in-1@192.0.2.9\r\nCSeq: " +
           std::to_string(cseq) + " " + method + "\r\nContact: <sip:200@192.0.2.9:5070>\r\nMax-Forwards: 70\r\n" +
           extra + (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

sip_message parsed(const std::string& text)
{
    sip_message m{str(text.data(), int(text.size()))};
    m.remote = peer;
    m.local = local;
    m.transport = sip_transport(1);
    m.connection = "udp:1";
    return m;
}

// Command 64 as the control half sends it, for the port number text.
struct pass_command {
    std::string port = "7";
    const char* accept = "true";  // nullptr: no element 55
    std::string addresses;
    std::string realm = "pbx.example.com";
    std::vector<std::pair<std::string, std::string>> credentials = {{"200", "secret"}};
    const char* is_trunk = "false";
    int domain = 4;
    int max_duration = 0;

    str value() const
    {
        str e = tlv_encode_cstr(tlv_port_number, port.c_str());
        if (accept)
            e.append(tlv_encode_cstr(55, accept));
        if (accept && std::string(accept) == "false")
            return e;
        e.append(tlv_encode_cstr(148, addresses.c_str()));
        e.append(tlv_encode_cstr(106, realm.c_str()));
        for (const auto& [user, password] : credentials) {
            e.append(tlv_encode_cstr(tlv_user, user.c_str()));
            e.append(tlv_encode_cstr(tlv_password, password.c_str()));
        }
        e.append(tlv_encode_cstr(146, is_trunk));
        e.append(tlv_encode_int(tlv_domain, domain));
        e.append(tlv_encode_int(48, max_duration));
        return e;
    }
};

class leg_incoming : public server_test {
protected:
    srv_handler saved[std::size(watched)] = {};

    void SetUp() override
    {
        server_test::SetUp();
        free_all_call_ports();
        clear_sent_sip_messages();
        recorded.clear();
        for (size_t i = 0; i < std::size(watched); i++)
            saved[i] = set_event_handler(watched[i], recorder(watched[i]));
        srv_run_mutex.lock("leg_incoming_test", 1);
        srv_store_setting(setting::allow_empty_passwords, str("false"));
    }
    void TearDown() override
    {
        srv_store_setting(setting::allow_empty_passwords, str("false"));
        srv_run_mutex.unlock("leg_incoming_test", 2);
        take_posted_commands();
        for (size_t i = 0; i < std::size(watched); i++)
            set_event_handler(watched[i], saved[i]);
        free_all_call_ports();
        server_test::TearDown();
    }
    static std::vector<str> events_of(int tag)
    {
        meltrix_soap();
        std::vector<str> out;
        for (const recorded_message& e : recorded)
            if (e.tag == tag)
                out.push_back(e.value);
        return out;
    }
    static std::vector<std::string> answers()
    {
        std::vector<std::string> out;
        for (const sip_message& m : sent_sip_messages())
            out.push_back(m.is_request ? to_std(m.method) : std::to_string(m.status) + " " + to_std(m.reason));
        return out;
    }
    // A port that took a new INVITE and waits for the caller check.
    static call_port& waiting_port(int index)
    {
        call_port& port = *get_call_port(index);
        // Whatever an earlier test left on the port goes first.
        port.index = index;
        port.clear();
        use_call_port(index, str("in-1@192.0.2.9"), false);
        setup_call_port(port, str("in-1@192.0.2.9"));
        port.local_party = name_addr(str("<sip:100@192.0.2.1>;tag=ours"));
        port.remote_party = name_addr(str("<sip:200@192.0.2.9>;tag=theirs"));
        port.incoming = true;
        receive(port, request_text("INVITE", 1, "", offer));
        return port;
    }
    static void receive(call_port& port, const std::string& text)
    {
        sip_message m = parsed(text);
        handle_port_request(port.index, m, false);
    }
};

std::vector<int> tags_of(const str& value)
{
    std::vector<int> tags;
    for (const recorded_message& e : tlv_elements(value))
        tags.push_back(e.tag);
    return tags;
}

}  // namespace

TEST_F(leg_incoming, the_builder_writes_an_acceptance_and_a_refusal)
{
    srv_run_mutex.unlock("leg_incoming_test", 3);
    take_posted_commands();
    // A control-half builder: the job thread holds its lock.
    ctrl_run_mutex.lock("leg_incoming_test", 5);
    pass_requests_to_port(true, true, 0, str("12"), str("10.0.0.0/8"), str("pbx.example.com"),
                          {{str("100"), str("a")}, {str("101"), str("b")}});
    pass_requests_to_port(false, true, 3, str("13"), str("10.0.0.0/8"), str("pbx.example.com"),
                          {{str("100"), str("a")}});
    ctrl_run_mutex.unlock("leg_incoming_test", 6);
    const std::vector<recorded_message> posted = take_posted_commands();
    srv_run_mutex.lock("leg_incoming_test", 4);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].tag, cmd_pass_requests);
    EXPECT_EQ(tags_of(posted[0].value), (std::vector<int>{19, 55, 148, 106, 153, 95, 153, 95, 146, 43, 48}));
    std::vector<std::string> values;
    for (const recorded_message& e : tlv_elements(posted[0].value))
        values.push_back(to_std(e.value));
    const std::string longest = std::to_string(ctrl_read_registry(setting::max_call_duration).to_int());
    EXPECT_EQ(values, (std::vector<std::string>{"12", "true", "10.0.0.0/8", "pbx.example.com", "100", "a", "101", "b",
                                                "true", "0", longest}));
    // A refusal names the port and says no, nothing more.
    EXPECT_EQ(tags_of(posted[1].value), (std::vector<int>{19, 55}));
    EXPECT_EQ(to_std(tlv_element(posted[1].value, 19)), "13");
    EXPECT_EQ(to_std(tlv_element(posted[1].value, 55)), "false");
}

TEST_F(leg_incoming, an_acceptance_stores_the_checks_and_runs_the_waiting_requests)
{
    call_port& port = waiting_port(7);
    port.trunk = str("9");
    ASSERT_EQ(sip_state(port).check_queue.size(), 1u);
    const size_t backlog = port.sip_backlog.size();
    pass_command c;
    c.addresses = "192.0.2.0/24";
    c.credentials = {{"200", "one"}, {"201", "two"}, {"202", ""}};
    c.credentials.pop_back();
    c.max_duration = 60;
    str value = c.value();
    value.append(tlv_encode_cstr(tlv_user, "surplus"));  // a user without a password is dropped
    soap_pass_requests(value);

    EXPECT_TRUE(port.accepted);
    EXPECT_EQ(to_std(port.auth_addresses), "192.0.2.0/24");
    EXPECT_EQ(to_std(port.auth_realm), "pbx.example.com");
    ASSERT_EQ(port.credentials.size(), 2u);
    EXPECT_EQ(to_std(port.credentials[1].first), "201");
    EXPECT_EQ(to_std(port.credentials[1].second), "two");
    EXPECT_TRUE(port.trunk.is_empty());  // not a trunk's call: the binding goes
    EXPECT_EQ(port.log_domain, 4);
    EXPECT_TRUE(port.duration_timer.is_armed());
    EXPECT_EQ(to_std(port.duration_reason), "Maximum call duration");
    EXPECT_TRUE(sip_state(port).check_queue.empty());
    EXPECT_EQ(port.sip_backlog.size(), backlog + 1);  // the waiting INVITE joins the capture
    // The listed address vouches for the caller: no challenge, the call is
    // reported with the one 100 Trying sent while it waited.
    EXPECT_EQ(events_of(evt_incoming_call).size(), 1u);
    EXPECT_EQ(answers(), std::vector<std::string>{"100 Trying"});

    // Requests after the check are no longer queued.
    receive(port, request_text("INFO", 2));
    EXPECT_TRUE(sip_state(port).check_queue.empty());
}

TEST_F(leg_incoming, a_caller_known_by_password_is_challenged_after_the_check)
{
    call_port& port = waiting_port(8);
    pass_command c;
    c.port = "8";
    soap_pass_requests(c.value());
    EXPECT_EQ(answers(), (std::vector<std::string>{"100 Trying", "401 Authentication Required"}));
    EXPECT_TRUE(events_of(evt_incoming_call).empty());
    EXPECT_FALSE(port.is_free());
}

TEST_F(leg_incoming, a_trunk_keeps_its_binding_and_needs_no_password)
{
    // The call comes from the trunk's own flow: only then does the trunk's
    // binding spare it the password.
    clear_srvtrunks();
    srv_trunk& trunk = srvtrunks[str("5")];
    trunk.key = str("5");
    trunk.flow_transport = sip_transport(1);
    trunk.flow_address = peer;
    for (const char* flag : {"true", "TRUE", "True"}) {
        SCOPED_TRACE(flag);
        recorded.clear();
        clear_sent_sip_messages();
        call_port& port = waiting_port(9);
        port.trunk = str("5");
        pass_command c;
        c.port = "9";
        c.is_trunk = flag;
        soap_pass_requests(c.value());
        EXPECT_EQ(to_std(port.trunk), "5");
        const std::vector<str> calls = events_of(evt_incoming_call);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(to_std(tlv_element(calls[0], 146)), "5");
        erase_call_port(9);
    }
    clear_srvtrunks();
}

TEST_F(leg_incoming, a_refusal_answers_403_and_releases_the_port_whatever_it_holds)
{
    struct refusal_case {
        const char* what;
        const char* accept;
        bool empty_passwords;  // the setting that lets empty passwords pass
        const char* addresses;
        const char* password;
    };
    const refusal_case cases[] = {
        {"a plain refusal", "false", false, "", ""},
        {"credentials left from before", "false", false, "", "secret"},
        {"empty passwords allowed", "false", true, "", ""},
        {"the caller's address listed", "false", false, "192.0.2.9/32", "secret"},
        {"no answer flag at all", nullptr, false, "192.0.2.9/32", "secret"},
        {"an answer flag that is not true", "yes", false, "192.0.2.9/32", "secret"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        recorded.clear();
        clear_sent_sip_messages();
        srv_store_setting(setting::allow_empty_passwords, str(c.empty_passwords ? "true" : "false"));
        call_port& port = waiting_port(10);
        // Whatever the port held for authentication does not matter.
        port.auth_addresses = str(c.addresses);
        port.credentials = {{str("200"), str(c.password)}};
        receive(port, request_text("INFO", 2));
        pass_command command;
        command.port = "10";
        command.accept = c.accept;
        command.addresses = c.addresses;
        command.credentials = {{"200", c.password}};
        soap_pass_requests(command.value());
        EXPECT_EQ(answers(), (std::vector<std::string>{"100 Trying", "403 Forbidden", "403 Forbidden"}));
        EXPECT_TRUE(get_call_port(10)->is_free());
        EXPECT_EQ(call_port_map.count(str("in-1@192.0.2.9")), 0u);
        EXPECT_TRUE(events_of(evt_incoming_call).empty());
        EXPECT_EQ(events_of(evt_port_erased).size(), 1u);
        const std::vector<sip_message> sent = sent_sip_messages();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(to_std(sent[1].cseq_method), "INVITE");
        EXPECT_EQ(to_std(sent[1].to.get_tag()), "ours");
        EXPECT_EQ(to_std(sent[2].cseq_method), "INFO");
        EXPECT_TRUE(log_has("Port 10: Caller refused, releasing the port"));
    }
}

TEST_F(leg_incoming, a_cancel_before_the_caller_check_is_answered_at_once_and_the_check_finds_no_port)
{
    call_port& port = waiting_port(11);
    receive(port, request_text("CANCEL", 1));
    // The CANCEL does not wait for the check: 200, the INVITE 487, and the
    // port is released, since no call of it exists yet.
    EXPECT_EQ(answers(), (std::vector<std::string>{"100 Trying", "200 Ok", "487 Request Terminated"}));
    EXPECT_TRUE(get_call_port(11)->is_free());
    EXPECT_TRUE(events_of(evt_incoming_call).empty());
    EXPECT_TRUE(log_has("Port 11: INVITE cancelled before the call was taken in"));
    // The check's late answer finds nothing to act on.
    pass_command refusal;
    refusal.port = "11";
    refusal.accept = "false";
    soap_pass_requests(refusal.value());
    EXPECT_EQ(answers(), (std::vector<std::string>{"100 Trying", "200 Ok", "487 Request Terminated"}));
}

TEST_F(leg_incoming, an_answer_for_a_port_that_is_gone_is_dropped)
{
    call_port& port = waiting_port(12);
    erase_call_port(12);
    EXPECT_TRUE(port.is_free());
    EXPECT_EQ(events_of(evt_port_erased).size(), 1u);
    recorded.clear();
    clear_sent_sip_messages();
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        reset_log();
        pass_command c;
        c.port = "12";
        c.accept = accept ? "true" : "false";
        soap_pass_requests(c.value());
        EXPECT_EQ(log_count("lookup_index error: Call port index is 12"), 1);
        EXPECT_FALSE(log_has("Port 12: Caller refused, releasing the port"));
    }
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(events_of(evt_port_erased).empty());
}

TEST_F(leg_incoming, requests_after_a_full_queue_wait_again_from_empty)
{
    call_port& port = waiting_port(13);
    for (int cseq = 2; cseq <= 11; cseq++)
        receive(port, request_text("INFO", cseq));
    EXPECT_TRUE(sip_state(port).check_queue.empty());
    EXPECT_TRUE(log_has("Security has 11 pending packets"));
    receive(port, request_text("INFO", 12));
    ASSERT_EQ(sip_state(port).check_queue.size(), 1u);
    EXPECT_EQ(sip_state(port).check_queue.front().cseq, 12u);
    EXPECT_EQ(events_of(evt_authenticate_call).size(), 1u);
}

TEST_F(leg_incoming, events_31_and_32_fill_the_incoming_call_record)
{
    incoming_call_fields f;
    f.port = 21;
    f.call_id = str("c-1@192.0.2.9");
    f.from = str("\"Bob\" <sip:200@192.0.2.9>");
    f.to = str("<sip:100@192.0.2.1>");
    f.called_uri = str("sip:100@192.0.2.1");
    f.trunk = str("3");
    f.replaces = str("abc;to-tag=1;from-tag=2");
    f.codec = 8;
    f.preferred_identity = str("<sip:pp@x>");
    f.registration_call_id = str("reg-1");
    f.privacy = true;
    f.source_text = str("udp:192.0.2.9:5070");
    f.auto_answer = true;
    f.asserted_identity = str("<sip:pai@x>");
    f.remote_party_id = str("<sip:rpid@x>");
    f.contact = str("<sip:200@192.0.2.9:5070>");
    f.history_info = {str("<sip:a@x>;index=1"), str("<sip:b@x>;index=1.1")};
    f.diversion = str("<sip:300@192.0.2.1>;reason=busy");
    f.contact_text = str("udp:1");
    f.user_agent = str("phone/1.0");
    f.raw_request = str("INVITE sip:100@192.0.2.1 SIP/2.0\r\n\r\n");
    f.source_address = peer.ip;
    f.source_port = 5070;
    out_authenticate_call(f);
    out_incoming_call(f);
    const std::vector<str> checks = events_of(evt_authenticate_call);
    const std::vector<str> calls = events_of(evt_incoming_call);
    ASSERT_EQ(checks.size(), 1u);
    ASSERT_EQ(calls.size(), 1u);

    incoming_call_event call;
    read_incoming_call_fields(calls[0], call);
    EXPECT_EQ(call.event, calls[0]);
    EXPECT_EQ(to_std(call.port), "21");
    EXPECT_EQ(to_std(call.call_id), "c-1@192.0.2.9");
    EXPECT_EQ(to_std(call.called_uri.to_text()), "sip:100@192.0.2.1");
    EXPECT_EQ(to_std(call.from.get_display_name()), "Bob");
    EXPECT_EQ(to_std(call.from.get_uri().to_text()), "sip:200@192.0.2.9");
    EXPECT_EQ(to_std(call.to.get_uri().to_text()), "sip:100@192.0.2.1");
    EXPECT_EQ(to_std(call.contact.get_uri().to_text()), "sip:200@192.0.2.9:5070");
    EXPECT_EQ(to_std(call.diversion.get_uri().to_text()), "sip:300@192.0.2.1");
    EXPECT_EQ(to_std(call.trunk), "3");
    EXPECT_EQ(to_std(call.replaces), "abc;to-tag=1;from-tag=2");
    EXPECT_EQ(call.codec, 8);
    EXPECT_EQ(to_std(call.preferred_identity), "<sip:pp@x>");
    EXPECT_EQ(to_std(call.asserted_identity), "<sip:pai@x>");
    EXPECT_EQ(to_std(call.remote_party_id), "<sip:rpid@x>");
    EXPECT_EQ(to_std(call.registration_call_id), "reg-1");
    EXPECT_EQ(to_std(call.source_text), "udp:192.0.2.9:5070");
    EXPECT_TRUE(call.request.is_empty());  // the request rides only in event 31
    EXPECT_TRUE(call.privacy);
    EXPECT_TRUE(call.auto_answer);
    ASSERT_EQ(call.history_info.size(), 2u);
    EXPECT_EQ(to_std(call.history_info[1]), "<sip:b@x>;index=1.1");
    EXPECT_EQ(to_std(call.connection), "udp:1");
    EXPECT_EQ(to_std(call.user_agent), "phone/1.0");

    // Event 31 fills only its own elements.
    incoming_call_event check;
    read_incoming_call_fields(checks[0], check);
    EXPECT_EQ(to_std(check.port), "21");
    EXPECT_EQ(to_std(check.request), "INVITE sip:100@192.0.2.1 SIP/2.0\r\n\r\n");
    EXPECT_EQ(check.source_address, peer.ip);
    EXPECT_EQ(check.source_port, 5070);
    EXPECT_EQ(to_std(check.asserted_identity), "<sip:pai@x>");
    EXPECT_TRUE(check.call_id.is_empty());
    EXPECT_EQ(check.codec, 0);
    EXPECT_FALSE(check.privacy);
    EXPECT_FALSE(check.auto_answer);
    EXPECT_TRUE(check.history_info.empty());
    EXPECT_TRUE(check.user_agent.is_empty());

    // A privacy or answer flag that is not exactly "true" is not set.
    str loose = tlv_encode_cstr(103, "TRUE");
    loose.append(tlv_encode_cstr(5, "yes"));
    incoming_call_event flags;
    read_incoming_call_fields(loose, flags);
    EXPECT_FALSE(flags.privacy);
    EXPECT_FALSE(flags.auto_answer);
}

TEST_F(leg_incoming, the_control_half_hands_the_records_to_the_call_core)
{
    incoming_call_fields f;
    f.port = 22;
    f.call_id = str("c-2@192.0.2.9");
    f.from = str("<sip:200@192.0.2.9>");
    out_authenticate_call(f);
    out_incoming_call(f);
    leg_response_fields r;
    r.port = 23;
    r.code = 183;
    r.reason = str("Session Progress");
    r.cseq = 4294967295u;
    r.cseq_method = str("INVITE");
    r.direction = str("sendonly");
    r.contact = str("<sip:300@192.0.2.7>");
    r.has_sdp = true;
    r.early_media = str("sendrecv");
    r.raw_response = str("SIP/2.0 183 Session Progress\r\n\r\n");
    r.user_agent = str("callee/2");
    out_leg_response(r);
    // The real handlers instead of the recorders (TearDown puts back what
    // the dispatch table had).
    set_event_handler(evt_authenticate_call, on_authenticate_call);
    set_event_handler(evt_incoming_call, on_incoming_call);
    set_event_handler(evt_leg_response, on_leg_response);
    const incoming_calls_record before = incoming_calls_seen;
    // The events run in the job thread, which holds the control lock.
    srv_run_mutex.unlock("leg_incoming_test", 3);
    ctrl_run_mutex.lock("leg_incoming_test", 5);
    meltrix_soap();
    ctrl_run_mutex.unlock("leg_incoming_test", 6);
    srv_run_mutex.lock("leg_incoming_test", 4);
    EXPECT_EQ(incoming_calls_seen.checks, before.checks + 1);
    EXPECT_EQ(incoming_calls_seen.calls, before.calls + 1);
    EXPECT_EQ(incoming_calls_seen.responses, before.responses + 1);
    EXPECT_EQ(to_std(incoming_calls_seen.last_check_port), "22");
    EXPECT_EQ(to_std(incoming_calls_seen.last_call_id), "c-2@192.0.2.9");
    const leg_response& got = incoming_calls_seen.last_response;
    EXPECT_EQ(got.port, 23);
    EXPECT_EQ(got.code, 183);
    EXPECT_EQ(to_std(got.reason), "Session Progress");
    EXPECT_EQ(got.cseq, 4294967295u);
    EXPECT_EQ(to_std(got.cseq_method), "INVITE");
    EXPECT_EQ(to_std(got.direction), "sendonly");
    EXPECT_EQ(to_std(got.contact), "<sip:300@192.0.2.7>");
    EXPECT_TRUE(got.has_sdp);
    EXPECT_EQ(to_std(got.early_media), "sendrecv");
    EXPECT_EQ(to_std(got.response), "SIP/2.0 183 Session Progress\r\n\r\n");
    EXPECT_EQ(to_std(got.user_agent), "callee/2");

    // Without the call core no caller is known: each is challenged against
    // a password nobody knows (as an account with a wrong password would
    // be), so that the port does not wait for an answer that never comes
    // and the call never goes on.
    srv_run_mutex.unlock("leg_incoming_test", 3);
    const std::vector<recorded_message> posted = take_posted_commands();
    srv_run_mutex.lock("leg_incoming_test", 4);
    ASSERT_GE(posted.size(), 1u);
    EXPECT_EQ(posted[0].tag, cmd_pass_requests);
    EXPECT_EQ(to_std(tlv_element(posted[0].value, 19)), "22");
    EXPECT_EQ(to_std(tlv_element(posted[0].value, 55)), "true");
    EXPECT_EQ(to_std(tlv_element(posted[0].value, tlv_password)).size(), 32u);
    // An incoming call whose caller is not known is answered on its port.
    for (size_t i = 1; i < posted.size(); i++)
        EXPECT_EQ(to_std(tlv_element(posted[i].value, 19)), "22");
}

TEST_F(leg_incoming, a_profile_request_reaches_the_list_of_new_phones)
{
    out_ua_profile(str("000413AABBCC"), str("[2001:db8::9]"), str("acme"), str("x1"), str("7"));
    const std::vector<str> posted = events_of(evt_ua_profile);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(tags_of(posted[0]), (std::vector<int>{4, 69, 160, 79, 161}));
    EXPECT_EQ(to_std(tlv_element(posted[0], 69)), "[2001:db8::9]");

    srv_run_mutex.unlock("leg_incoming_test", 3);
    ctrl_run_mutex.lock("leg_incoming_test", 5);
    on_ua_profile(posted[0]);
    const bool listed = is_mac_leased(str("\x00\x04\x13\xaa\xbb\xcc", 6));
    str vendor, model, version;
    get_mac_lease_model(str("000413AABBCC"), vendor, model, version);
    expire_mac_lease(str("\x00\x04\x13\xaa\xbb\xcc", 6));
    ctrl_run_mutex.unlock("leg_incoming_test", 6);
    srv_run_mutex.lock("leg_incoming_test", 4);
    EXPECT_TRUE(listed);
    EXPECT_EQ(to_std(vendor), "acme");
    EXPECT_EQ(to_std(model), "x1");
    EXPECT_EQ(to_std(version), "7");
}

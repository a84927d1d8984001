// The intake, routing and set-up of incoming calls: refusals with their
// answers and log texts, the rows a call gets, and the helpers of the
// set-up (stir rules, History-Info, CO-line busy answers, unknown callers).
#include <gtest/gtest.h>

#include "pbx/call_test_fixture.h"
#include "pbx/account/account_names.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_start.h"
#include "pbx/caller/caller_lookup.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/incoming/incoming_routing.h"
#include "pbx/incoming/incoming_source.h"
#include "pbx/outside/action_urls.h"
#include "support/script_probe.h"
#include "system/registry.h"

namespace {

struct port_answer {
    std::string port;
    int code = 0;
    std::string reason;
};

std::string s(const str& t)
{
    return std::string(t.data(), size_t(t.length()));
}

// The answers (dialog-state commands) posted since the last call.
std::vector<port_answer> posted_answers()
{
    std::vector<port_answer> out;
    for (const recorded_message& m : take_posted_commands()) {
        if (m.tag != 65)
            continue;
        out.push_back(port_answer{s(tlv_element(m.value, 19)), tlv_element(m.value, 136).to_int(),
                                  s(tlv_element(m.value, 137))});
    }
    return out;
}

class incoming_calls : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        for (table* t : {&tbl_registrations, &tbl_adrbook, &tbl_attendants, &tbl_dial_plan})
            t->clear();
        ctrl_write_setting(setting::rewrite_anonymous, str());
        ctrl_write_setting(setting::spam_provider, str());
        action_url_calls = action_url_record();
        // A caller-ID lookup that records its calls and keeps them waiting.
        put_script("lookup.js", "system.lookup = function (o, done) { recorded.push('lookup ' + o.ani); };\n");
        clear_script_records();
        take_posted_commands();
    }
    void TearDown() override
    {
        ctrl_write_setting(setting::rewrite_anonymous, str());
        ctrl_write_setting(setting::spam_provider, str());
        for (table* t : {&tbl_registrations, &tbl_adrbook, &tbl_attendants, &tbl_dial_plan, &tbl_webpages})
            t->clear();
        clear_hangup_timeouts();
        call_test::TearDown();
    }

    // An INVITE from a registered phone on port 7 to the number.
    incoming_call_event invite(const char* from_user, const char* to_user) const
    {
        incoming_call_event e;
        e.port = str("7");
        e.call_id = str("inv-1@192.0.2.9");
        e.called_uri = sip_uri(format("sip:%s@calls.example.com", format_arg_cstr(to_user)));
        e.from = name_addr(format("\"Alice\" <sip:%s@calls.example.com>;tag=f1", format_arg_cstr(from_user)));
        e.to = name_addr(format("<sip:%s@calls.example.com>", format_arg_cstr(to_user)));
        e.source_text = str("udp:192.0.2.9:5070");
        e.registration_call_id = str("reg-1@192.0.2.9");
        e.user_agent = str("phone/1.0");
        e.connection = str();
        return e;
    }
    incoming_identity from_user(int user, const char* caller_user) const
    {
        incoming_identity id;
        id.domain = domain;
        id.user = user;
        id.caller = name_addr(format("\"Alice\" <sip:%s@calls.example.com>", format_arg_cstr(caller_user)));
        id.source = str("extension");
        return id;
    }
    // Forgets the calls made so far, their answers and log lines.
    void clear_calls()
    {
        clear_call_callbacks();
        clear_hangup_timeouts();
        tbl_cobjs.clear();
        tbl_legs.clear();
        take_posted_commands();
        start_log_capture();
    }
    int make_trunk(const char* name)
    {
        const int trunk = tbl_trunks.new_row(false);
        tbl_trunks.set(trunk, col::trunks::name, str(name), save::later);
        tbl_trunks.set(trunk, col::trunks::domain, str(domain, 0), save::later);
        return trunk;
    }
    // The caller +12125550123 known by its From on the trunk.
    incoming_identity trunk_caller(int trunk) const
    {
        incoming_identity id = from_user(0, "+12125550123");
        id.trunk = trunk;
        id.source = str("from");
        return id;
    }
    int only_call() const
    {
        const resultset calls = tbl_cobjs.all_rows();
        return calls.size() == 1 ? *calls.begin() : 0;
    }
    bool has_log(const std::string& line) const { return log_count(line) > 0; }
    static bool has_log_prefix(const std::string& prefix)
    {
        for (const std::string& t : captured_log())
            if (t.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

TEST_F(incoming_calls, a_call_without_domain_is_answered_not_found_and_leaves_no_row)
{
    incoming_call_event e = invite("40", "41");
    take_in_incoming_call(e, incoming_identity());
    const std::vector<port_answer> answers = posted_answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].port, "7");
    EXPECT_EQ(answers[0].code, 404);
    EXPECT_EQ(answers[0].reason, "Not Found");
    EXPECT_TRUE(has_log("Port 7: Received incoming call without trunk information and user has not been found"));
    EXPECT_EQ(tbl_cobjs.row_count(), 0);
    EXPECT_EQ(tbl_legs.row_count(), 0);
}

TEST_F(incoming_calls, the_placeholder_free_entry_counts_and_refuses_an_unknown_caller)
{
    const int64_t before = incoming_calls_seen.calls;
    handle_incoming_call(invite("40", "41"));
    EXPECT_EQ(incoming_calls_seen.calls, before + 1);
    // Whatever identifies the caller, a call is either refused with an
    // answer on its port or becomes one call row.
    const std::vector<port_answer> answers = posted_answers();
    EXPECT_TRUE(!answers.empty() || tbl_cobjs.row_count() == 1);
}

TEST_F(incoming_calls, accounts_that_may_not_place_calls_are_refused_forbidden)
{
    struct row {
        const char* euse;
        const char* connection;
        bool refused;
    };
    const row rows[] = {
        {"mailbox", "", true},     {"noreg", "", true},        {"noreg", "tcp:3", true},
        {"app", "", true},         {"app", "tcp:999999", true}, {"", "", false},
        {"hotel", "", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.euse) + " over \"" + r.connection + "\"");
        tbl_extensions.set(alice, col::extensions::euse, str(r.euse), save::later);
        incoming_call_event e = invite("40", "41");
        e.connection = str(r.connection);
        start_log_capture();
        take_in_incoming_call(e, from_user(alice, "40"));
        const std::vector<port_answer> answers = posted_answers();
        const bool forbidden = !answers.empty() && answers[0].code == 403;
        EXPECT_EQ(forbidden, r.refused);
        EXPECT_EQ(has_log("User 40 is not allowed to place an outbound call"), r.refused);
        if (r.refused) {
            EXPECT_EQ(answers[0].reason, "Forbidden");
            EXPECT_EQ(tbl_cobjs.row_count(), 0);
        } else {
            EXPECT_EQ(tbl_cobjs.row_count(), 1);
        }
        clear_calls();
    }
}

TEST_F(incoming_calls, the_outbound_test_does_not_apply_to_trunk_calls)
{
    tbl_extensions.set(alice, col::extensions::euse, str("mailbox"), save::later);
    incoming_identity id = from_user(alice, "+12125550100");
    id.trunk = make_trunk("carrier");
    id.source = str("from");
    incoming_call_event e = invite("+12125550100", "41");
    take_in_incoming_call(e, id);
    EXPECT_FALSE(has_log("User 40 is not allowed to place an outbound call"));
    for (const port_answer& a : posted_answers())
        EXPECT_NE(a.code, 403);
}

TEST_F(incoming_calls, the_unknown_caller_pattern_takes_the_low_digits_of_the_counter)
{
    struct row {
        const char* pattern;
        int64_t counter;
        const char* user;
    };
    const row rows[] = {
        {"+1555XXXX", 7, "+15550007"}, {"+1555XXXX", 123456, "+15553456"}, {"anonymous", 5, "anonymous"},
        {"xX", 3, "03"},               {"X", 12, "2"},                      {"", 4, ""},
        {"0XX-x", 99, "000-9"}, {"XXX", 45, "045"},
    };
    for (const row& r : rows)
        EXPECT_EQ(s(rewrite_anonymous_user(str(r.pattern), r.counter)), r.user) << r.pattern << " " << r.counter;
}

TEST_F(incoming_calls, an_unknown_caller_is_rewritten_in_its_header_and_scored_anonymous)
{
    ctrl_write_setting(setting::rewrite_anonymous, str("+1555XXXX"));
    set_anonymous_counter(7);
    incoming_call_event e = invite("anonymous", "41");
    incoming_identity id = from_user(0, "anonymous");
    take_in_incoming_call(e, id);
    EXPECT_TRUE(has_log("Port 7: Reformat anonymous from \"anonymous\" to \"+15550007\""));
    EXPECT_EQ(next_anonymous_counter(), 8);
    const int call = only_call();
    ASSERT_NE(call, 0);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::score), "anonymous");
    EXPECT_NE(cell(tbl_cobjs, call, col::cobjs::from).find("sip:+15550007@"), std::string::npos);
    clear_calls();

    // Identified by P-Asserted-Identity: that header is rewritten.
    e = invite("anonymous", "41");
    e.asserted_identity = str("<sip:unknown@carrier.example.net>");
    id = from_user(0, "unknown");
    id.source = str("pai");
    take_in_incoming_call(e, id);
    EXPECT_EQ(next_anonymous_counter(), 9);
    const int second = only_call();
    ASSERT_NE(second, 0);
    const int leg = tbl_cobjs.get(second, col::cobjs::leg).to_int();
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::pai), "<sip:+15550008@carrier.example.net>");
}

TEST_F(incoming_calls, without_a_pattern_an_unknown_caller_keeps_its_name_and_skips_the_address_book)
{
    const int trunk = make_trunk("carrier");
    tbl_domains.set(domain, col::domains::spamreject, str("true"), save::later);
    ctrl_write_setting(setting::spam_provider, str("provider.example.com"));
    incoming_identity id = from_user(0, "anonymous");
    id.trunk = trunk;
    id.source = str("from");
    incoming_call_event e = invite("anonymous", "41");
    // A black entry for the name would give "black" if the book were asked.
    const int entry = tbl_adrbook.new_row(false);
    tbl_adrbook.set(entry, col::adrbook::domain, str(domain, 0), save::later);
    tbl_adrbook.set(entry, col::adrbook::number, str("anonymous"), save::later);
    tbl_adrbook.set(entry, col::adrbook::type, str("black"), save::later);
    take_in_incoming_call(e, id);
    EXPECT_EQ(cell(tbl_cobjs, only_call(), col::cobjs::score), "anonymous");
    EXPECT_TRUE(script_records_of("lookup").empty());
    EXPECT_FALSE(has_log("Port 7: Reformat anonymous from \"anonymous\" to \"\""));
}

TEST_F(incoming_calls, a_trunk_caller_is_looked_up_and_screened_only_when_the_domain_rejects_spam)
{
    const int trunk = make_trunk("carrier");
    const incoming_identity id = trunk_caller(trunk);
    incoming_call_event e = invite("+12125550123", "41");
    const int entry = tbl_adrbook.new_row(false);
    tbl_adrbook.set(entry, col::adrbook::domain, str(domain, 0), save::later);
    tbl_adrbook.set(entry, col::adrbook::number, str("+12125550123"), save::later);
    tbl_adrbook.set(entry, col::adrbook::type, str("white"), save::later);
    take_in_incoming_call(e, id);
    EXPECT_EQ(cell(tbl_cobjs, only_call(), col::cobjs::score), "white");
    tbl_adrbook.delete_row(entry);
    EXPECT_TRUE(script_records_of("lookup").empty());

    tbl_domains.set(domain, col::domains::spamreject, str("true"), save::later);
    ctrl_write_setting(setting::spam_provider, str("provider.example.com"));
    take_in_incoming_call(e, id);
    EXPECT_EQ(script_records_of("lookup"), std::vector<std::string>{"lookup +12125550123"});
    // A trunk that opts out of screening.
    tbl_trunks.set(trunk, col::trunks::spam, str("false"), save::later);
    take_in_incoming_call(e, id);
    EXPECT_TRUE(script_records_of("lookup").empty());
    ctrl_write_setting(setting::spam_provider, str());
}

// A trunk caller's entry counts only in the called extension's own address
// book or the domain's shared one, whichever of its numbers lists the caller;
// an entry in another extension's book leaves the caller unscored.
TEST_F(incoming_calls, a_trunk_caller_takes_the_entry_of_the_called_extension_or_the_domain)
{
    const incoming_identity id = trunk_caller(make_trunk("carrier"));
    incoming_call_event e = invite("+12125550123", "41");
    struct row {
        int owner;
        str column;
        const char* number;
        const char* score;
    };
    const row rows[] = {
        {bob, col::adrbook::number, "+12125550123", "black"},
        {bob, col::adrbook::mobile, "+12125550123", "white"},
        {0, col::adrbook::fax, "+12125550123", "black"},
        {alice, col::adrbook::number, "+12125550123", "0"},
        {bob, col::adrbook::number, "+12125550999", "0"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.column.data(), size_t(r.column.length())) + " " + std::to_string(r.owner));
        clear_calls();
        const int entry = tbl_adrbook.new_row(false);
        tbl_adrbook.set(entry, col::adrbook::domain, str(domain, 0), save::later);
        if (r.owner != 0)
            tbl_adrbook.set(entry, col::adrbook::user, str(r.owner, 0), save::later);
        tbl_adrbook.set(entry, r.column, str(r.number), save::later);
        const bool listed = std::string(r.score) != "0";
        tbl_adrbook.set(entry, col::adrbook::type, listed ? str(r.score) : str("black"), save::later);
        take_in_incoming_call(e, id);
        EXPECT_EQ(cell(tbl_cobjs, only_call(), col::cobjs::score), r.score);
        tbl_adrbook.delete_row(entry);
    }
}

TEST_F(incoming_calls, a_registered_phone_calling_an_extension_gets_a_call_and_a_leg_row)
{
    // Until the call handler exists, an "attendant" call that is started
    // only counts its starts.
    static int starts = 0;
    call_class handler{};
    if (const call_class* existing = find_call_class(str("attendant")))
        handler = *existing;
    handler.type = "attendant";
    handler.start = [](int, const call_start&) { starts++; };
    const call_class saved = set_call_class(handler);
    tbl_registrations.set(5, col::registrations::callid, str("reg-1@192.0.2.9"), save::later);
    tbl_registrations.set(5, col::registrations::user_agent, str("registered/2.0"), save::later);
    incoming_call_event e = invite("40", "41");
    e.user_agent = str();
    e.privacy = true;
    e.asserted_identity = str("<sip:40@calls.example.com>");
    e.preferred_identity = str("<sip:ppi@calls.example.com>");
    e.remote_party_id = str("<sip:rpi@calls.example.com>");
    take_in_incoming_call(e, from_user(alice, "40"));

    EXPECT_TRUE(has_log("Port 7: Incoming call in domain calls.example.com on port 7 extension 40"));
    const int call = only_call();
    ASSERT_NE(call, 0);
    EXPECT_TRUE(has_log(s(format("Call %d: New call created with Call-ID inv-1@192.0.2.9", format_arg_int(call)))));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::id), "inv-1@192.0.2.9");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::domain), std::to_string(domain));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::from), cell(tbl_cobjs, call, col::cobjs::ofrom));
    EXPECT_NE(cell(tbl_cobjs, call, col::cobjs::from).find("sip:40@calls.example.com"), std::string::npos);
    // The called account is shown by its display name.
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::to), "\"41\" <sip:41@calls.example.com>");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::oto), "\"41\" <sip:41@calls.example.com>");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::clip), "true");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::score), "0");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::state), "idle");

    const int leg = tbl_cobjs.get(call, col::cobjs::leg).to_int();
    ASSERT_NE(leg, 0);
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::ref), std::to_string(call));
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::id), "7");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::cid), "inv-1@192.0.2.9");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::inbound), "true");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::ext), std::to_string(alice));
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::cu), std::to_string(alice));
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::trunk), "");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::cell_leg), "");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::reg), "reg-1@192.0.2.9");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::source), "udp:192.0.2.9:5070");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::pai), "<sip:40@calls.example.com>");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::ppi), "<sip:ppi@calls.example.com>");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::rpi), "<sip:rpi@calls.example.com>");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::ua), "registered/2.0");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::history), "<sip:41@calls.example.com>;index=1");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::cl), cell(tbl_legs, leg, col::legs::to));
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::cr), cell(tbl_legs, leg, col::legs::from));
   // Handed to the dialling on behalf of the caller's account.
    EXPECT_TRUE(has_log_prefix(s(format("Call %d: Dial number 41 from user 40", format_arg_int(call)))));
    // No answer: the port waits for the application the dialling starts.
    for (const port_answer& a : posted_answers())
        EXPECT_LT(a.code, 300);
    EXPECT_EQ(starts, 1);
    set_call_class(saved);
}

TEST_F(incoming_calls, a_hot_desked_phone_calls_as_the_logged_in_extension_except_for_the_desk_code)
{
    // Bob is logged in on Alice's phone.
    tbl_extensions.set(bob, col::extensions::cfr, str("40"), save::later);
    tbl_domains.set(domain, col::domains::code_cfr, str("*77"), save::later);
    incoming_call_event e = invite("40", "50");
    take_in_incoming_call(e, from_user(alice, "40"));
    EXPECT_TRUE(has_log("Port 7: Calling from Hot Desking extension 40"));
    EXPECT_TRUE(has_log("Port 7: Incoming call in domain calls.example.com on port 7 extension 41"));
    int call = only_call();
    ASSERT_NE(call, 0);
    int leg = tbl_cobjs.get(call, col::cobjs::leg).to_int();
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::ext), std::to_string(bob));
    EXPECT_NE(cell(tbl_cobjs, call, col::cobjs::from).find("sip:41@"), std::string::npos);
    clear_calls();

    // Dialling the hot-desking code itself keeps the phone's own account.
    e = invite("40", "*77");
    take_in_incoming_call(e, from_user(alice, "40"));
    EXPECT_FALSE(has_log("Port 7: Calling from Hot Desking extension 40"));
    call = only_call();
    ASSERT_NE(call, 0);
    leg = tbl_cobjs.get(call, col::cobjs::leg).to_int();
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::ext), std::to_string(alice));
}

TEST_F(incoming_calls, an_extension_without_a_free_line_is_refused_busy)
{
    tbl_extensions.set(alice, col::extensions::lines, str("1"), save::later);
    const int other = new_call("caller");
    new_leg(other, true, "3", alice);
    take_posted_commands();
    incoming_call_event e = invite("40", "41");
    take_in_incoming_call(e, from_user(alice, "40"));
    const std::vector<port_answer> answers = posted_answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, 503);
    EXPECT_EQ(answers[0].reason, "Service Unavailable");
    EXPECT_TRUE(has_log("Port 7: Reject call because of too many calls for extension 40"));
    EXPECT_EQ(tbl_cobjs.row_count(), 1);  // only the call that was there
}

TEST_F(incoming_calls, an_auto_answer_call_of_an_extension_dials_the_intercom_code)
{
    incoming_call_event e = invite("40", "41");
    e.auto_answer = true;
    take_in_incoming_call(e, from_user(alice, "40"));
    int call = only_call();
    EXPECT_TRUE(has_log(s(format("Call %d: intercom star code is not set on domain calls.example.com or dialing a "
                                 "non-extension destination",
                                 format_arg_int(call)))));
    clear_calls();
    tbl_domains.set(domain, col::domains::code_intercom, str("*90"), save::later);
    take_in_incoming_call(e, from_user(alice, "40"));
    call = only_call();
    EXPECT_TRUE(has_log(s(format("Call %d: Changing the destination to *9041", format_arg_int(call)))));
}

TEST_F(incoming_calls, the_new_call_action_urls_of_the_user_and_the_domain_are_sent)
{
    tbl_domains.set(domain, col::domains::acturl_newcall, str("http://crm.example.com/new?id=$id"), save::later);
    incoming_call_event e = invite("40", "41");
    take_in_incoming_call(e, from_user(alice, "40"));
    EXPECT_EQ(action_url_calls.sent, 1);  // the user has none
    tbl_users.set(alice, col::users::acturl_newcall, str("http://crm.example.com/user"), save::later);
    clear_calls();
    take_in_incoming_call(e, from_user(alice, "40"));
    EXPECT_EQ(action_url_calls.sent, 3);
    const int call = only_call();
    EXPECT_EQ(s(action_url_calls.variables[str("id")]), std::to_string(call));
    EXPECT_EQ(s(action_url_calls.variables[str("extension")]), "40");
    EXPECT_EQ(s(action_url_calls.variables[str("source")]), "udp:192.0.2.9:5070");
    EXPECT_EQ(s(action_url_calls.variables[str("trunk")]), "");
    EXPECT_EQ(s(action_url_calls.variables[str("callid")]), "inv-1@192.0.2.9");
}

TEST_F(incoming_calls, a_replaces_that_names_no_leg_hangs_the_new_call_up)
{
    incoming_call_event e = invite("40", "41");
    e.replaces = str("other-call@192.0.2.9;to-tag=t1;from-tag=f1");
    take_in_incoming_call(e, from_user(alice, "40"));
    bool hung_up = false;
    for (const port_answer& a : posted_answers())
        hung_up = hung_up || (a.code == 404 && a.reason == "Not Available");
    EXPECT_TRUE(hung_up);
}

TEST_F(incoming_calls, a_replaces_to_the_pickup_code_is_dialled_like_any_call)
{
    tbl_domains.set(domain, col::domains::code_pickup, str("*87"), save::later);
    incoming_call_event e = invite("40", "*8741");
    e.replaces = str("other-call@192.0.2.9;to-tag=t1;from-tag=f1");
    take_in_incoming_call(e, from_user(alice, "40"));
    for (const port_answer& a : posted_answers())
        EXPECT_NE(a.code, 404);
}

TEST_F(incoming_calls, a_trunk_call_without_destination_is_not_found)
{
    const int trunk = make_trunk("carrier");
    tbl_trunks.set(trunk, col::trunks::interoffice, str("true"), save::later);
    incoming_identity id = from_user(0, "+12125550123");
    id.trunk = trunk;
    id.source = str("from");
    incoming_call_event e = invite("+12125550123", "");
    e.called_uri = sip_uri(str("sip:calls.example.com"));
    e.trunk = str(trunk, 0);
    take_in_incoming_call(e, id);
    EXPECT_TRUE(has_log(s(format("Port 7: Incoming call in domain calls.example.com on port 7 trunk carrier (%d)",
                                 format_arg_int(trunk)))));
    EXPECT_TRUE(has_log("Port 7: Received incoming call from inter-office trunk"));
    EXPECT_TRUE(has_log("Port 7: No destination found for the call"));
    bool not_found = false;
    for (const port_answer& a : posted_answers())
        not_found = not_found || (a.port == "7" && a.code == 404 && a.reason == "Not Found");
    EXPECT_TRUE(not_found);
    EXPECT_EQ(tbl_cobjs.row_count(), 0);
}

TEST_F(incoming_calls, the_trunk_busy_text_gives_the_answer_to_a_refused_co_line)
{
    struct row {
        const char* text;
        int code;
        const char* reason;
    };
    const row rows[] = {
        {"486 Busy Here", 486, "Busy Here"}, {"200 All fine", 500, "All fine"}, {"", 500, "Line Unavailable"},
        {"abc", 500, "Line Unavailable"},    {"603", 603, "Line Unavailable"},  {"700 Too high", 500, "Too high"},
        {"399 Low", 500, "Low"},             {"99999999999 Big", 500, "Big"},
    };
    for (const row& r : rows) {
        int code = 0;
        str reason;
        parse_cobusy(str(r.text), code, reason);
        EXPECT_EQ(code, r.code) << r.text;
        EXPECT_EQ(s(reason), r.reason) << r.text;
    }
}

// Line 1 takes outbound calls only; line 2, the only one left for an
// incoming call, is held by the call's leg, and the next call finds no line.
TEST_F(incoming_calls, a_trunk_call_takes_a_free_inbound_co_line_or_gets_the_busy_answer)
{
    const int trunk = make_trunk("carrier");
    int lines[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        lines[i] = tbl_colines.new_row(false);
        tbl_colines.set(lines[i], col::colines::trunk, str(trunk, 0), save::later);
    }
    tbl_colines.set(lines[0], col::colines::type, str("o"), save::later);
    incoming_identity id = from_user(0, "+12125550123");
    id.trunk = trunk;
    id.source = str("from");
    incoming_call_event first = invite("+12125550123", "41");
    take_in_incoming_call(first, id);
    const int call = only_call();
    ASSERT_NE(call, 0);
    const str leg = tbl_cobjs.get(call, col::cobjs::leg);
    EXPECT_EQ(cell(tbl_colines, lines[1], col::colines::leg), s(leg));
    EXPECT_EQ(cell(tbl_colines, lines[0], col::colines::leg), "");

    take_posted_commands();
    incoming_call_event second = invite("+12125550124", "41");
    second.call_id = str("inv-2@192.0.2.9");
    take_in_incoming_call(second, id);
    bool refused = false;
    for (const port_answer& a : posted_answers())
        refused = refused || (a.code == 500 && a.reason == "Line Unavailable");
    EXPECT_TRUE(refused);
    EXPECT_EQ(tbl_cobjs.row_count(), 1);
}

TEST_F(incoming_calls, the_history_gets_the_request_uri_unless_it_is_the_last_entry)
{
    const sip_uri request(str("sip:41@calls.example.com"));
    EXPECT_EQ(s(incoming_history_text({}, request)), "<sip:41@calls.example.com>;index=1");
    EXPECT_EQ(s(incoming_history_text({str("<sip:+12125550199@carrier.example.net>;index=1.1")}, request)),
              "<sip:+12125550199@carrier.example.net>;index=1.1 <sip:41@calls.example.com>;index=1.1.1");
    EXPECT_EQ(s(incoming_history_text({str("<sip:41@calls.example.com>;index=1.2")}, request)),
              "<sip:41@calls.example.com>;index=1.2");
    EXPECT_EQ(s(incoming_history_text({str("<sip:9@calls.example.com>")}, request)),
              "<sip:9@calls.example.com> <sip:41@calls.example.com>;index=1");
}

TEST_F(incoming_calls, the_stir_rules_score_the_verstat_and_strip_the_parameters)
{
    struct row {
        const char* stir;
        const char* user;
        const char* score;
        const char* user_after;
    };
    const row rows[] = {
        {"{\"mapping\":{\"tn-validation-passed\":0}}", "+15551234567;verstat=TN-Validation-Passed", "0",
         "+15551234567"},
        {"{\"default\":3}", "+15551234567", "3", "+15551234567"},
        {"{\"default\":3}", "+15551234567;verstat=No-TN-Validation", "3", "+15551234567"},
        {"{\"default\":3,\"mapping\":{\"tn-validation-failed\":9}}", "+1555;verstat=TN-Validation-Failed", "9",
         "+1555"},
        {"not json", "+15551234567;verstat=TN-Validation-Passed", "7", "+15551234567"},
        {"{}", "+1555;x;verstat;verstat=a", "7", "+1555"},
        {"{\"mapping\":{\"a\":\"text\"}}", "+1555;verstat=A", "7", "+1555"},
        {"", "+1555;verstat=A", "7", "+1555;verstat=A"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.stir);
        name_addr caller(format("<sip:%s@carrier.example.net>", format_arg_cstr(r.user)));
        str score("7");
        apply_stir_rules(str(r.stir), caller, score);
        EXPECT_EQ(s(score), r.score);
        EXPECT_EQ(s(caller.get_uri().get_user()), r.user_after);
    }
}

TEST_F(incoming_calls, a_teams_extension_call_keeps_its_trunk_scores_by_stir_and_dials_the_mapped_number)
{
    const int trunk = make_trunk("teams");
    tbl_trunks.set(trunk, col::trunks::teams, str("TRUE"), save::later);
    tbl_trunks.set(trunk, col::trunks::country_code, str("1"), save::later);
    tbl_trunks.set(trunk, col::trunks::stir, str("{\"mapping\":{\"tn-validation-passed\":0}}"), save::later);
    tbl_extensions.set(alice, col::extensions::euse, str("teams"), save::later);
    incoming_identity id = from_user(alice, "+15551234567;verstat=TN-Validation-Passed");
    id.trunk = trunk;
    id.source = str("from");
    incoming_call_event e = invite("+15551234567;verstat=TN-Validation-Passed", "+12125550141");
    e.trunk = str(trunk, 0);
    take_in_incoming_call(e, id);

    const int call = only_call();
    ASSERT_NE(call, 0);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::score), "0");
    EXPECT_NE(cell(tbl_cobjs, call, col::cobjs::from).find("sip:+15551234567@"), std::string::npos);
    const int leg = tbl_cobjs.get(call, col::cobjs::leg).to_int();
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::trunk), std::to_string(trunk));
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::cell_leg), "confirmed");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::ext), std::to_string(alice));
    EXPECT_NE(cell(tbl_legs, leg, col::legs::cr).find("verstat=TN-Validation-Passed"), std::string::npos);
    EXPECT_TRUE(has_log(s(format("Received call for TEAMS extension %s, call destination +12125550141",
                                 format_arg_str(get_account_address(alice))))));
    clear_calls();

    // The number after +CC names an account: it is dialled by that name.
    account(23, "extensions", "2125550141");
    take_in_incoming_call(e, id);
    EXPECT_TRUE(has_log(s(format("Received call for TEAMS extension %s, call account 2125550141",
                                 format_arg_str(get_account_address(alice))))));
}

TEST_F(incoming_calls, a_trunk_caller_known_by_caller_id_alone_dials_without_the_accounts_rights)
{
    const int trunk = make_trunk("carrier");
    incoming_identity id = from_user(alice, "+12125550140");
    id.trunk = trunk;
    id.source = str("from");
    incoming_call_event e = invite("+12125550140", "41");
    e.trunk = str(trunk, 0);
    // Even a Replaces header does not let it take a dialog over.
    e.replaces = str("other-call@192.0.2.9;to-tag=t1;from-tag=f1");
    take_in_incoming_call(e, id);
    int call = only_call();
    ASSERT_NE(call, 0);
    const int leg = tbl_cobjs.get(call, col::cobjs::leg).to_int();
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::cell_leg), "confirmed");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::ext), std::to_string(alice));
    EXPECT_TRUE(has_log(s(format("Call %d: Dial number 41", format_arg_int(call)))));
    EXPECT_FALSE(has_log_prefix(s(format("Call %d: Dial number 41 from user 40", format_arg_int(call)))));
    clear_calls();

    // The trunk's own "from_user" setting names the account: its rights
    // apply.
    tbl_trunks.set(trunk, col::trunks::from_user, str("40"), save::later);
    e.replaces = str();
    take_in_incoming_call(e, id);
    call = only_call();
    ASSERT_NE(call, 0);
    EXPECT_TRUE(has_log("Port 7: Changing the user to 40 because of trunk setting"));
    EXPECT_TRUE(has_log_prefix(s(format("Call %d: Dial number 41 from user 40", format_arg_int(call)))));
}

TEST_F(incoming_calls, a_replaces_header_names_a_dialog_only_with_both_tags)
{
    struct row {
        const char* text;
        bool names;
        const char* call_id;
        const char* from_tag;
        const char* to_tag;
    };
    const row rows[] = {
        {"abc@192.0.2.9;to-tag=t1;from-tag=f1", true, "abc@192.0.2.9", "f1", "t1"},
        {" abc@h ; From-Tag = f2 ; TO-TAG=t2;early-only", true, "abc@h", "f2", "t2"},
        {"abc@h;to-tag=t1", false, "abc@h", "", "t1"},
        {"abc@h;from-tag=f1", false, "abc@h", "f1", ""},
        {"abc@h", false, "abc@h", "", ""},
        {";to-tag=t;from-tag=f", false, "", "f", "t"},
        {"abc@h;to-tag=;from-tag=f", false, "abc@h", "f", ""},
        {"", false, "", "", ""},
    };
    for (const row& r : rows) {
        str call_id, from_tag, to_tag;
        EXPECT_EQ(parse_replaces(str(r.text), call_id, to_tag, from_tag), r.names) << r.text;
        EXPECT_EQ(s(call_id), r.call_id) << r.text;
        EXPECT_EQ(s(from_tag), r.from_tag) << r.text;
        EXPECT_EQ(s(to_tag), r.to_tag) << r.text;
    }
}

TEST_F(incoming_calls, a_replaces_without_both_tags_takes_nothing_over)
{
    incoming_call_event e = invite("40", "41");
    e.replaces = str("other-call@192.0.2.9");
    take_in_incoming_call(e, from_user(alice, "40"));
    bool hung_up = false;
    for (const port_answer& a : posted_answers())
        hung_up = hung_up || (a.code == 404 && a.reason == "Not Available");
    EXPECT_TRUE(hung_up);
}

}  // namespace

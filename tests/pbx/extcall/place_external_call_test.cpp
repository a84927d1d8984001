// Placing a call to an outside number: who may, the do-not-call lists, the
// Teams trunk, the trunk limit and credit, CO lines and failover, the codes
// a dial-plan entry asks for, and what the started leg carries (leg row and
// start command) on the trunk, loopback and internal paths.
#include <climits>

#include "../call_test_fixture.h"
#include "pbx/extcall/place_external_call.h"
#include "system/bridge/srv_catalogue.h"

namespace {

// Elements of the start command (command 78).
constexpr int e_trunk = 146;
constexpr int e_target = 150;
constexpr int e_to = 144;
constexpr int e_from = 57;
constexpr int e_proxy = 92;
constexpr int e_referred_by = 112;
constexpr int e_codec_lock = 28;
constexpr int e_max_codecs = 29;

class place_call_fixture : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        clear_more();
        tbl_domains.set(domain, col::domains::country_code, str("1"), save::later);
        tbl_domains.set(domain, col::domains::area_code, str("212"), save::later);
        plan = tbl_dial_plan.new_row(false);
        tbl_dial_plan.set(plan, col::dial_plan::name, str("outbound"), save::later);
        tbl_dial_plan.set(plan, col::dial_plan::domain, str(domain, 0), save::later);
        carrier = trunk("carrier", "carrier.example");
        backup = trunk("backup", "backup.example");
        call = new_call("extcall");
        // Every test's call is another call, though its row number repeats.
        static int serial = 0;
        tbl_cobjs.set(call, col::cobjs::id, format("place-%d@test", format_arg_int(++serial)), save::later);
        tbl_cobjs.set(call, col::cobjs::dialplan, str(plan, 0), save::later);
        tbl_cobjs.set(call, col::cobjs::iu, str(alice, 0), save::later);
        caller = new_leg(call, true, "11", alice);
        take_posted_commands();
    }
    void TearDown() override
    {
        clear_more();
        call_test::TearDown();
    }
    static void clear_more()
    {
        for (table* t : {&tbl_dial_plan, &tbl_dial_plan_entry, &tbl_adrbook, &tbl_registrations, &tbl_callingcards})
            t->clear();
    }
    int trunk(const char* name, const char* registrar)
    {
        const int t = tbl_trunks.new_row(false);
        tbl_trunks.set(t, col::trunks::name, str(name), save::later);
        tbl_trunks.set(t, col::trunks::domain, str(domain, 0), save::later);
        tbl_trunks.set(t, col::trunks::type, str("gateway"), save::later);
        tbl_trunks.set(t, col::trunks::reg_registrar, str(registrar), save::later);
        // The request URI is the dial plan's destination.
        tbl_trunks.set(t, col::trunks::hru, str("{replacement}"), save::later);
        return t;
    }
    // A dial-plan entry; trunk as the "trunk" column is written.
    int entry(int preference, const std::string& trunk_text, const char* pattern, const char* replacement = "*",
              const char* cmc = "")
    {
        const int e = tbl_dial_plan_entry.new_row(false);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::id, str(plan, 0), save::later);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::preference, str(preference, 0), save::later);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::trunk, str(trunk_text.c_str()), save::later);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::pattern, str(pattern), save::later);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::replacement, str(replacement), save::later);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::cmc, str(cmc), save::later);
        return e;
    }
    static std::string row_text(int row) { return std::to_string(row); }
    void extension_setting(int account, const char* column, const char* value)
    {
        tbl_extensions.set(account, str(column), str(value), save::later);
    }
    int dial(const char* number, int start_preference = INT_MIN, bool cell_phone = false)
    {
        result = dial_plan_result();
        result.code = -1;
        placed = 0;
        place_external_call(result, placed, call, caller, alice, str(number), start_preference, cell_phone);
        return result.code;
    }
    // The start commands posted, in order.
    static std::vector<str> starts()
    {
        std::vector<str> out;
        for (const recorded_message& m : take_posted_commands())
            if (m.tag == cmd_start_dialog_set)
                out.push_back(m.value);
        return out;
    }
    static std::string el(const str& command, int tag) { return text(tlv_element(command, tag)); }
    // A trunk leg of another call of the domain, so that the domain holds one.
    void busy_trunk_leg()
    {
        const int other = new_call("extcall");
        const int leg = new_leg(other, false, "12");
        tbl_legs.set(leg, col::legs::trunk, str(backup, 0), save::later);
    }
    void mark_dnc(int user, const char* number)
    {
        const int r = tbl_adrbook.new_row(false);
        tbl_adrbook.set(r, col::adrbook::domain, str(domain, 0), save::later);
        tbl_adrbook.set(r, col::adrbook::user, user ? str(user, 0) : str(), save::later);
        tbl_adrbook.set(r, col::adrbook::number, str(number), save::later);
        tbl_adrbook.set(r, col::adrbook::dnc, str("true"), save::later);
    }
    int co_line(int of_trunk, const char* busy_leg)
    {
        const int line = tbl_colines.new_row(false);
        tbl_colines.set(line, col::colines::trunk, str(of_trunk, 0), save::later);
        tbl_colines.set(line, col::colines::leg, str(busy_leg), save::later);
        return line;
    }
    void registration(int account)
    {
        const int r = tbl_registrations.new_row(false);
        tbl_registrations.set(r, col::registrations::tuser, str(account, 0), save::later);
        tbl_registrations.set(r, col::registrations::domain, str(domain, 0), save::later);
        tbl_registrations.set(r, col::registrations::contact, str("<sip:41@192.0.2.5:5060>"), save::later);
        tbl_registrations.set(r, col::registrations::callid, str("reg-41@phone"), save::later);
        tbl_registrations.set(r, col::registrations::socket, str("udp:3"), save::later);
        tbl_registrations.set(r, col::registrations::adr, str("udp:192.0.2.5:5060"), save::later);
        tbl_registrations.set(r, col::registrations::user_agent, str("desk/1"), save::later);
    }

    int plan = 0;
    int carrier = 0;
    int backup = 0;
    int call = 0;
    int caller = 0;
    dial_plan_result result;
    int placed = 0;
};

}  // namespace

TEST_F(place_call_fixture, a_mailbox_only_extension_may_not_call_out_not_even_an_emergency_number)
{
    entry(10, row_text(carrier), "*");
    extension_setting(alice, "euse", "mailbox");
    for (const char* priority : {"", "911"}) {
        SCOPED_TRACE(priority);
        tbl_cobjs.set(call, col::cobjs::priority, str(priority), save::later);
        EXPECT_EQ(dial("2125550100"), 6);
        EXPECT_EQ(placed, 0);
        EXPECT_TRUE(starts().empty());
    }
    EXPECT_GE(log_count("Extension 40 has no permission for outbound calls"), 1);
}

TEST_F(place_call_fixture, a_number_with_a_line_break_is_refused)
{
    entry(10, row_text(carrier), "*");
    for (const char* number : {"2125550100\r\nX-Evil: 1", "2125550100\n", "21255\r50100"}) {
        EXPECT_EQ(dial(number), 1) << number;
        EXPECT_EQ(placed, 0);
    }
    EXPECT_TRUE(starts().empty());
}

TEST_F(place_call_fixture, the_do_not_call_lists_are_consulted_unless_the_plan_says_false)
{
    entry(10, row_text(carrier), "*");
    struct dnc_case {
        const char* dnc;   // the plan's "dnc"
        bool personal;     // the number is marked in alice's book
        bool of_domain;    // ... in the domain's book
        int code;
    };
    const dnc_case cases[] = {
        {"false", true, true, 0}, {"", true, false, 7}, {"", false, true, 8},
        {"", true, true, 7},      {"true", false, true, 8}, {"", false, false, 0},
    };
    for (const dnc_case& c : cases) {
        SCOPED_TRACE(std::string(c.dnc) + (c.personal ? " personal" : "") + (c.of_domain ? " domain" : ""));
        tbl_adrbook.clear();
        tbl_dial_plan.set(plan, col::dial_plan::dnc, str(c.dnc), save::later);
        if (c.personal)
            mark_dnc(alice, "+12125550100");
        if (c.of_domain)
            mark_dnc(0, "+12125550100");
        EXPECT_EQ(dial("2125550100"), c.code);
        EXPECT_EQ(placed != 0, c.code == 0);
    }
    EXPECT_GE(log_count("Dialplan \"outbound\": 2125550100 is on to do-not-call list of the user"), 1);
    EXPECT_GE(log_count("Dialplan \"outbound\": 2125550100 is on to do-not-call list of the domain"), 1);
}

// Only numbers built for the domain's own Teams users (user part an
// extension used through Teams) take the Teams trunk; everything else goes
// through the dial plan, which here has no entry (code 1).
TEST_F(place_call_fixture, numbers_of_teams_users_go_to_the_teams_trunk_untouched)
{
    extension_setting(bob, "euse", "teams");
    tbl_cobjs.set(call, col::cobjs::referred_by, str("<sip:41@calls.example.com>;x-m=41"), save::later);
    const int teams = trunk("teams", "sbc.teams.example");
    tbl_trunks.set(teams, col::trunks::teams, str("true"), save::later);
    struct teams_case {
        const char* number;
        bool teams;
    };
    const teams_case cases[] = {
        {"sip:41@sbc.teams.example;user=phone;x-m=41", true},
        {"sip:+141@sbc.teams.example;;user=phone;x-m=41", true},  // a run of ';' is one separator
        {"tel:+141;user=phone;x-m=1", true},
        {"sip:41@sbc.teams.example;user=phone;x-m=", false},      // no value
        {"sip:41@sbc.teams.example;x-m=41", false},               // not the third field
        {"sip:40@sbc.teams.example;user=phone;x-m=40", false},    // alice is no Teams user
        {"sip:99@sbc.teams.example;user=phone;x-m=99", false},    // nobody
        {"<sip:41@sbc.teams.example;user=phone;x-m=41>", false},  // not a plain URI
        {"sip:41@sbc.teams.example;user=phone;x-m=41 X", false},
    };
    for (const teams_case& c : cases) {
        SCOPED_TRACE(c.number);
        if (!c.teams) {
            EXPECT_EQ(dial(c.number), 1);
            EXPECT_TRUE(starts().empty());
            continue;
        }
        ASSERT_EQ(dial(c.number), 0);
        ASSERT_GT(placed, 0);
        EXPECT_EQ(cell(tbl_legs, placed, col::legs::trunk), row_text(teams));
        EXPECT_EQ(cell(tbl_legs, placed, col::legs::prio), "0");
        EXPECT_EQ(cell(tbl_legs, placed, col::legs::number), c.number);
        const std::vector<str> s = starts();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(el(s[0], e_target), c.number);
        EXPECT_EQ(el(s[0], e_to), c.number);
        EXPECT_EQ(el(s[0], e_trunk), row_text(teams));
        EXPECT_EQ(el(s[0], e_referred_by), "<sip:41@calls.example.com>;x-m=41");
    }
    EXPECT_GE(log_count("Call Teams number"), 1);

    // Without a Teams trunk the number goes through the dial plan.
    tbl_trunks.set(teams, col::trunks::teams, str(""), save::later);
    EXPECT_EQ(dial("sip:41@sbc.teams.example;user=phone;x-m=41"), 1);
}

TEST_F(place_call_fixture, the_teams_trunk_still_meets_the_trunk_limit_and_is_not_taken_again_on_a_retry)
{
    extension_setting(bob, "euse", "teams");
    const int teams = trunk("teams", "sbc.teams.example");
    tbl_trunks.set(teams, col::trunks::teams, str("true"), save::later);
    const char* number = "sip:41@sbc.teams.example;user=phone;x-m=41";

    // A retry (start preference of a failed entry) goes to the dial plan.
    EXPECT_EQ(dial(number, 0), 1);
    EXPECT_TRUE(starts().empty());

    // All its CO lines busy, failover allowed: the retry ends in the dial
    // plan (no entry) instead of meeting the same trunk again.
    tbl_trunks.set(teams, col::trunks::failover, str("always"), save::later);
    co_line(teams, "99");
    EXPECT_EQ(dial(number), 1);
    EXPECT_TRUE(starts().empty());
    tbl_colines.clear();

    tbl_domains.set(domain, col::domains::max_trunk_calls, str("1"), save::later);
    busy_trunk_leg();
    EXPECT_EQ(dial(number), 6);
    EXPECT_TRUE(starts().empty());
}

TEST_F(place_call_fixture, the_trunk_limit_and_the_credit_check_spare_emergency_calls)
{
    entry(10, row_text(carrier), "*");
    tbl_domains.set(domain, col::domains::max_trunk_calls, str("1"), save::later);
    busy_trunk_leg();
    EXPECT_EQ(dial("2125550100"), 6);
    EXPECT_TRUE(result.text.is_empty());
    EXPECT_EQ(placed, 0);

    tbl_cobjs.set(call, col::cobjs::priority, str("911"), save::later);
    EXPECT_EQ(dial("911"), 0);
    EXPECT_GT(placed, 0);

    // With a bill plan and no rate for the number, the emergency call is
    // still placed; an ordinary one is refused for the missing rate.
    tbl_domains.set(domain, col::domains::bill_plan, str("1"), save::later);
    EXPECT_EQ(dial("911"), 0);
    tbl_domains.set(domain, col::domains::max_trunk_calls, str(""), save::later);
    tbl_cobjs.set(call, col::cobjs::priority, str(""), save::later);
    EXPECT_EQ(dial("2125550100"), 2);
}

TEST_F(place_call_fixture, a_hidden_caller_gets_the_trunks_blocking_prefix_except_on_911)
{
    entry(10, row_text(carrier), "1234");
    entry(20, row_text(carrier), "5678", "tel:\\1");
    tbl_trunks.set(carrier, col::trunks::bcp, str("*67"), save::later);
    struct bcp_case {
        const char* block_cid;  // alice's setting
        const char* clip;       // the call's "clip"
        const char* priority;
        const char* number;
        const char* target;
    };
    const bcp_case cases[] = {
        {"true", "", "", "1234", "<sip:*671234@carrier.example;user=phone>"},
        {"", "true", "", "1234", "<sip:*671234@carrier.example;user=phone>"},
        {"", "true", "911", "1234", "<sip:1234@carrier.example;user=phone>"},
        {"", "", "", "1234", "<sip:1234@carrier.example;user=phone>"},
        {"true", "", "", "5678", "<tel:*675678>"},
    };
    for (const bcp_case& c : cases) {
        SCOPED_TRACE(std::string(c.number) + " " + c.block_cid + "/" + c.clip + "/" + c.priority);
        extension_setting(alice, "block_cid", c.block_cid);
        tbl_cobjs.set(call, col::cobjs::clip, str(c.clip), save::later);
        tbl_cobjs.set(call, col::cobjs::priority, str(c.priority), save::later);
        ASSERT_EQ(dial(c.number), 0);
        const std::vector<str> s = starts();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(el(s[0], e_target), c.target);
    }
}

TEST_F(place_call_fixture, the_trunks_codec_lock_gives_the_lock_and_the_count)
{
    entry(10, row_text(carrier), "*");
    struct lock_case {
        const char* codec_lock;
        const char* lock;
        const char* count;
    };
    const lock_case cases[] = {
        {"true", "true", "256"}, {"0", "true", "256"},    {"", "true", "256"},
        {"4", "true", "4"},      {"false", "false", "256"}, {"-3", "true", "256"},
    };
    for (const lock_case& c : cases) {
        SCOPED_TRACE(c.codec_lock);
        tbl_trunks.set(carrier, col::trunks::codec_lock, str(c.codec_lock), save::later);
        ASSERT_EQ(dial("2125550100"), 0);
        const std::vector<str> s = starts();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(el(s[0], e_codec_lock), c.lock);
        EXPECT_EQ(el(s[0], e_max_codecs), c.count);
    }
}

TEST_F(place_call_fixture, the_trunk_leg_row_says_who_called_whom_and_how)
{
    entry(10, row_text(carrier), "*");
    ASSERT_EQ(dial("2125550100", INT_MIN, true), 0);
    ASSERT_GT(placed, 0);
    EXPECT_EQ(cell(tbl_legs, placed, col::legs::trunk), row_text(carrier));
    EXPECT_EQ(cell(tbl_legs, placed, col::legs::cu), row_text(alice));
    EXPECT_EQ(cell(tbl_legs, placed, col::legs::cr), "+12125550100");
    EXPECT_EQ(cell(tbl_legs, placed, col::legs::cl), "40");
    EXPECT_EQ(cell(tbl_legs, placed, col::legs::inbound), "false");
    EXPECT_EQ(cell(tbl_legs, placed, col::legs::prio), "10");
    EXPECT_EQ(cell(tbl_legs, placed, col::legs::number), "2125550100");
    EXPECT_EQ(cell(tbl_legs, placed, col::legs::cell_leg), "alerting");
    EXPECT_EQ(cell(tbl_legs, placed, col::legs::ref), row_text(call));
    const std::vector<str> s = starts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(el(s[0], e_target), "<sip:2125550100@carrier.example;user=phone>");
}

// Numbers with SIP delimiters reach the request URI escaped or not at all.
TEST_F(place_call_fixture, sip_delimiters_in_the_number_never_reach_the_request_uri_unescaped)
{
    entry(10, row_text(carrier), "*");
    for (const char* number : {"1234@evil.example", "1234;maddr=evil.example", "12<34>", "12 34", "1234\"x"}) {
        SCOPED_TRACE(number);
        dial(number);
        for (const str& s : starts()) {
            const std::string target = el(s, e_target);
            ASSERT_GE(target.size(), 2u);
            const std::string inner = target.substr(1, target.size() - 2);
            EXPECT_EQ(target.front(), '<');
            EXPECT_EQ(inner.find_first_of("<> \""), std::string::npos) << target;
            EXPECT_EQ(inner.find("@evil"), std::string::npos) << target;
            EXPECT_EQ(inner.find(";maddr"), std::string::npos) << target;
        }
    }
}

// The dial plan passes over a trunk whose lines are all taken; a call held
// to one line of the trunk (an inbound-only one, which no outbound call
// gets) meets the entry, finds no line, and the failover rule decides.
TEST_F(place_call_fixture, without_a_free_co_line_failover_tries_the_next_entry_or_the_call_fails)
{
    entry(10, row_text(carrier), "*");
    entry(20, row_text(carrier), "*", "1*");
    const int line = co_line(carrier, "");
    tbl_colines.set(line, col::colines::type, str("i"), save::later);
    tbl_cobjs.set(call, col::cobjs::tp, str(line, 0), save::later);

    EXPECT_EQ(dial("2125550100"), 4);
    EXPECT_EQ(placed, 0);
    EXPECT_TRUE(starts().empty());

    // With failover the next entry is tried (and meets the same trunk);
    // after the last one nothing is left.
    tbl_trunks.set(carrier, col::trunks::failover, str("always"), save::later);
    clear_log();
    EXPECT_EQ(dial("2125550100"), 1);
    EXPECT_TRUE(starts().empty());
    int tried = 0;
    for (const std::string& t : captured_log())
        tried += t.rfind("Dialplan \"outbound\": Match", 0) == 0 && t.find("on trunk carrier") != std::string::npos;
    EXPECT_EQ(tried, 2);
}

// However long the plan, the chain of retries has an end of its own.
TEST_F(place_call_fixture, the_chain_of_retries_after_busy_co_lines_is_bounded)
{
    for (int preference = 1; preference <= 40; preference++)
        entry(preference, row_text(carrier), "*", (std::to_string(preference) + "*").c_str());
    const int line = co_line(carrier, "");
    tbl_colines.set(line, col::colines::type, str("i"), save::later);
    tbl_cobjs.set(call, col::cobjs::tp, str(line, 0), save::later);
    tbl_trunks.set(carrier, col::trunks::failover, str("always"), save::later);
    EXPECT_EQ(dial("2125550100"), 4);
    EXPECT_EQ(log_count("Giving up on +12125550100 after 32 attempts"), 1);
    EXPECT_TRUE(starts().empty());
}

// The same with the line free: the entry's trunk carries the call.
TEST_F(place_call_fixture, a_call_held_to_a_free_co_line_goes_out_on_it)
{
    entry(10, row_text(carrier), "*");
    const int line = co_line(carrier, "");
    tbl_cobjs.set(call, col::cobjs::tp, str(line, 0), save::later);
    ASSERT_EQ(dial("2125550100"), 0);
    EXPECT_EQ(cell(tbl_legs, placed, col::legs::trunk), row_text(carrier));
    EXPECT_EQ(cell(tbl_colines, line, col::colines::leg), row_text(placed));
    starts();
}

TEST_F(place_call_fixture, a_free_co_line_is_taken_and_marks_the_request_uri_or_the_to)
{
    entry(10, row_text(carrier), "*");
    const int line = co_line(carrier, "");
    tbl_colines.set(line, col::colines::on, str("line"), save::later);
    tbl_colines.set(line, col::colines::ov, str("7"), save::later);
    ASSERT_EQ(dial("2125550100"), 0);
    EXPECT_EQ(cell(tbl_colines, line, col::colines::leg), row_text(placed));
    std::vector<str> s = starts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NE(el(s[0], e_target).find(";line=7"), std::string::npos) << el(s[0], e_target);

    tbl_colines.set(line, col::colines::leg, str(), save::later);
    tbl_colines.set(line, col::colines::oh, str("to"), save::later);
    ASSERT_EQ(dial("2125550100"), 0);
    s = starts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(el(s[0], e_target).find(";line=7"), std::string::npos) << el(s[0], e_target);
    EXPECT_NE(el(s[0], e_to).find(";line=7"), std::string::npos) << el(s[0], e_to);
}

TEST_F(place_call_fixture, the_request_timeout_is_armed_only_for_a_number_of_seconds)
{
    entry(10, row_text(carrier), "*");
    for (const char* timeout : {"", "0", "30"}) {
        SCOPED_TRACE(timeout);
        clear_call_callbacks();
        tbl_trunks.set(carrier, col::trunks::request_timeout, str(timeout), save::later);
        ASSERT_EQ(dial("2125550100"), 0);
        EXPECT_EQ(has_call_callback(call, str("request-timeout")), std::string(timeout) == "30");
    }
    EXPECT_EQ(log_count("Setting request timeout to 30"), 1);
}

TEST_F(place_call_fixture, a_loopback_entry_starts_the_loopback_leg)
{
    entry(10, "*", "41");
    tbl_users.set(alice, col::users::ani, str("+12125550140"), save::later);
    ASSERT_EQ(dial("41"), 0);
    ASSERT_GT(placed, 0);
    EXPECT_EQ(cell(tbl_legs, placed, col::legs::trunk), "lo");
    EXPECT_EQ(cell(tbl_legs, placed, col::legs::number), "41");
    EXPECT_EQ(cell(tbl_legs, placed, col::legs::inbound), "false");
    EXPECT_NE(cell(tbl_legs, placed, col::legs::from).find("+12125550140"), std::string::npos);
    const std::vector<str> s = starts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(el(s[0], e_proxy), "sip:loopback");
    EXPECT_EQ(el(s[0], e_trunk), "lo");
    EXPECT_EQ(el(s[0], e_target).front(), '<');
}

TEST_F(place_call_fixture, internal_destinations_ring_an_extension_or_go_to_ordinary_dialling)
{
    entry(10, "+", "41", "");
    entry(20, "9", "50");  // trunk 9 is gone: the number stays in the domain

    // An extension without registrations.
    EXPECT_EQ(dial("41"), 4);
    EXPECT_EQ(placed, 0);
    EXPECT_EQ(log_count("Could not start call to extension 41 because there is no registration or the extension is "
                        "busy"),
              1);

    // With one, it rings; the call gets the (empty) internal melody.
    registration(bob);
    ASSERT_EQ(dial("41"), 0);
    EXPECT_GT(placed, 0);
    EXPECT_EQ(cell(tbl_legs, placed, col::legs::ext), row_text(bob));

    // A hunt group is handed to ordinary dialling.
    EXPECT_EQ(dial("50"), 5);
}

TEST_F(place_call_fixture, an_entry_that_asks_for_a_pin_or_a_code_routes_only_a_call_that_gave_it)
{
    entry(10, row_text(carrier), "2125550100", "*", "p");
    entry(20, row_text(backup), "2125550100", "*", "c");

    EXPECT_EQ(dial("2125550100"), 6);
    EXPECT_EQ(placed, 0);
    EXPECT_EQ(text(result.cmc), "p");
    set_call_verified(call, str("p"));
    ASSERT_EQ(dial("2125550100"), 0);
    EXPECT_EQ(cell(tbl_legs, placed, col::legs::trunk), row_text(carrier));

    // The retry behind entry 10 meets the "c" entry.
    EXPECT_EQ(dial("2125550100", 10), 6);
    tbl_cobjs.set(call, col::cobjs::cmc, str("4711"), save::later);
    ASSERT_EQ(dial("2125550100", 10), 0);
    EXPECT_EQ(cell(tbl_legs, placed, col::legs::trunk), row_text(backup));
    starts();
}

TEST_F(place_call_fixture, a_failover_after_a_busy_co_line_checks_the_next_entrys_code_too)
{
    entry(10, row_text(carrier), "*");
    entry(20, row_text(carrier), "*", "1*", "p");
    const int line = co_line(carrier, "");
    tbl_colines.set(line, col::colines::type, str("i"), save::later);
    tbl_cobjs.set(call, col::cobjs::tp, str(line, 0), save::later);
    tbl_trunks.set(carrier, col::trunks::failover, str("always"), save::later);
    EXPECT_EQ(dial("2125550100"), 6);
    EXPECT_EQ(text(result.cmc), "p");
    set_call_verified(call, str("p"));
    EXPECT_EQ(dial("2125550100"), 1);  // the entry passes, its trunk has no line either
    EXPECT_TRUE(starts().empty());
}

TEST_F(place_call_fixture, proven_codes_belong_to_the_call_not_to_its_row)
{
    EXPECT_FALSE(call_has_verified(call, str("p")));
    set_call_verified(call, str("p"));
    EXPECT_TRUE(call_has_verified(call, str("p")));
    EXPECT_FALSE(call_has_verified(call, str("c")));
    EXPECT_FALSE(call_has_verified(call, str("x")));
    tbl_cobjs.set(call, col::cobjs::cmc, str("77"), save::later);
    EXPECT_TRUE(call_has_verified(call, str("c")));

    // Another call in the same row starts without the marks.
    tbl_cobjs.set(call, col::cobjs::id, str("another-call@test"), save::later);
    tbl_cobjs.set(call, col::cobjs::cmc, str(), save::later);
    EXPECT_FALSE(call_has_verified(call, str("p")));
    set_call_verified(call, str("c"));
    EXPECT_TRUE(call_has_verified(call, str("c")));
    EXPECT_FALSE(call_has_verified(call, str("p")));

    // The marks are bounded; calls that are gone make room first.
    tbl_cobjs.delete_row(call);
    for (int i = 0; i < verified_calls_limit + 10; i++) {
        const int c = new_call("extcall");
        set_call_verified(c, str("p"));
        if (i % 2 == 0)
            tbl_cobjs.delete_row(c);
    }
    EXPECT_LE(verified_call_count(), verified_calls_limit);
    EXPECT_FALSE(call_has_verified(call, str("c")));
}

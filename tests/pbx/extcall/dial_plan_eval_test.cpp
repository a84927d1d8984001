// Dial-plan evaluation: which entry routes a number (preference order, the
// retry behind a failed entry), forbidden numbers, numbers that go to an
// extension, Try Loopback, unusable trunks and CO lines, and the dialled
// text kept inside the user part of the request URI.
//
// Regular-expression entries go through the pattern engine. Cases that need
// the simple-pattern matcher, the replacement rules, the CO-line choice or
// service-flag states skip themselves while those are placeholders.
#include <climits>

#include "../call_test_fixture.h"
#include "pbx/extcall/dial_patterns.h"
#include "pbx/extcall/dial_plan_eval.h"
#include "pbx/srvflag/service_flags.h"
#include "net/sip/uri.h"
#include "support/scratch_folder.h"

namespace {

struct dial_eval_outcome {
    int code = 0;
    std::string text;
    std::string cmc;
    int trunk = 0;
    std::string uri;
    int preference = 0;
    bool loopback = false;
    std::string line_name;
};

class dial_eval_fixture : public call_test {
protected:
    static constexpr int plan = 4;
    static constexpr int carrier = 2;  // "carrier", host sip.carrier.example
    static constexpr int backup = 3;   // "backup", host backup.example
    static constexpr int line = 6;     // CO line "L1" of trunk 3
    static constexpr int line_account = 30;

    static void SetUpTestSuite()
    {
        folder.enter("dial_eval");
        call_test::SetUpTestSuite();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;

    void SetUp() override
    {
        call_test::SetUp();
        clear_plan_tables();
        tbl_dial_plan.set(plan, col::dial_plan::name, str("Outbound"), save::later);
        tbl_dial_plan.set(plan, col::dial_plan::domain, str(domain, 0), save::later);
        trunk(carrier, "carrier", "sip.carrier.example", "");
        trunk(backup, "backup", "", "backup.example");
        tbl_users.set(alice, col::users::param1, str("P1"), save::later);
        tbl_users.set(alice, col::users::param2, str("P2"), save::later);
        tbl_users.set(alice, col::users::param3, str("P3"), save::later);
    }
    void TearDown() override
    {
        clear_plan_tables();
        call_test::TearDown();
    }
    static void clear_plan_tables()
    {
        for (table* t : {&tbl_dial_plan, &tbl_dial_plan_entry, &tbl_srvflags})
            t->clear();
    }
    static void trunk(int row, const char* name, const char* registrar, const char* proxy)
    {
        tbl_trunks.set(row, col::trunks::name, str(name), save::later);
        tbl_trunks.set(row, col::trunks::reg_registrar, str(registrar), save::later);
        tbl_trunks.set(row, col::trunks::outbound_proxy, str(proxy), save::later);
    }
    // An entry of the plan; row 0 takes the next free row.
    int entry(int preference, const char* trunk, const char* pattern, const char* replacement, int row = 0)
    {
        if (row == 0)
            row = tbl_dial_plan_entry.new_row(false);
        tbl_dial_plan_entry.set(row, col::dial_plan_entry::id, str(plan, 0), save::later);
        tbl_dial_plan_entry.set(row, col::dial_plan_entry::preference, str(preference, 0), save::later);
        tbl_dial_plan_entry.set(row, col::dial_plan_entry::trunk, str(trunk), save::later);
        tbl_dial_plan_entry.set(row, col::dial_plan_entry::pattern, str(pattern), save::later);
        tbl_dial_plan_entry.set(row, col::dial_plan_entry::replacement, str(replacement), save::later);
        return row;
    }
    static void set_entry(int row, const str& column, const char* value)
    {
        tbl_dial_plan_entry.set(row, column, str(value), save::later);
    }
    // A CO line of trunk 3 named "L1".
    void co_line(const char* leg)
    {
        tbl_colines.set(line, col::colines::trunk, str(backup, 0), save::later);
        tbl_colines.set(line, col::colines::leg, str(leg), save::later);
        account(line_account, "colines", "L1");
        tbl_users.set(line_account, col::users::id, str(line, 0), save::later);
    }
    dial_eval_outcome evaluate(const char* number, int start = INT_MIN, int restricted_line = 0, int caller = 0,
                               int dial_plan = plan)
    {
        int trunk_out = -1;
        str uri("untouched");
        int preference = -1;
        bool loopback = true;
        str line_name;
        const dial_plan_result r = dial_plan_evaluate(dial_plan, domain, caller, str(number), restricted_line,
                                                      trunk_out, uri, preference, start, loopback, line_name);
        dial_eval_outcome o;
        o.code = r.code;
        o.text = text(r.text);
        o.cmc = text(r.cmc);
        o.trunk = trunk_out;
        o.uri = text(uri);
        o.preference = preference;
        o.loopback = loopback;
        o.line_name = text(line_name);
        return o;
    }
};

// A regular-expression entry that sends whatever follows its prefix digit
// to the trunk's host.
constexpr const char* to_host = "sip:\\1@\\r;user=phone";

}  // namespace

TEST_F(dial_eval_fixture, entries_are_tried_by_preference_above_the_start_preference)
{
    // Rows 7 and 3 share preference 10: row 3 comes first.
    entry(10, "2", "^9([^@]*)@", "sip:row7-\\1@\\r", 7);
    entry(10, "3", "^9([^@]*)@", "sip:row3-\\1@\\r", 3);
    entry(20, "2", "^9([^@]*)@", "sip:pref20-\\1@\\r", 5);
    entry(-5, "3", "^9([^@]*)@", "sip:negative-\\1@\\r", 9);

    struct order_case {
        int start;
        const char* uri;  // "" for no match
        int trunk;
        int preference;
    };
    const order_case cases[] = {
        {INT_MIN, "sip:negative-555@backup.example", 3, -5},
        {-5, "sip:row3-555@backup.example", 3, 10},
        {9, "sip:row3-555@backup.example", 3, 10},
        // A retry continues behind the failed entry: the whole preference
        // is passed over.
        {10, "sip:pref20-555@sip.carrier.example", 2, 20},
        {20, "", 0, 20},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.start);
        const dial_eval_outcome o = evaluate("9555", c.start);
        EXPECT_EQ(o.code, *c.uri ? 0 : 1);
        EXPECT_EQ(o.uri, *c.uri ? c.uri : "untouched");
        EXPECT_EQ(o.trunk, c.trunk);
        EXPECT_EQ(o.preference, c.preference);
        EXPECT_FALSE(o.loopback);
    }
}

TEST_F(dial_eval_fixture, a_caller_retrying_after_each_failure_walks_every_trunk_entry_once)
{
    entry(10, "2", "^9([^@]*)@", to_host);
    entry(20, "3", "^9([^@]*)@", to_host);
    entry(15, "3", "^8", to_host);  // not for this number
    std::vector<std::string> uris;
    int start = INT_MIN;
    for (;;) {
        const dial_eval_outcome o = evaluate("95550100", start);
        if (o.code != 0)
            break;
        uris.push_back(o.uri);
        start = o.preference;
    }
    EXPECT_EQ(uris, (std::vector<std::string>{"sip:5550100@sip.carrier.example;user=phone",
                                              "sip:5550100@backup.example;user=phone"}));
    EXPECT_EQ(log_count("Dialplan \"Outbound\": Match 95550100@calls.example.com to "
                        "sip:5550100@sip.carrier.example;user=phone on trunk carrier"),
              1);
}

TEST_F(dial_eval_fixture, disabled_entries_and_unusable_trunk_columns_are_passed_over)
{
    const int off = entry(1, "2", "^9([^@]*)@", "sip:disabled@\\r");
    set_entry(off, col::dial_plan_entry::dis, "true");
    entry(2, "abc", "^9([^@]*)@", "sip:not-a-trunk@\\r");
    entry(3, "", "^9([^@]*)@", "sip:no-trunk@\\r");
    entry(4, "3x", "^9([^@]*)@", "sip:three@\\r");
    const dial_eval_outcome o = evaluate("95");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.uri, "sip:three@backup.example");
    EXPECT_EQ(o.trunk, 3);
    EXPECT_EQ(o.preference, 4);
    // The disabled entry is not even looked at.
    EXPECT_FALSE(log_has("Dialplan: Evaluating !^9([^@]*)@!sip:disabled@\\r!i", true));
    EXPECT_TRUE(log_has("Dialplan: Evaluating !^9([^@]*)@!sip:three@\\r!i against 95@calls.example.com"));

    // A plan with only the disabled entry has nothing to offer.
    set_entry(off, col::dial_plan_entry::id, "5");
    tbl_dial_plan.set(5, col::dial_plan::name, str("Off"), save::later);
    EXPECT_EQ(evaluate("95", INT_MIN, 0, 0, 5).code, 1);
}

TEST_F(dial_eval_fixture, a_missing_plan_gives_no_destination_with_one_log_line)
{
    dial_eval_outcome o = evaluate("95", 7, 0, alice, 99);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.trunk, 0);
    EXPECT_EQ(o.preference, 7);
    EXPECT_FALSE(o.loopback);
    EXPECT_EQ(o.uri, "untouched");
    EXPECT_EQ(log_count("No dial plan for user 40 available"), 1);
    o = evaluate("95", 7, 0, 0, 99);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(log_count("No dial plan available"), 1);
}

TEST_F(dial_eval_fixture, an_empty_pattern_never_matches)
{
    entry(1, "2", "", "");
    entry(2, "2", "  \t", "");
    const dial_eval_outcome o = evaluate("95");
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.uri, "untouched");
}

TEST_F(dial_eval_fixture, a_forbidden_match_ends_the_evaluation_with_the_stored_replacement)
{
    entry(5, "-", "^1900", "Premium numbers are blocked");
    entry(6, "-", "^1976", "");
    entry(10, "2", "^([^@]*)@", to_host);
    struct forbid_case {
        const char* number;
        int code;
        const char* text;
    };
    const forbid_case cases[] = {
        {"19005550100", 6, "Premium numbers are blocked"},
        {"19765550100", 6, ""},
        {"2125550100", 0, ""},
    };
    for (const forbid_case& c : cases) {
        SCOPED_TRACE(c.number);
        const dial_eval_outcome o = evaluate(c.number);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.text, c.text);
        EXPECT_EQ(o.trunk, c.code == 6 ? 0 : 2);
        if (c.code == 6) {
            EXPECT_EQ(o.uri, "untouched");
            EXPECT_EQ(o.preference, INT_MIN);
            EXPECT_EQ(log_count(std::string("Dialplan Outbound: ") + c.number + "@calls.example.com is not allowed"),
                      1);
        }
    }
}

TEST_F(dial_eval_fixture, a_number_for_an_extension_ends_only_when_it_names_an_extension)
{
    entry(1, "+", "^8([^@]*)@", "\\1");
    entry(2, "2", "^([^@]*)@", to_host);
    struct extension_case {
        const char* number;
        int code;
        const char* uri;
    };
    const extension_case cases[] = {
        {"841", 5, "41"},                                       // bob
        {"850", 0, "sip:850@sip.carrier.example;user=phone"},   // a hunt group
        {"899", 0, "sip:899@sip.carrier.example;user=phone"},   // nobody
    };
    for (const extension_case& c : cases) {
        SCOPED_TRACE(c.number);
        const dial_eval_outcome o = evaluate(c.number);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.uri, c.uri);
    }
    EXPECT_EQ(log_count("Dialplan \"Outbound\": 41 goes to extension"), 1);
    EXPECT_EQ(log_count("Dialplan \"Outbound\": 50 is not an extension in domain calls.example.com"), 1);
    EXPECT_EQ(log_count("Dialplan \"Outbound\": 99 is not an extension in domain calls.example.com"), 1);
}

TEST_F(dial_eval_fixture, disabled_and_unregistered_trunks_pass_the_number_on)
{
    entry(10, "2", "^9([^@]*)@", to_host);
    struct trunk_case {
        const char* dis;
        const char* type;
        const char* status;
        bool used;
        const char* log_line;
    };
    const trunk_case cases[] = {
        {"", "", "", true, nullptr},
        {"true", "", "", false, "The trunk carrier is disabled. Skipping it..."},
        {"false", "", "", true, nullptr},
        {"", "register", "200", true, nullptr},
        {"", "register", "403", false, "The registration type trunk carrier is not registered. Skipping it..."},
        {"", "register", "", false, "The registration type trunk carrier is not registered. Skipping it..."},
        {"", "gateway", "", true, nullptr},
    };
    for (const trunk_case& c : cases) {
        SCOPED_TRACE(std::string(c.dis) + "/" + c.type + "/" + c.status);
        start_log_capture();  // identical lines in a row would be folded
        tbl_trunks.set(carrier, col::trunks::dis, str(c.dis), save::later);
        tbl_trunks.set(carrier, col::trunks::type, str(c.type), save::later);
        tbl_trunks.set(carrier, col::trunks::status, str(c.status), save::later);
        const dial_eval_outcome o = evaluate("9555");
        EXPECT_EQ(o.code, c.used ? 0 : 1);
        EXPECT_EQ(o.trunk, 2);
        if (c.log_line) {
            EXPECT_EQ(log_count(c.log_line), 1);
        }
    }

    // With a later entry on another trunk, that one carries the call.
    tbl_trunks.set(carrier, col::trunks::dis, str("true"), save::later);
    entry(20, "3", "^9([^@]*)@", to_host);
    const dial_eval_outcome o = evaluate("9555");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.uri, "sip:555@backup.example;user=phone");
    EXPECT_EQ(o.preference, 20);
}

TEST_F(dial_eval_fixture, a_call_restricted_to_a_co_line_uses_only_that_lines_trunk_while_it_is_free)
{
    co_line("");
    entry(10, "2", "^9([^@]*)@", to_host);
    entry(20, "3", "^9([^@]*)@", "sip:\\1@\\r;line=\\c");
    entry(30, "-", "^9", "blocked");

    dial_eval_outcome o = evaluate("9555", INT_MIN, line);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.uri, "sip:555@backup.example;line=L1");
    EXPECT_EQ(o.line_name, "L1");
    EXPECT_EQ(o.trunk, 3);
    EXPECT_EQ(log_count("Skipping pattern match because call is restricted to CO-line L1"), 1);

    // The line carries a call: neither trunk entry can be used, and a
    // forbidding entry is not affected.
    co_line("17");
    o = evaluate("9555", INT_MIN, line);
    EXPECT_EQ(o.code, 6);
    EXPECT_EQ(o.text, "blocked");

    // Without a restriction the first entry takes it.
    o = evaluate("9555");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.trunk, 2);
}

TEST_F(dial_eval_fixture, the_lines_of_a_trunk_that_are_all_busy_make_its_entry_pass)
{
    co_line("17");
    entry(10, "3", "^9([^@]*)@", to_host);
    entry(20, "2", "^9([^@]*)@", to_host);
    int given = -1;
    ASSERT_FALSE(allocate_co_line(backup, str("i"), given, 0, str(), name_addr(), name_addr()))
        << "the trunk's only CO line is busy";
    const dial_eval_outcome o = evaluate("9555");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.trunk, 2);
    EXPECT_EQ(log_count("Skipping pattern match because CO-line is not available for trunk backup"), 1);
}

TEST_F(dial_eval_fixture, try_loopback_sends_a_local_number_back_into_the_exchange)
{
    entry(10, "*", "^7([^@]*)@", "sip:\\1@\\r");
    entry(20, "2", "^([^@]*)@", to_host);
    dial_eval_outcome o = evaluate("741");
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.loopback);
    EXPECT_EQ(o.uri, "sip:41@calls.example.com;user=phone");
    EXPECT_EQ(o.preference, 10);
    EXPECT_EQ(log_count("Dialplan \"Outbound\": Match 741@calls.example.com to sip:41@calls.example.com;user=phone "
                        "on Try Loopback trunk"),
              1);

    // Not a local number, or a disabled account: the next entry.
    tbl_users.set(bob, col::users::disabled, str("true"), save::later);
    for (const char* number : {"799", "741"}) {
        SCOPED_TRACE(number);
        o = evaluate(number);
        EXPECT_EQ(o.code, 0);
        EXPECT_FALSE(o.loopback);
        EXPECT_EQ(o.trunk, 2);
        EXPECT_EQ(log_count(std::string("Dialplan \"Outbound\": ") + number +
                            "@calls.example.com not found in the local system for the Try Loopback"),
                  1);
    }
}

TEST_F(dial_eval_fixture, replacements_see_the_calls_variables)
{
    entry(10, "2", "^9([^@]*)@", "sip:\\1-\\x\\y\\z-\\d@\\r");
    dial_eval_outcome o = evaluate("95", INT_MIN, 0, alice);
    EXPECT_EQ(o.uri, "sip:5-P1P2P3-calls.example.com@sip.carrier.example");
    // Without a caller the account's values are empty; the outbound proxy
    // stands in for a missing registrar.
    entry(5, "3", "^8([^@]*)@", "sip:\\1-\\x-\\d@\\r");
    o = evaluate("85");
    EXPECT_EQ(o.uri, "sip:5--calls.example.com@backup.example");

    dial_variables v;
    fill_dial_variables(v, domain, carrier, alice);
    EXPECT_EQ(v, (dial_variables{{'r', str("sip.carrier.example")},
                                 {'c', str()},
                                 {'d', str("calls.example.com")},
                                 {'x', str("P1")},
                                 {'y', str("P2")},
                                 {'z', str("P3")}}));
    fill_dial_variables(v, domain, 0, 0);
    EXPECT_EQ(v, (dial_variables{{'r', str()}, {'c', str()}, {'d', str("calls.example.com")},
                                 {'x', str()}, {'y', str()}, {'z', str()}}));
}

TEST_F(dial_eval_fixture, the_matching_entrys_client_matter_code_mode_comes_back)
{
    const int first = entry(10, "2", "^9([^@]*)@", to_host);
    const int second = entry(20, "3", "^9([^@]*)@", to_host);
    set_entry(first, col::dial_plan_entry::cmc, "c");
    set_entry(second, col::dial_plan_entry::cmc, "p");
    EXPECT_EQ(evaluate("95").cmc, "c");
    EXPECT_EQ(evaluate("95", 10).cmc, "p");
    EXPECT_EQ(evaluate("95", 20).cmc, "");
}

TEST_F(dial_eval_fixture, a_dialled_number_cannot_leave_the_user_part_of_the_request_uri)
{
    entry(10, "2", "^9([^@]*)@", to_host);
    struct escape_case {
        const char* number;
        const char* uri;
        const char* user;  // as the URI gives it back
    };
    const escape_case cases[] = {
        {"9@evil.example;x", "sip:%40evil.example%3Bx@sip.carrier.example;user=phone", "@evil.example;x"},
        {"9555?Route=x", "sip:555%3FRoute%3Dx@sip.carrier.example;user=phone", "555?Route=x"},
        {"9555:pw", "sip:555%3Apw@sip.carrier.example;user=phone", "555:pw"},
        {"9%40x", "sip:%2540x@sip.carrier.example;user=phone", "%40x"},
        {"9*31#+1a", "sip:*31%23+1a@sip.carrier.example;user=phone", "*31#+1a"},
    };
    for (const escape_case& c : cases) {
        SCOPED_TRACE(c.number);
        const dial_eval_outcome o = evaluate(c.number);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.uri, c.uri);
        const sip_uri uri{str(c.uri)};
        EXPECT_EQ(text(uri.get_host()), "sip.carrier.example");
        EXPECT_EQ(text(uri.get_user()), c.user);
        EXPECT_EQ(uri.param_count(), 1);
    }
}

TEST_F(dial_eval_fixture, an_entry_whose_service_flag_is_on_is_skipped)
{
    account(40, "srvflags", "70");
    const int flagged = entry(10, "2", "^9([^@]*)@", to_host);
    set_entry(flagged, col::dial_plan_entry::sf, "70");
    entry(20, "3", "^9([^@]*)@", to_host);
    // A flag that is off, and a name that is no account, leave the entry in.
    EXPECT_EQ(evaluate("95").trunk, 2);
    set_entry(flagged, col::dial_plan_entry::sf, "71");
    EXPECT_EQ(evaluate("95").trunk, 2);

    set_entry(flagged, col::dial_plan_entry::sf, "70");
    tbl_srvflags.set(40, col::srvflags::state, str("true"), save::later);
    ASSERT_EQ(service_flag_state(40), "true");
    const dial_eval_outcome o = evaluate("95");
    EXPECT_EQ(o.trunk, 3);
    EXPECT_EQ(log_count("Skip rule 10 because of service flag 70"), 1);
}

TEST_F(dial_eval_fixture, the_co_line_of_a_trunk_is_free_only_without_a_leg)
{
    co_line("");
    EXPECT_TRUE(is_coline_free_on_trunk(backup, line));
    EXPECT_FALSE(is_coline_free_on_trunk(carrier, line));
    EXPECT_FALSE(is_coline_free_on_trunk(backup, line + 1));
    EXPECT_FALSE(is_coline_free_on_trunk(0, line + 1));
    co_line("9");
    EXPECT_FALSE(is_coline_free_on_trunk(backup, line));
}

// ---- The simple-pattern matcher and the replacement rules.

TEST_F(dial_eval_fixture, simple_patterns_route_to_trunks_extensions_and_the_loopback)
{
    entry(1, "-", "1900*", "no premium");
    entry(2, "+", "8xx", "");
    entry(3, "*", "7*", "*");
    entry(4, "2", "9x", "");
    entry(5, "3", "9*", "*");
    entry(6, "2", "0*", "00*");
    struct simple_case {
        const char* number;
        int code;
        const char* uri;
        int trunk;
    };
    const simple_case cases[] = {
        {"19005550100", 6, "untouched", 0},
        {"841", 5, "841", 0},
        {"741", 0, "sip:41@calls.example.com;user=phone", 0},
        {"95", 0, "sip:95@sip.carrier.example;user=phone", 2},
        {"955", 0, "sip:55@backup.example;user=phone", 3},
        {"9#5", 0, "sip:%235@backup.example;user=phone", 3},
        {"9", 1, "untouched", 0},
        {"0123", 0, "sip:00123@sip.carrier.example;user=phone", 2},
    };
    account(23, "extensions", "841");
    for (const simple_case& c : cases) {
        SCOPED_TRACE(c.number);
        const dial_eval_outcome o = evaluate(c.number);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.uri, c.uri);
        if (c.code == 0 || c.code == 6) {
            EXPECT_EQ(o.trunk, c.trunk);
        }
    }
    EXPECT_TRUE(log_has("Dialplan: Evaluating 9x against 95@calls.example.com"));
}

TEST_F(dial_eval_fixture, a_simple_match_keeps_the_dialled_text_in_the_user_part)
{
    entry(10, "2", "9*", "*");
    const dial_eval_outcome o = evaluate("9@evil.example;x");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.uri, "sip:%40evil.example%3Bx@sip.carrier.example;user=phone");
    EXPECT_EQ(text(sip_uri(str(o.uri.c_str())).get_host()), "sip.carrier.example");
}

TEST_F(dial_eval_fixture, an_empty_replacement_counts_as_a_star)
{
    entry(10, "2", "9*", "");
    entry(20, "3", "^8([^@]*)@", "");
    EXPECT_EQ(evaluate("95550100").uri, "sip:5550100@sip.carrier.example;user=phone");
    EXPECT_EQ(evaluate("85550100").uri, "sip:5550100@backup.example;user=phone");
}

// Leg and call helpers: trunk credentials, joining two ports, the call's
// language, account variables, capture values, the To-header user agents,
// the mobile app, and the users of a dial plan.
#include <chrono>
#include <ctime>

#include "pbx/call_test_fixture.h"
#include "core/time_text.h"
#include "pbx/account/account_types.h"
#include "pbx/call/call_language.h"
#include "pbx/leg/leg_helpers.h"
#include "support/log_records.h"
#include "pbx/leg/ring_accounts.h"
#include "net/sip/name_addr.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

class leg_helpers : public call_test {
protected:
    void TearDown() override
    {
        ctrl_write_registry(setting::toheader_ua, saved_toheader, false);
        ctrl_write_registry(setting::language_audio, saved_language, false);
        call_test::TearDown();
    }
    void SetUp() override
    {
        call_test::SetUp();
        saved_toheader = ctrl_read_registry(setting::toheader_ua);
        saved_language = ctrl_read_registry(setting::language_audio);
    }
    str saved_toheader, saved_language;
};

}  // namespace

TEST_F(leg_helpers, trunk_credentials_take_the_registration_user_else_the_account)
{
    const int trunk = tbl_trunks.new_row(false);
    tbl_trunks.set(trunk, col::trunks::reg_account, str("acct"), save::later);
    tbl_trunks.set(trunk, col::trunks::reg_pass, str("pw"), save::later);
    dialog_credentials list;
    get_trunk_credentials(trunk, list);
    tbl_trunks.set(trunk, col::trunks::reg_user, str("user"), save::later);
    get_trunk_credentials(trunk, list);
    get_trunk_credentials(trunk + 5, list);  // no such trunk
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(text(list[0].first), "acct");
    EXPECT_EQ(text(list[1].first), "user");
    EXPECT_EQ(text(list[1].second), "pw");

    take_posted_commands();
    send_trunk_credentials(str("d@pbx"), str("0"));
    send_trunk_credentials(str("d@pbx"), str());
    EXPECT_TRUE(take_posted_commands().empty());
    send_trunk_credentials(str("d@pbx"), str(trunk, 0));
    const std::vector<recorded_message> posted = take_posted_commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].tag, cmd_set_dialog_credentials);
}

TEST_F(leg_helpers, joining_two_ports_answers_both_legs_first_b_then_a)
{
    const int call = new_call("attendant");
    const int a = new_leg(call, true, "11", alice);
    const int b = new_leg(call, false, "12", bob);
    take_posted_commands();
    connect_call_ports(str("11"), str("12"), true);
    EXPECT_EQ(cell(tbl_legs, a, col::legs::state), "connected");
    EXPECT_EQ(cell(tbl_legs, b, col::legs::state), "connected");
    std::vector<int> tags;
    for (const recorded_message& m : take_posted_commands())
        tags.push_back(m.tag);
    EXPECT_EQ(tags, (std::vector<int>{cmd_set_mohfile, cmd_set_mohfile, cmd_dialog_state_set, cmd_dialog_state_set,
                                      cmd_connect_calls}));
    connect_call_ports(str("11"), str("12"), false);
    tags.clear();
    for (const recorded_message& m : take_posted_commands())
        tags.push_back(m.tag);
    EXPECT_EQ(tags, (std::vector<int>{cmd_set_mohfile, cmd_set_mohfile, cmd_connect_calls}));
}

TEST_F(leg_helpers, the_call_language_falls_back_to_the_domain_then_the_system)
{
    const int call = new_call("attendant");
    ctrl_write_registry(setting::language_audio, str("de"), false);
    EXPECT_EQ(text(get_call_language(call)), "de");
    tbl_domains.set(domain, col::domains::lang_audio, str("fr"), save::later);
    EXPECT_EQ(text(get_call_language(call)), "fr");
    tbl_cobjs.set(call, col::cobjs::lang, str("es"), save::later);
    EXPECT_EQ(text(get_call_language(call)), "es");
    EXPECT_EQ(text(get_call_language(0)), "de");  // call 0 skips the domain
    ctrl_write_registry(setting::language_audio, str(), false);
    EXPECT_EQ(text(get_call_language(0)), "en");
}

TEST_F(leg_helpers, account_variables_expand_or_empty_the_whole_text)
{
    tbl_users.set(alice, col::users::param1, str("p1"), save::later);
    tbl_users.set(alice, col::users::ani, str("gw1:+4989111 +4930222"), save::later);
    struct expand_case {
        const char* templ;
        int account;
        const char* party;
        const char* expected;
    };
    const expand_case cases[] = {
        {"user=$u;p=$1", alice, "", "user=40;p=p1"},
        {"$U-$$-$x!", alice, "", "40-$-!"},
        {"n=$a", alice, "", "n=+4930222"},
        {"n=$2", alice, "", ""},       // an empty value empties everything
        {"n=$u", 0, "", ""},           // so does account 0
        {"x$fy", alice, "\"P\" <sip:777@host>", "777"},
        {"x$F", alice, "", ""},
        {"plain", 0, "", "plain"},
        {"end$", alice, "", "end"},
    };
    for (const expand_case& c : cases)
        EXPECT_EQ(text(expand_account_variables(str(c.templ), c.account, str(c.party))), c.expected) << c.templ;
}

TEST_F(leg_helpers, a_capture_given_in_seconds_expires_and_is_then_cleared_from_the_trunk)
{
    const str value = make_pcap_value(str(" 60 "));
    const std::string t = text(value);
    ASSERT_NE(t.find(' '), std::string::npos);
    EXPECT_EQ(t.substr(t.find(' ')), "  60 ");
    const uint64_t until = parse_seconds_ms(value.word(0, str(" "))).value;
    EXPECT_NEAR(double(until), double(time_ms::now().value + 60000), 5000.0);
    EXPECT_TRUE(is_pcap_value_active(value));
    EXPECT_EQ(text(make_pcap_value(str("true"))), "true");
    EXPECT_EQ(text(make_pcap_value(str("-5"))).find(' ') != std::string::npos, true);
    EXPECT_FALSE(is_pcap_value_active(make_pcap_value(str("-5"))));

    const int trunk = tbl_trunks.new_row(false);
    tbl_trunks.set(trunk, col::trunks::pcap, value, save::later);
    EXPECT_TRUE(is_trunk_pcap_on(trunk));
    tbl_trunks.set(trunk, col::trunks::pcap, make_pcap_value(str("-1")), save::later);
    EXPECT_FALSE(is_trunk_pcap_on(trunk));
    EXPECT_EQ(cell(tbl_trunks, trunk, col::trunks::pcap), "");
}

TEST_F(leg_helpers, to_header_user_agents_match_exactly_or_by_prefix_and_are_cached)
{
    ctrl_write_registry(setting::toheader_ua, str("\"Grandstream HT*\" Exact/1 Esc\\ aped*"), false);
    EXPECT_TRUE(is_toheader_ua(domain, str("Grandstream HT802 1.0")));
    EXPECT_TRUE(is_toheader_ua(domain, str("Grandstream HT802 1.0")));
    EXPECT_EQ(log_count("Changing To-header for Grandstream HT802 1.0"), 1);
    EXPECT_TRUE(is_toheader_ua(domain, str("Exact/1")));
    EXPECT_FALSE(is_toheader_ua(domain, str("Exact/12")));
    EXPECT_TRUE(is_toheader_ua(domain, str("Esc apedPhone")));
    EXPECT_FALSE(is_toheader_ua(domain, str("Grandstream GXP")));
    // A new setting empties the caches.
    ctrl_write_registry(setting::toheader_ua, str("Other*"), false);
    EXPECT_FALSE(is_toheader_ua(domain, str("Grandstream HT802 1.0")));
    EXPECT_TRUE(is_toheader_ua(domain, str("Other")));
    // Many different user agents (a peer chooses the text) never answer
    // differently once the caches had to be emptied.
    for (int i = 0; i < 3 * toheader_ua_cache_limit; i++) {
        ASSERT_FALSE(is_toheader_ua(domain, format("agent-%d", format_arg_int(i))));
        ASSERT_TRUE(is_toheader_ua(domain, format("Other-%d", format_arg_int(i))));
    }
}

TEST_F(leg_helpers, the_mobile_app_is_recognised_on_ios_and_android_only)
{
    EXPECT_TRUE(is_app_user_agent(str("TarvuPhone/2.1 iOS/17.2")));
    EXPECT_TRUE(is_app_user_agent(str("TarvuPhone/2.1 Android/14 x")));
    EXPECT_FALSE(is_app_user_agent(str("TarvuPhone/2.1 Windows/11")));
    EXPECT_FALSE(is_app_user_agent(str("TarvuPhone/2.1")));
    EXPECT_FALSE(is_app_user_agent(str("OtherPhone/2.1 iOS/17.2")));
}

TEST_F(leg_helpers, a_dial_plan_names_its_first_user)
{
    EXPECT_EQ(text(list_dial_plan_users(7)), "");
    const int trunk = tbl_trunks.new_row(false);
    tbl_trunks.set(trunk, col::trunks::name, str("gw"), save::later);
    tbl_trunks.set(trunk, col::trunks::dialplan, str("7"), save::later);
    EXPECT_EQ(text(list_dial_plan_users(7)), "trunk gw");
    tbl_extensions.set(bob, col::extensions::dial_plan, str("7"), save::later);
    EXPECT_EQ(text(list_dial_plan_users(7)), "user 41@calls.example.com");
    tbl_domains.set(domain, col::domains::roomdp1, str("7"), save::later);
    EXPECT_EQ(text(list_dial_plan_users(7)), "rooms calls.example.com");
    tbl_domains.set(domain, col::domains::default_dialplan, str("7"), save::later);
    EXPECT_EQ(text(list_dial_plan_users(7)), "domain calls.example.com");
}

TEST_F(leg_helpers, ringing_accounts_forwards_no_preferred_identity)
{
    const int call = new_call("attendant");
    const int leg = new_leg(call, true, "1", alice);
    ring_accounts_seen = ring_accounts_record();
    ring_accounts_seen.last_preferred_identity = str("x");
    const resultset legs = ring_accounts(contact_lists(), call, leg, name_addr(str("<sip:40@x>")),
                                         name_addr(str("<sip:41@x>")), bob, false, false);
    EXPECT_TRUE(legs.is_empty());
    EXPECT_EQ(ring_accounts_seen.calls, 1);
    EXPECT_TRUE(ring_accounts_seen.last_preferred_identity.is_empty());
    EXPECT_EQ(ring_accounts_seen.last_account, bob);
}

TEST_F(leg_helpers, an_empty_time_text_becomes_the_local_time_now)
{
    str kept("2020 01 02 03:04:05 5");
    default_local_time(kept, str("GMT"));
    EXPECT_EQ(to_std(kept), "2020 01 02 03:04:05 5");

    // The fine clock, as the code reads it: time() reads a coarse one that
    // can still name the last second for a tick after the fine clock moved.
    const auto seconds_now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    const std::time_t before = seconds_now();
    str filled;
    default_local_time(filled, str("GMT"));
    const std::time_t after = seconds_now();
    // "year month day hh:mm:ss weekday", in GMT: it names one of the
    // seconds the call took (several on a loaded machine).
    auto text_of = [](std::time_t t) {
        std::tm g{};
        gmtime_r(&t, &g);
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%d %02d %02d %02d:%02d:%02d %d", g.tm_year + 1900, g.tm_mon + 1, g.tm_mday,
                      g.tm_hour, g.tm_min, g.tm_sec, g.tm_wday + 1);
        return std::string(buffer);
    };
    const std::string got = to_std(filled);
    bool named = false;
    for (std::time_t t = before; t <= after; t++)
        named |= got == text_of(t);
    EXPECT_TRUE(named) << got;
}

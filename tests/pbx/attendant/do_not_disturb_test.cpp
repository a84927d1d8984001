// Do-not-disturb: which changes write and notify what, the expiry timers
// (armed, replaced, cancelled, restored after a restart) and who is kept
// away.
#include "pbx/attendant/do_not_disturb.h"

#include "../call_test_fixture.h"
#include "core/time_text.h"
#include "pbx/acd/acd_call.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/notify/hotel_pms_notices.h"
#include "pbx/registrar/registration_seams.h"
#include "pbx/starcode/star_code_lamps.h"
#include "pbx/outside/action_urls.h"
#include "pbx/outside/pms_links.h"
#include "support/csta_watch.h"

namespace {

// A CSTA application watching bob: what the do-not-disturb code tells the
// CSTA monitors.
std::unique_ptr<csta_watch> bob_watch;

class do_not_disturb : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        bob_watch = std::make_unique<csta_watch>(bob, "bob");
        clear_seams();
        // The domain's PMS link, not connected: its records wait in its queue.
        pms_links[domain].domain = domain;
        pms_links[domain].type = str("gcpabx");
        tbl_domains.set(domain, col::domains::code_dndt, str("*78"), save::later);
        tbl_domains.set(domain, col::domains::acturl_dnd, str("http://127.0.0.1/domain"), save::later);
        tbl_users.set(bob, col::users::acturl_dnd, str("http://127.0.0.1/bob"), save::later);
        tbl_extensions.set(bob, col::extensions::tz, str("GMT"), save::later);
        // A queue whose agents are every extension: bob's login records.
        tbl_acds.clear();
        acd_containers().user_logged_into.clear();
        account(queue, "acds", "70");
        tbl_acds.set(queue, col::acds::all_agents, str("*"), save::later);
    }
    void TearDown() override
    {
        clear_dnd_timers();
        clear_seams();
        pms_links.clear();
        tbl_acds.clear();
        acd_containers().user_logged_into.clear();
        bob_watch.reset();
        call_test::TearDown();
    }
    static void clear_seams()
    {
        star_code_state_calls = star_code_lamp_record();
        tbl_login.clear();
        for (auto& [id, link] : pms_links)
            link.queue.clear();
        dialog_state_calls = dialog_state_record();
        action_url_calls = action_url_record();
        if (bob_watch)
            bob_watch->take();
    }
    static constexpr int queue = 60;
    std::string ext(const str& column) { return cell(tbl_extensions, bob, column); }
    // Bob's agent login records: reason and whether he became active.
    struct login_entry {
        std::string reason;
        bool active = false;
    };
    static std::vector<login_entry> logins()
    {
        std::vector<login_entry> out;
        for (const int row : tbl_login.find_all(str("e"), str(bob, 0)))
            out.push_back({text(tbl_login.get(row, str("r"))), tbl_login.get(row, str("a")) == "true"});
        return out;
    }
    // Notices of a changed state or reason, and of a changed state only.
    struct notices {
        size_t lamps, agents, urls, pms;
        int64_t feature_events, csta;
    };
    static notices sent()
    {
        return {star_code_state_calls.changes.size(), logins().size(), action_url_calls.all.size(),
                pms_records(), int64_t(dialog_state_calls.dnd_states.size()), int64_t(bob_watch->waiting())};
    }
    // The records waiting on the PMS links.
    static size_t pms_records()
    {
        size_t n = 0;
        for (const auto& [id, link] : pms_links)
            n += link.queue.size();
        return n;
    }
    // Seconds from now until the stored expiry.
    int64_t expiry_in() { return int64_t(parse_seconds_ms(tbl_extensions.get(bob, col::extensions::dnd_expiry)).seconds()) - int64_t(time_ms::now().seconds()); }
};

TEST_F(do_not_disturb, switching_on_tells_everyone_in_order)
{
    set_dnd(bob, str("true"), str("meeting"), str());
    EXPECT_EQ(ext(col::extensions::dnd), "true");
    EXPECT_EQ(ext(col::extensions::dnd_reason), "meeting");
    EXPECT_EQ(ext(col::extensions::dnd_expiry), "");
    ASSERT_EQ(star_code_state_calls.changes.size(), 1u);
    EXPECT_EQ(star_code_state_calls.changes[0].account, bob);
    EXPECT_EQ(text(star_code_state_calls.changes[0].code), "*78");
    EXPECT_TRUE(star_code_state_calls.changes[0].on);
    // The web clients hear the new state twice: from the lamp of the code
    // and at the end of the feature event.
    EXPECT_EQ(dialog_state_calls.dnd_states.size(), 2u);
    ASSERT_EQ(logins().size(), 1u);
    EXPECT_EQ(logins()[0].reason, "dnd");
    EXPECT_FALSE(logins()[0].active);
    const std::vector<std::string> events = bob_watch->take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("<DoNotDisturbEvent xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/"
                             "ed4\">\r\n  <monitorCrossRefID>"),
              std::string::npos)
        << events[0];
    EXPECT_NE(events[0].find("</monitorCrossRefID>\r\n  <device>bob</device>\r\n  <doNotDisturbOn>true</doNotDisturbOn>"
                             "\r\n</DoNotDisturbEvent>"),
              std::string::npos)
        << events[0];
    ASSERT_EQ(action_url_calls.all.size(), 2u);
    EXPECT_EQ(text(action_url_calls.all[0].url), "http://127.0.0.1/bob");
    EXPECT_EQ(text(action_url_calls.all[1].url), "http://127.0.0.1/domain");
    EXPECT_EQ(text(action_url_calls.all[0].variables[str("state")]), "true");
    EXPECT_EQ(text(action_url_calls.all[0].variables[str("domain")]), "calls.example.com");
    EXPECT_EQ(text(action_url_calls.all[0].variables[str("extension")]), "41");
    ASSERT_EQ(pms_links[domain].queue.size(), 1u);
    EXPECT_EQ(text(pms_links[domain].queue[0]), "\x02RE|RN41|DNY|\x03");
    EXPECT_EQ(log_count("PMS: DND 1 message sent from domain calls.example.com"), 1);
    EXPECT_FALSE(is_dnd_timer_armed(bob));

    clear_seams();
    set_dnd_on_off(bob, str("false"));
    EXPECT_EQ(ext(col::extensions::dnd), "false");
    EXPECT_EQ(ext(col::extensions::dnd_reason), "");
    ASSERT_EQ(logins().size(), 1u);
    EXPECT_TRUE(logins()[0].active);
    EXPECT_FALSE(star_code_state_calls.changes.at(0).on);
    EXPECT_EQ(text(pms_links[domain].queue.at(0)), "\x02RE|RN41|DNN|\x03");
    EXPECT_EQ(text(action_url_calls.all.at(0).variables[str("state")]), "false");
}

TEST_F(do_not_disturb, what_a_repeated_or_partial_change_sends)
{
    set_dnd(bob, str("true"), str("meeting"), str());
    clear_seams();
    // The same state and reason without an expiry: nothing at all.
    set_dnd(bob, str("true"), str("meeting"), str());
    notices n = sent();
    EXPECT_EQ(n.lamps + n.agents + n.urls + n.pms, 0u);
    EXPECT_EQ(n.feature_events + n.csta, 0);
    // Only the reason: the phones and watchers, not the URLs, PMS or report.
    set_dnd(bob, str("true"), str("lunch"), str());
    n = sent();
    EXPECT_EQ(n.lamps, 1u);
    EXPECT_EQ(n.agents, 1u);
    EXPECT_EQ(n.feature_events, 1);
    EXPECT_EQ(n.csta, 1);
    EXPECT_EQ(n.urls, 0u);
    EXPECT_EQ(n.pms, 0u);
    EXPECT_EQ(ext(col::extensions::dnd_reason), "lunch");
    // The same again with a duration: no notices, but the expiry is set.
    clear_seams();
    set_dnd(bob, str("true"), str("lunch"), str("600"));
    n = sent();
    EXPECT_EQ(n.lamps + n.agents + n.urls + n.pms, 0u);
    EXPECT_NEAR(double(expiry_in()), 600.0, 5.0);
    EXPECT_TRUE(is_dnd_timer_armed(bob));
    // Off when off: nothing.
    set_dnd_on_off(bob, str("false"));
    clear_seams();
    set_dnd_on_off(bob, str("false"));
    n = sent();
    EXPECT_EQ(n.lamps + n.agents + n.urls + n.pms, 0u);
}

TEST_F(do_not_disturb, durations_come_from_the_extension_then_the_domain)
{
    tbl_domains.set(domain, col::domains::dnd_duration, str("300"), save::later);
    set_dnd_on_off(bob, str("true"));
    EXPECT_NEAR(double(expiry_in()), 300.0, 5.0);
    EXPECT_TRUE(is_dnd_timer_armed(bob));
    set_dnd_on_off(bob, str("false"));
    EXPECT_FALSE(is_dnd_timer_armed(bob));

    tbl_extensions.set(bob, col::extensions::dnd_duration, str("eot"), save::later);
    set_dnd_on_off(bob, str("true"));
    EXPECT_EQ(ext(col::extensions::dnd_expiry), "");
    EXPECT_FALSE(is_dnd_timer_armed(bob));

    // 23:59:30 GMT on a Monday: the day ends in 30 seconds.
    EXPECT_EQ(dnd_duration_seconds(bob, str("eod"), 1797292770), 30);
    EXPECT_EQ(dnd_duration_seconds(bob, str("600"), 1797292770), 600);
    EXPECT_EQ(dnd_duration_seconds(bob, str("soon"), 1797292770), 0);
}

TEST_F(do_not_disturb, an_expiry_ends_dnd_and_a_cancelled_one_never_does)
{
    // A duration of 0 is due on the job queue's next pass.
    set_dnd(bob, str("true"), str(), str("0"));
    EXPECT_TRUE(is_dnd_timer_armed(bob));
    run_due_jobs();
    EXPECT_EQ(ext(col::extensions::dnd), "false");
    EXPECT_EQ(text(dnd_timer_statistics()), "{\"dnd_timeouts\":0}");

    // Switched off while pending: the timer goes with it.
    set_dnd(bob, str("true"), str(), str("-5"));
    EXPECT_EQ(text(dnd_timer_statistics()), "{\"dnd_timeouts\":1}");
    set_dnd_on_off(bob, str("false"));
    EXPECT_FALSE(is_dnd_timer_armed(bob));
    set_dnd(bob, str("true"), str("again"), str());   // "eot"
    run_due_jobs();
    EXPECT_EQ(ext(col::extensions::dnd), "true");

    // An open-ended DND replaces a pending expiry, which must not end it.
    set_dnd(bob, str("true"), str("x"), str("0"));
    EXPECT_TRUE(is_dnd_timer_armed(bob));
    set_dnd(bob, str("true"), str("x"), str("eot"));
    EXPECT_EQ(ext(col::extensions::dnd_expiry), "");
    EXPECT_FALSE(is_dnd_timer_armed(bob));
    run_due_jobs();
    EXPECT_EQ(ext(col::extensions::dnd), "true");

    // The cell cleared behind set_dnd's back (an edit of the row) disarms
    // the pending timer as well.
    set_dnd(bob, str("true"), str("x"), str("0"));
    tbl_extensions.set(bob, col::extensions::dnd_expiry, str(), save::later);
    run_due_jobs();
    EXPECT_EQ(ext(col::extensions::dnd), "true");
    EXPECT_EQ(text(dnd_timer_statistics()), "{\"dnd_timeouts\":0}");
}

TEST_F(do_not_disturb, a_restart_restores_or_ends_the_expiry)
{
    tbl_extensions.set(bob, col::extensions::dnd, str("true"), save::later);
    // Nothing stored: nothing armed, DND stays.
    restore_dnd_timer(bob);
    EXPECT_FALSE(is_dnd_timer_armed(bob));
    // In the future: armed for the rest.
    time_ms later = time_ms::now();
    ms_add_seconds(later, 900);
    tbl_extensions.set(bob, col::extensions::dnd_expiry, format_seconds_ms(later), save::later);
    restore_dnd_timer(bob);
    EXPECT_TRUE(is_dnd_timer_armed(bob));
    EXPECT_EQ(ext(col::extensions::dnd), "true");
    clear_dnd_timers();
    // In the past: DND ends during start-up.
    tbl_extensions.set(bob, col::extensions::dnd_expiry, str("1000.000"), save::later);
    restore_dnd_timer(bob);
    EXPECT_EQ(ext(col::extensions::dnd), "false");
    EXPECT_FALSE(is_dnd_timer_armed(bob));
}

TEST_F(do_not_disturb, who_is_kept_away)
{
    EXPECT_FALSE(is_dnd_active(bob, 0));
    EXPECT_FALSE(is_dnd_active(bob, alice));
    tbl_extensions.set(bob, col::extensions::dnd, str("true"), save::later);
    EXPECT_TRUE(is_dnd_active(bob, 0));
    EXPECT_TRUE(is_dnd_active(bob, alice));
    // A classroom extension lets accounts through, never an outside caller.
    tbl_domains.set(domain, col::domains::callclassroom, str("true"), save::later);
    tbl_extensions.set(bob, col::extensions::euse, str("class"), save::later);
    EXPECT_FALSE(is_dnd_active(bob, alice));
    EXPECT_TRUE(is_dnd_active(bob, 0));
    tbl_domains.set(domain, col::domains::callclassroom, str("false"), save::later);
    EXPECT_TRUE(is_dnd_active(bob, alice));
    // A group that lets its members disturb each other.
    const int group = tbl_groups.new_row(false);
    tbl_groups.set(group, str("domain"), str(domain, 0), save::later);
    for (int member : {alice, bob}) {
        const int row = tbl_group_members.new_row(false);
        tbl_group_members.set(row, str("ref"), str(group, 0), save::later);
        tbl_group_members.set(row, str("user"), str(member, 0), save::later);
    }
    const int permission = tbl_group_permissions.new_row(false);
    tbl_group_permissions.set(permission, str("ref"), str(group, 0), save::later);
    tbl_group_permissions.set(permission, str("name"), str("disturb"), save::later);
    EXPECT_FALSE(is_dnd_active(bob, alice));
    EXPECT_TRUE(is_dnd_active(bob, 0));
    for (table* t : {&tbl_groups, &tbl_group_members, &tbl_group_permissions})
        t->clear();
}

TEST_F(do_not_disturb, only_extensions_have_dnd_and_legs)
{
    set_dnd_on_off(sales, str("true"));
    EXPECT_EQ(cell(tbl_extensions, sales, col::extensions::dnd), "");
    EXPECT_FALSE(has_extension_legs(bob));
    const int call = new_call("attendant");
    new_leg(call, true, "1", bob);
    EXPECT_TRUE(has_extension_legs(bob));
    EXPECT_FALSE(has_extension_legs(0));
    tbl_legs.set(tbl_legs.first(), col::legs::ext, str(sales, 0), save::later);
    EXPECT_FALSE(has_extension_legs(sales));
}

}  // namespace

namespace {

// Which durations an expiry can hold: whole seconds from 1970 to 2106 at
// their end, read as set_dnd reads them.
TEST(dnd_duration_fault, a_duration_whose_end_the_expiry_cannot_hold_is_named)
{
    const int64_t now = 1800000000;
    struct duration_case {
        const char* duration;
        bool refused;
    } cases[] = {
        {"eot", false},         {"eod", false},           {"", false},
        {"abc", false},         {"3600", false},          {" +600", false},
        {"-100", false},        {"-1800000000", false},   {"2494967295", false},
        {"2494967296", true},   {"-1800000001", true},    {"99999999999999", true},
        {"-99999999999999", true}, {"999999999999999999999999", true},
    };
    for (const duration_case& d : cases) {
        const str fault = dnd_duration_fault(str(d.duration), now);
        EXPECT_EQ(!fault.is_empty(), d.refused) << d.duration << ": " << std::string(fault.data(), size_t(fault.length()));
    }
}

}  // namespace

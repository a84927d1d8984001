// Paging in the control half: which accounts a member list pages, nested
// groups down to their depth, and the hold rule.
#include "pbx/paging/hoot_call.h"

#include "../call_test_fixture.h"
#include "support/event_mails.h"
#include "pbx/paging/paging.h"
#include "pbx/paging/page_notices.h"

namespace {

class hoot_call_test : public call_test {
protected:
    // The failure notices mailed so far.
    static int failure_notices() { return event_mail_count("Page playback failed"); }
    static constexpr int trigger = 31;  // paging group "81", a trigger group
    static constexpr int outer = 32;    // paging group "82" listing 81
    void SetUp() override
    {
        call_test::SetUp();
        route_event_mails();
        tbl_hoots.clear();
        tbl_hunts.clear();
        account(trigger, "hoots", "81");
        account(outer, "hoots", "82");
        tbl_hoots.set(trigger, col::hoots::record, str("trigger"), save::later);
        tbl_hoots.set(outer, col::hoots::ext, str("81"), save::later);
        tbl_hunts.set(sales, col::hunts::st2_ext, str("82"), save::later);
    }
    void TearDown() override
    {
        unroute_event_mails();
        tbl_hoots.clear();
        tbl_hunts.clear();
        call_test::TearDown();
    }
};

}  // namespace

TEST_F(hoot_call_test, member_lists_resolve_through_nested_groups)
{
    const struct {
        const char* names;
        int depth;
        std::set<int> members;
        const char* log;
    } rows[] = {
        {"81", 3, {trigger}, nullptr},
        {"81", 0, {}, nullptr},        // a group met at depth 0 is skipped quietly
        {"82", 1, {}, nullptr},
        {"82", 2, {trigger}, nullptr},
        {"50", 2, {}, nullptr},        // hunt group, then paging group 82 at depth 0
        {"50", 3, {trigger}, nullptr},
        {"40", 3, {}, nullptr},        // an extension without registrations
        {"nobody", 3, {}, "Paging: Account nobody cannot be paged"},
        {"81  81", 3, {trigger}, "Paging: Account  cannot be paged"},  // an empty field fails the lookup
    };
    for (const auto& r : rows) {
        start_log_capture();
        EXPECT_EQ(resolve_paging_members(domain, str(r.names), r.depth), r.members) << r.names << " " << r.depth;
        if (r.log != nullptr) {
            EXPECT_TRUE(log_has(r.log)) << r.names;
        }
    }
}

TEST_F(hoot_call_test, a_page_never_passes_a_hold_on)
{
    const int call = new_call("hoot");
    new_leg(call, true, "1");
    tbl_cobjs.set(call, col::cobjs::state, str("connected"), save::later);
    const call_class* page = find_call_class(str("hoot"));
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->leg_hold(call, true, true));
    EXPECT_FALSE(page->leg_hold(call, false, false));
}

// Finished recordings play before requested files; a message nobody can
// hear is reported and goes, and the queue moves on to the next.
TEST_F(hoot_call_test, the_queue_plays_recordings_first_and_drops_what_fails)
{
    tbl_messages.clear();
    const auto queued = [&](const char* file, const char* queue_state) {
        const int message = tbl_messages.new_row(false);
        tbl_messages.set(message, col::messages::user, str(outer, 0), save::later);
        tbl_messages.set(message, col::messages::type, str("page"), save::later);
        tbl_messages.set(message, col::messages::filename, str(file), save::later);
        tbl_messages.set(message, col::messages::new_, str(queue_state), save::later);
        return message;
    };
    const int requested = queued("$a/one.wav", "permanent");
    const int recorded = queued("recordings/msg9.wav", "to_be_played");
    tbl_hoots.set(outer, col::hoots::ext, str("40"), save::later);  // 40 has no registration
    play_next_page_message(outer, 0);
    EXPECT_EQ(failure_notices(), 2);
    EXPECT_FALSE(tbl_messages.row_exists(recorded));
    EXPECT_FALSE(tbl_messages.row_exists(requested));
    EXPECT_EQ(tbl_cobjs.count(col::cobjs::iu, str(outer, 0)), 0);
    tbl_messages.clear();
}

// A request of another account needs the "page" permission of its domain;
// one from outside plays only the system's prompts.
TEST_F(hoot_call_test, requests_are_checked)
{
    tbl_messages.clear();
    start_log_capture();
    handle_hoot_request(alice, domain, str("99"), str("$a/one.wav"), false);
    EXPECT_TRUE(log_has("Hoot: 99 Not a paging account"));
    handle_hoot_request(outer, domain, str("82"), str("/etc/passwd"), false);
    EXPECT_TRUE(log_has("Hoot: Refusing to play /etc/passwd"));
    EXPECT_EQ(tbl_messages.row_count(), 0);
    const int before = failure_notices();
    handle_hoot_request(alice, domain, str("82"), str("$a/one.wav space20"), false);
    // Queued and tried (nobody to hear it here).
    EXPECT_EQ(failure_notices(), before + 1);
    tbl_messages.clear();
}

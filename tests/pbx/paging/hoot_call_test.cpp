// Paging in the control half: which accounts a member list pages, nested
// groups down to their depth, and the hold rule.
#include "pbx/paging/hoot_call.h"

#include "../call_test_fixture.h"

namespace {

class hoot_call_test : public call_test {
protected:
    static constexpr int trigger = 31;  // paging group "81", a trigger group
    static constexpr int outer = 32;    // paging group "82" listing 81
    void SetUp() override
    {
        call_test::SetUp();
        tbl_hoots.clear();
        tbl_hunts.clear();
        account(trigger, "hoots", "81");
        account(outer, "hoots", "82");
        tbl_hoots.set(trigger, col::hoots::record, str("trigger"), false, false);
        tbl_hoots.set(outer, col::hoots::ext, str("81"), false, false);
        tbl_hunts.set(sales, col::hunts::st2_ext, str("82"), false, false);
    }
    void TearDown() override
    {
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
    tbl_cobjs.set(call, col::cobjs::state, str("connected"), false, false);
    const call_class* page = find_call_class(str("hoot"));
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->leg_hold(call, true, true));
    EXPECT_FALSE(page->leg_hold(call, false, false));
}

// "#" ends the caller's recorded name on the name intercept and rings the
// destination, which then hears the name.
#include "offer_fixture.h"
#include "net/sip/name_addr.h"

namespace {

class handler_intercept : public offer_test_base {
protected:
    // The key pressed on an intercept call to the destination; the alias
    // row the caller dialled, when any.
    void press(int to_account, const char* key, int alias = 0)
    {
        call_handler h(call, caller);
        prepare(h, to_account, "ask2");
        h.alias = alias;
        h.recording = str("recordings/name-1.wav");
        h.on_dtmf(str(key));
        state_after = text(h.state);
    }
    std::string state_after;
};

TEST_F(handler_intercept, pound_rings_the_destination_by_its_own_name)
{
    registration(bob);
    const int r = tbl_autocallback.new_row(false);
    tbl_autocallback.set(r, col::autocallback::fuser, str(alice, 0), save::later);
    tbl_autocallback.set(r, col::autocallback::tuser, str(bob, 0), save::later);
    const int alias = tbl_user_alias.new_row(false);
    tbl_user_alias.set(alias, col::user_alias::user, str(bob, 0), save::later);
    tbl_user_alias.set(alias, col::user_alias::name, str("4100"), save::later);

    press(bob, "#", alias);
    EXPECT_EQ(state_after, "ask3");
    const std::vector<int> legs = called_legs();
    ASSERT_EQ(legs.size(), 1u);
    const name_addr to(tbl_legs.get(legs[0], col::legs::to));
    EXPECT_EQ(text(to.get_uri().get_user()), "41");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::state), "alerting");
    // Neither the pending camp-on request nor the call return is touched.
    EXPECT_EQ(tbl_autocallback.all_rows().size(), 1);
    EXPECT_EQ(cell(tbl_extensions, bob, str("call_return")), "");
    EXPECT_TRUE(has_call_callback(call, str("mailbox")) || has_call_callback(call, str("noanswer")));
}

TEST_F(handler_intercept, a_destination_that_lost_its_registration_is_unavailable)
{
    setting(bob, "disable_cell", "true");
    press(bob, "#");
    EXPECT_NE(state_after, "ask3");
    EXPECT_EQ(logged("Registration lost while anonymous call intercept"), 1);
    EXPECT_TRUE(called_legs().empty());
}

TEST_F(handler_intercept, other_keys_keep_recording)
{
    registration(bob);
    press(bob, "5");
    EXPECT_EQ(state_after, "ask2");
    EXPECT_TRUE(called_legs().empty());
}

}  // namespace

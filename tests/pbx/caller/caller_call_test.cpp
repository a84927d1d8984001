// The originated call object: its row, the starters and click to dial.
#include "caller_call_fixture.h"

#include <functional>

#include "pbx/call/call_callbacks.h"

namespace {

class caller_object : public caller_call_fixture {};

TEST_F(caller_object, loads_the_row_and_writes_back_only_what_changed)
{
    const int call = new_call("caller");
    tbl_cobjs.set(call, col::cobjs::is, str("mwi"), save::later);
    tbl_cobjs.set(call, col::cobjs::i1, str("20"), save::later);
    tbl_cobjs.set(call, col::cobjs::i3, str("+12125550100"), save::later);
    tbl_cobjs.set(call, col::cobjs::i5, str("abc"), save::later);
    {
        caller_call c(call, 0);
        EXPECT_EQ(text(c.mode), "mwi");
        EXPECT_EQ(c.account, alice);
        EXPECT_EQ(c.seconds, 0);
        EXPECT_EQ(c.extra, 0);
        EXPECT_EQ(c.leg, 0);
        EXPECT_TRUE(c.port_id.is_empty());
    }
    // Empty and non-number integer columns come back as 0; texts stay.
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i2), "0");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i5), "0");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i3), "+12125550100");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i4), "");

    // The leg of the row gives the port.
    const int leg = new_leg(call, false, "17", bob);
    {
        caller_call c(call, 0);
        EXPECT_EQ(c.leg, leg);
        EXPECT_EQ(text(c.port_id), "17");
        c.first_number = str("41");
        c.seconds = 30;
    }
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i4), "41");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i2), "30");

    // After a hand-over nothing is written.
    {
        caller_call c(call, 0);
        c.first_number = str("99");
        c.mode = str("camp");
        c.call = 0;
    }
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i4), "41");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), "mwi");
}

TEST_F(caller_object, create_makes_an_idle_caller_row_in_the_accounts_domain)
{
    tbl_extensions.set(alice, str("lang_audio"), str("de"), save::later);
    tbl_domains.set(domain, col::domains::lang_audio, str("fr"), save::later);
    const int call = create_call(alice);
    ASSERT_GT(call, 0);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::id), "ref-1");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i1), std::to_string(alice));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::domain), std::to_string(domain));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::lang), "de");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::ofrom), "<sip:40@calls.example.com>");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::from), "<sip:40@calls.example.com>");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::oto), "<sip:42@calls.example.com>");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::to), "<sip:42@calls.example.com>");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), "caller");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::state), "idle");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::leg), "");

    // An account that is not an extension takes the domain's language.
    const int group_call = create_call(sales);
    EXPECT_EQ(cell(tbl_cobjs, group_call, col::cobjs::lang), "fr");
}

TEST_F(caller_object, each_starter_sets_its_mode_and_fields_and_rings_the_first_party)
{
    registration(bob);
    struct row {
        const char* mode;
        std::function<void(caller_call&)> start;
        const char* i3;
        int i5;
        const char* i6;
    };
    const std::vector<row> rows = {
        {"camp", [](caller_call& c) { c.start_camp(str("41"), 7, 30); }, "", 0, ""},
        {"mwi", [](caller_call& c) { c.start_mwi(str("41"), 30); }, "", 0, ""},
        {"c2d", [](caller_call& c) { EXPECT_TRUE(c.start_c2d(str("42"), str("41"), str("40"), 30)); }, "42", 0, "40"},
        {"c2d2", [](caller_call& c) { EXPECT_TRUE(c.start_c2d2(str("42"), str("41"), str("40"), 30)); }, "42", 0, "40"},
        {"jc", [](caller_call& c) { c.start_jc(str("41"), str("800"), 5, 30); }, "800", 5, ""},
        {"wakeup", [](caller_call& c) { c.start_wakeup(str("41"), str("x"), 30); }, "x", 0, ""},
        {"acd", [](caller_call& c) { c.start_acd(str("41"), str("y"), 9, 30, false); }, "y", 9, ""},
        {"cb", [](caller_call& c) { c.start_cb(str("41"), str("z"), bob, 30); }, "z", bob, ""},
        {"ccb", [](caller_call& c) { c.start_ccb(str("41"), str("w"), bob, 30); }, "w", bob, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        const int call = create_call();
        {
            caller_call c(call, 0);
            c.caller_id = str("stale");
            r.start(c);
        }
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), r.mode);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i4), "41");
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i2), "30");
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i3), r.i3);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i5), std::to_string(r.i5));
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i6), r.i6);
        EXPECT_FALSE(hung_up(call));
        const std::vector<int> legs = legs_of_call(call);
        ASSERT_EQ(legs.size(), 1u);
        const bool click = std::string(r.mode) == "c2d" || std::string(r.mode) == "c2d2";
        EXPECT_EQ(cell(tbl_legs, legs[0], col::legs::inbound), click ? "true" : "false");
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::st), "dr");
        EXPECT_FALSE(tbl_cobjs.get(call, col::cobjs::dialplan).is_empty());
        // The ringing time is armed at once under the mode's name.
        EXPECT_TRUE(has_call_callback(call, str(r.mode)));
    }
}

TEST_F(caller_object, a_first_party_that_cannot_be_rung_ends_the_call_with_busy_here)
{
    // Bob has no phone: every starter hangs its call up.
    const int camp = create_call();
    caller_call(camp, 0).start_camp(str("41"), 0, 30);
    EXPECT_TRUE(hung_up(camp));
    EXPECT_FALSE(call_exists(camp));

    const int c2d = create_call();
    EXPECT_FALSE(caller_call(c2d, 0).start_c2d(str("42"), str("41"), str(), 20));
    EXPECT_EQ(log_count("Click to dial: Initiate new call from 41 to 42 failed"), 1);
    const int c2d2 = create_call();
    EXPECT_FALSE(caller_call(c2d2, 0).start_c2d2(str("42"), str("41"), str(), 20));
    EXPECT_EQ(log_count("Click to dial: Creating new call for user 40 from 41 to 42 failed"), 1);
    // The failure is logged after the hang-up.
    const std::vector<std::string> log = captured_log();
    size_t hangup = 0, failed = 0;
    for (size_t i = 0; i < log.size(); i++) {
        if (log[i] == "Call " + std::to_string(c2d2) + ": Hangup")
            hangup = i;
        if (log[i] == "Click to dial: Creating new call for user 40 from 41 to 42 failed")
            failed = i;
    }
    EXPECT_LT(hangup, failed);

    // A number that is no account goes out as an external call; with no
    // way out the call ends too.
    outside_route route;
    route.close(domain);
    const int external = create_call();
    caller_call(external, 0).start_mwi(str("+12125550100"), 30);
    EXPECT_EQ(outside_route::refused(captured_log()), std::vector<std::string>{"+12125550100"});
    EXPECT_TRUE(hung_up(external));

    // An account of no domain reaches nobody, not even outside.
    registration(bob);
    const int stray = create_call(999);
    caller_call(stray, 0).start_mwi(str("41"), 30);
    EXPECT_TRUE(hung_up(stray));
    EXPECT_EQ(outside_route::refused(captured_log()).size(), 1u);
}

TEST_F(caller_object, click_to_dial_with_cell_phones_needs_a_cell_that_may_be_used)
{
    tbl_extensions.set(alice, col::extensions::cell_c2d, str("true"), save::later);
    const int cell_row = tbl_cells.new_row(false);
    tbl_cells.set(cell_row, col::cells::user, str(alice, 0), save::later);
    tbl_cells.set(cell_row, col::cells::number, str("+12125550199"), save::later);
    tbl_cells.set(cell_row, col::cells::out, str("false"), save::later);
    // Bob has no phone but the cell setting lets the call try the cells;
    // the only cell may not be used.
    outside_route route;
    route.close(domain);
    const int call = create_call();
    EXPECT_FALSE(caller_call(call, 0).start_c2d(str("42"), str("41"), str(), 20));
    EXPECT_TRUE(outside_route::refused(captured_log()).empty());
    EXPECT_TRUE(hung_up(call));

    // A usable cell is dialled (and fails here for want of a way out).
    tbl_cells.set(cell_row, col::cells::out, str(), save::later);
    const int second = create_call();
    EXPECT_FALSE(caller_call(second, 0).start_c2d(str("42"), str("41"), str(), 20));
    EXPECT_EQ(outside_route::refused(captured_log()), std::vector<std::string>{"+12125550199"});
}

TEST_F(caller_object, click_to_dial_calls_the_first_party_of_the_accounts_own_domain)
{
    registration(bob);
    EXPECT_TRUE(start_c2d_call(str("csta-1"), alice, str("41"), str("42"), str("40")));
    const int call = tbl_cobjs.find_first(col::cobjs::id, str("csta-1"));
    ASSERT_GT(call, 0);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), "c2d");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::from), "<sip:41@calls.example.com>");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::to), "<sip:42@calls.example.com>");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i2), "20");

    // An account without a domain places nothing.
    const int rows = tbl_cobjs.row_count();
    EXPECT_FALSE(start_c2d2_call(str("csta-2"), 999, str("41"), str("42"), str()));
    EXPECT_EQ(tbl_cobjs.row_count(), rows);
}

}  // namespace

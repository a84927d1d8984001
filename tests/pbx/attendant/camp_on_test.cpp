// Camp-on: who may be offered to wait for a busy extension, how stored
// requests age out, and when the callback starts. A started callback shows
// as its request (with the reverse and duplicate requests) leaving the
// table and as a new "caller" call in the mode "camp" that calls the
// requester first; a request that must wait stays and starts nothing.
#include "offer_fixture.h"
#include "outside_route_fixture.h"

#include "core/time_text.h"
#include "pbx/attendant/camp_on.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/number/number_formats.h"

namespace {

class camp_on_fixture : public offer_test_base {
protected:
    static constexpr int carol = 24;  // extension "42", owner of a cell phone

    void SetUp() override
    {
        offer_test_base::SetUp();
        tbl_adrbook.clear();
        account(carol, "extensions", "42");
        tbl_domains.set(domain, col::domains::camp_enabled, str(), save::later);
        route.open(domain);
        now = time_ms::now();
    }
    void TearDown() override
    {
        tbl_adrbook.clear();
        outside_route::clear();
        offer_test_base::TearDown();
    }
    // The callbacks started: the calls of type "caller".
    static std::vector<int> callbacks()
    {
        std::vector<int> out;
        for (const int row : tbl_cobjs.find_all(col::cobjs::type, str("caller")))
            out.push_back(row);
        return out;
    }
    void camp_enabled(const char* value)
    {
        tbl_domains.set(domain, col::domains::camp_enabled, str(value), save::later);
    }
    // A stored request, made seconds_ago before the fixture's moment.
    int request(int from, int to, const char* active = "false", int64_t seconds_ago = 0, const char* number = "")
    {
        const int r = tbl_autocallback.new_row(false);
        tbl_autocallback.set(r, col::autocallback::fuser, from > 0 ? str(from, 0) : str(), save::later);
        tbl_autocallback.set(r, col::autocallback::tuser, str(to, 0), save::later);
        tbl_autocallback.set(r, col::autocallback::number, str(number), save::later);
        tbl_autocallback.set(r, col::autocallback::active, str(active), save::later);
        tbl_autocallback.set(r, col::autocallback::ts, format_seconds_ms(time_ms(now.value - uint64_t(seconds_ago * 1000))),
                             save::later);
        return r;
    }
    static bool exists(int row) { return tbl_autocallback.row_exists(row); }
    // The account is in a call of its own.
    void in_a_call(int who)
    {
        const int other = new_call("attendant");
        const int leg = new_leg(other, true, std::to_string(100 + who).c_str(), who);
        tbl_legs.set(leg, col::legs::state, str("connected"), save::later);
    }
    void address_book(int owner, const str& number, const char* type)
    {
        const int entry = tbl_adrbook.new_row(false);
        tbl_adrbook.set(entry, col::adrbook::domain, str(domain, 0), save::later);
        tbl_adrbook.set(entry, col::adrbook::user, str(owner, 0), save::later);
        tbl_adrbook.set(entry, col::adrbook::number, number, save::later);
        tbl_adrbook.set(entry, col::adrbook::type, str(type), save::later);
    }
    static void cell_phone(int owner, const str& number)
    {
        const int row = tbl_cells.new_row(false);
        tbl_cells.set(row, col::cells::user, str(owner, 0), save::later);
        tbl_cells.set(row, col::cells::number, number, save::later);
    }

    time_ms now;
    outside_route route;
};

// ---- who may be offered camp-on ----

TEST_F(camp_on_fixture, the_domain_rule_the_lists_and_cell_phones_decide_the_offer)
{
    struct row {
        const char* name;
        const char* enabled;
        bool extension_caller;
        const char* list;       // bob's address-book type for the caller
        bool cell_phone;        // the caller's number is carol's cell phone
        bool allowed;
        const char* line;       // the log line, "" for none
    };
    const row rows[] = {
        {"an extension, system default", "", true, "", false, true, ""},
        {"an extension, age limit", "3600", true, "", false, true, ""},
        {"switched off beats the white list", "false", true, "white", false, false, ""},
        {"a black-listed extension", "", true, "black", false, false, "is on the black list, not allowing camp on"},
        {"a white-listed outside caller", "true", false, "white", false, true,
         "is on the white list, allowing camp on"},
        {"the black list beats a cell phone", "", false, "black", true, false,
         "is on the black list, not allowing camp on"},
        {"a known cell phone from outside", "", false, "", true, true, "is known cell phone, allowing camp on"},
        {"any other outside caller", "", false, "other", false, false, ""},
    };
    const str number = to_global_number(domain, str("40"));
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        tbl_adrbook.clear();
        tbl_cells.clear();
        camp_enabled(r.enabled);
        tbl_legs.set(caller, col::legs::ext, r.extension_caller ? str(alice, 0) : str(), save::later);
        if (*r.list)
            address_book(bob, number, r.list);
        if (r.cell_phone)
            cell_phone(carol, number);
        start_log_capture();
        EXPECT_EQ(is_camp_on_allowed(call, caller, domain, bob), r.allowed);
        if (*r.line) {
            EXPECT_EQ(log_count("Call " + std::to_string(call) + ": Caller " + text(number) + " " + r.line), 1);
        }
        for (const char* line : {"black list", "white list", "known cell phone"}) {
            if (*r.line && std::string(r.line).find(line) != std::string::npos)
                continue;
            EXPECT_EQ(logged(std::string(line) + ", allowing camp on") +
                          logged(std::string(line) + ", not allowing camp on"),
                      0);
        }
    }
}

TEST_F(camp_on_fixture, a_caller_without_a_number_is_not_offered_camp_on)
{
    tbl_cobjs.set(call, col::cobjs::from, str("<sip:calls.example.com>"), save::later);
    EXPECT_FALSE(is_camp_on_allowed(call, caller, domain, bob));
}

// ---- the stored requests ----

TEST_F(camp_on_fixture, a_request_older_than_the_age_limit_is_deleted_when_met)
{
    camp_enabled("3600");
    const int too_old = request(alice, bob, "false", 3601);
    const int just_young_enough = request(alice, bob, "false", 3600);
    EXPECT_EQ(find_camp_on_request_at(alice, true, now), just_young_enough);
    EXPECT_FALSE(exists(too_old));
    EXPECT_EQ(find_camp_on_request_at(bob, false, now), just_young_enough);
    EXPECT_TRUE(exists(just_young_enough));

    // A stamp in the future (the clock was set back) is young, not ancient.
    const int ahead = request(carol, bob, "false", -120);
    EXPECT_EQ(find_camp_on_request_at(carol, true, now), ahead);
}

TEST_F(camp_on_fixture, camp_on_switched_off_deletes_every_request_met_in_that_column)
{
    const int first = request(alice, bob);
    const int second = request(alice, carol, "true", 5);
    const int other_requester = request(carol, bob);
    camp_enabled("false");
    EXPECT_EQ(find_camp_on_request_at(alice, true, now), 0);
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(exists(second));
    EXPECT_TRUE(exists(other_requester));

    // Without an age limit a request lives however old it is.
    camp_enabled("true");
    const int ancient = request(alice, bob, "false", 10 * 365 * 86400LL);
    EXPECT_EQ(find_camp_on_request_at(bob, false, now), other_requester);
    EXPECT_EQ(find_camp_on_request_at(alice, true, now), ancient);
}

// ---- starting the callback ----

TEST_F(camp_on_fixture, the_callback_starts_once_both_parties_are_free)
{
    registration(alice, "<sip:40@192.0.2.9:5060>");
    // Bob is free, Alice (who asked on busy) is still in a call: nothing
    // from Bob's side.
    in_a_call(alice);
    const int asked = request(alice, bob, "false");
    check_camp_on(bob);
    EXPECT_TRUE(exists(asked));

    // Alice becomes free: from her side the request starts, Bob being free.
    for (const int l : tbl_legs.find_all(col::legs::ext, str(alice, 0)))
        if (l != caller)
            tbl_legs.delete_row(l);
    tbl_legs.set(caller, col::legs::ext, str(), save::later);
    check_camp_on(alice);
    EXPECT_FALSE(exists(asked));
}

TEST_F(camp_on_fixture, from_the_requesters_side_only_a_request_made_on_busy_starts_and_only_to_a_free_target)
{
    registration(alice, "<sip:40@192.0.2.9:5060>");
    tbl_legs.set(caller, col::legs::ext, str(), save::later);
    const int on_no_answer = request(alice, bob, "true");
    check_camp_on(alice);
    EXPECT_TRUE(exists(on_no_answer));
    // It starts when the target finishes a call.
    check_camp_on(bob);
    EXPECT_FALSE(exists(on_no_answer));

    const int on_busy = request(alice, bob, "false");
    in_a_call(bob);
    check_camp_on(alice);
    EXPECT_TRUE(exists(on_busy));
}

TEST_F(camp_on_fixture, a_requester_in_do_not_disturb_or_without_a_contact_keeps_the_request)
{
    tbl_legs.set(caller, col::legs::ext, str(), save::later);
    const int r = request(alice, bob);
    // No contact.
    start_camp_on_callback(r);
    EXPECT_TRUE(exists(r));

    registration(alice, "<sip:40@192.0.2.9:5060>");
    setting(alice, "dnd", "true");
    start_camp_on_callback(r);
    check_camp_on(bob);
    EXPECT_TRUE(exists(r));
    EXPECT_TRUE(callbacks().empty());

    setting(alice, "dnd", "");
    start_camp_on_callback(r);
    EXPECT_FALSE(exists(r));
    EXPECT_EQ(callbacks().size(), 1u);
}

TEST_F(camp_on_fixture, starting_one_request_deletes_the_reverse_and_duplicate_requests)
{
    registration(alice, "<sip:40@192.0.2.9:5060>");
    const int started = request(alice, bob);
    const int duplicate = request(alice, bob, "true");
    const int reverse = request(bob, alice);
    const int elsewhere = request(alice, carol);
    start_camp_on_callback(started);
    for (const int row : {started, duplicate, reverse})
        EXPECT_FALSE(exists(row));
    EXPECT_TRUE(exists(elsewhere));

    // One callback for Bob, in the mode "camp", from Alice to Bob: Alice's
    // phone is rung first.
    const std::vector<int> placed = callbacks();
    ASSERT_EQ(placed.size(), 1u);
    const int cb = placed[0];
    EXPECT_EQ(cell(tbl_cobjs, cb, col::cobjs::is), "camp");
    EXPECT_EQ(cell(tbl_cobjs, cb, col::cobjs::i1), std::to_string(bob));
    EXPECT_EQ(cell(tbl_cobjs, cb, col::cobjs::i2), "30");
    EXPECT_EQ(cell(tbl_cobjs, cb, col::cobjs::i4), "40");
    EXPECT_NE(cell(tbl_cobjs, cb, col::cobjs::ofrom).find("<sip:40@calls.example.com>"), std::string::npos);
    EXPECT_NE(cell(tbl_cobjs, cb, col::cobjs::oto).find("<sip:41@calls.example.com>"), std::string::npos);
    EXPECT_FALSE(cell(tbl_cobjs, cb, col::cobjs::id).empty());
    const resultset rung = tbl_legs.find_all(col::legs::ref, str(cb, 0));
    ASSERT_EQ(rung.size(), 1);
    EXPECT_EQ(cell(tbl_legs, rung.first_row(), col::legs::ext), std::to_string(alice));
}

TEST_F(camp_on_fixture, an_outside_requester_is_called_back_only_on_a_stored_cell_phone_or_a_white_listed_number)
{
    // An outside requester counts as free: its request on Bob starts from
    // Bob's side.
    cell_phone(carol, str("+12125550142"));
    const int known = request(0, bob, "false", 0, "+12125550142");
    const int mine = request(alice, carol);
    check_camp_on(bob);
    EXPECT_FALSE(exists(known));
    EXPECT_TRUE(exists(mine));
    EXPECT_EQ(logged("not a known cell phone"), 0);
    // The callback for Bob dials the stored number.
    EXPECT_EQ(route.dialled(), std::vector<std::string>{std::to_string(bob) + " +12125550142"});

    // A number the caller merely presented is never dialled: the request
    // goes, and the log says why.
    const int presented = request(0, bob, "false", 0, "+12125550199");
    start_camp_on_callback(presented);
    EXPECT_FALSE(exists(presented));
    EXPECT_EQ(logged("Camp on request from +12125550199 to 41 dropped: not a known cell phone nor on the white list"),
              1);
    EXPECT_EQ(route.dialled().size(), 1u);

    // A number on Bob's white list (which is how it was offered camp-on)
    // is called back as it came.
    const int entry = tbl_adrbook.new_row(false);
    tbl_adrbook.set(entry, col::adrbook::domain, str(domain, 0), save::later);
    tbl_adrbook.set(entry, col::adrbook::user, str(bob, 0), save::later);
    tbl_adrbook.set(entry, col::adrbook::number, str("+12125550177"), save::later);
    tbl_adrbook.set(entry, col::adrbook::type, str("white"), save::later);
    const int white = request(0, bob, "false", 0, "+12125550177");
    start_camp_on_callback(white);
    EXPECT_FALSE(exists(white));
    EXPECT_EQ(logged("dropped"), 0);
    ASSERT_EQ(route.dialled().size(), 2u);
    EXPECT_EQ(route.dialled()[1], std::to_string(bob) + " +12125550177");
}

TEST_F(camp_on_fixture, a_seven_digit_cell_phone_match_is_called_back)
{
    tbl_domains.set(domain, col::domains::seven_digits, str("true"), save::later);
    cell_phone(carol, str("5550142"));
    const int r = request(0, bob, "false", 0, "+12125550142");
    start_camp_on_callback(r);
    EXPECT_FALSE(exists(r));
    EXPECT_EQ(logged("not a known cell phone"), 0);
    // The number stored for Carol is dialled, not the one presented.
    ASSERT_EQ(route.dialled().size(), 1u);
    EXPECT_EQ(route.dialled()[0].substr(route.dialled()[0].rfind(' ') + 1), "5550142");
}

}  // namespace

TEST_F(camp_on_fixture, the_end_of_the_targets_last_call_starts_the_callback)
{
    registration(alice, "<sip:40@192.0.2.9:5060>");
    tbl_legs.set(caller, col::legs::ext, str(), save::later);
    in_a_call(bob);
    const int asked = request(alice, bob, "false");
    // While Bob talks his state is recalculated without a callback.
    calculate_dialog_state(bob);
    EXPECT_TRUE(exists(asked));
    for (const int l : tbl_legs.find_all(col::legs::ext, str(bob, 0)))
        tbl_legs.delete_row(l);
    calculate_dialog_state(bob);
    EXPECT_FALSE(exists(asked));
    EXPECT_EQ(callbacks().size(), 1u);
    // Nothing more happens on a later calculation of the free account.
    calculate_dialog_state(bob);
    EXPECT_EQ(callbacks().size(), 1u);
}

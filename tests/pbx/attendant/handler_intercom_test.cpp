// The intercom and cell-phone codes: which of the extension's phones an
// intercom call rings (no app, no phone in a call, no User-Agent that
// no_intercom names) and with which ring tone, the cell numbers that take
// outgoing calls, and the busy, do-not-disturb and unreachable outcomes.
#include "offer_fixture.h"

#include "outside_route_fixture.h"
#include "pbx/phrases/ring_melodies.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

class intercom_fixture : public offer_test_base {
protected:
    void SetUp() override
    {
        offer_test_base::SetUp();
        saved_no_intercom = ctrl_read_registry(setting::no_intercom);
        ringtone_intercom = str("intercom-tone");
        route.open(domain);
        route.use_for(call);
        setting(bob, "melody", "bob-melody");
    }
    void TearDown() override
    {
        ctrl_write_registry(setting::no_intercom, saved_no_intercom, false);
        ringtone_intercom = str();
        outside_route::clear();
        offer_test_base::TearDown();
    }
    // The intercom code dialled towards name ("41" is Bob).
    void intercom(const char* name = "41")
    {
        call_handler h(call, caller);
        prepare(h, 0);
        h.ring_registrations(str(name));
    }
    void cell_phones(const char* name = "41")
    {
        call_handler h(call, caller);
        prepare(h, 0);
        h.call_cell_phones(str(name));
    }
    int registration_with_agent(const char* agent, const char* contact = "<sip:41@192.0.2.7:5060>")
    {
        const int r = registration(bob, contact);
        tbl_registrations.set(r, col::registrations::user_agent, str(agent), save::later);
        return r;
    }
    static void cell_phone(const char* number, const char* out)
    {
        const int row = tbl_cells.new_row(false);
        tbl_cells.set(row, col::cells::user, str(bob, 0), save::later);
        tbl_cells.set(row, col::cells::number, str(number), save::later);
        tbl_cells.set(row, col::cells::out, str(out), save::later);
    }
    // Bob in a call of his own (port "31").
    void bob_in_a_call()
    {
        const int other = new_call("attendant");
        new_leg(other, true, "31", bob);
    }
    // The called legs go to the registrations' contacts.
    std::vector<std::string> rung_contacts() const
    {
        std::vector<std::string> out;
        for (const int l : called_legs())
            out.push_back(cell(tbl_legs, l, col::legs::reg));
        return out;
    }
    std::string state() const { return cell(tbl_cobjs, call, col::cobjs::is); }
    std::string melody() const { return cell(tbl_cobjs, call, col::cobjs::melody); }

    str saved_no_intercom;
    outside_route route;
};

// ---- intercom ----

TEST_F(intercom_fixture, the_app_is_skipped_and_the_single_phone_left_rings_with_the_intercom_tone)
{
    registration(bob, "<sip:41@192.0.2.5:5060>");
    registration(bob, "<sip:41@192.0.2.6:5060;wrtc=true>");
    intercom();
    EXPECT_EQ(called_legs().size(), 1u);
    EXPECT_EQ(melody(), "intercom-tone");
    EXPECT_EQ(state(), "noise");
    EXPECT_EQ(logged("Registration <sip:41@192.0.2.6:5060;wrtc=true> for extension 41 is an app and will not be "
                     "called during intercom"),
              1);
    EXPECT_EQ(logged("regs, not performing intercom"), 0);
}

TEST_F(intercom_fixture, user_agents_that_no_intercom_names_are_skipped_in_any_case)
{
    struct row {
        const char* no_intercom;
        const char* agent;
        bool rings;
        const char* word;
    };
    const row rows[] = {
        {"Bria ZoIPer", "ZoIPer rev.5", false, "zoiper"},  // the built-in default
        {"Bria ZoIPer", "Desk Phone 4", true, ""},
        {"Bria  ZoIPer", "Desk Phone 4", true, ""},  // the empty word matches nothing
        {"Bria  ZoIPer", "bria 6", false, "bria"},
        {"", "", true, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.no_intercom) + " / " + r.agent);
        tbl_registrations.clear();
        for (const int l : called_legs())
            tbl_legs.delete_row(l);
        start_log_capture();
        ctrl_write_registry(setting::no_intercom, str(r.no_intercom), false);
        registration_with_agent(r.agent);
        intercom();
        EXPECT_EQ(called_legs().size(), r.rings ? 1u : 0u);
        if (!r.rings) {
            const std::string agent = text(str(r.agent).to_lower());
            EXPECT_EQ(logged("User-Agent " + agent + " matches " + r.word +
                             " and will not be called during intercom"),
                      1);
        } else {
            EXPECT_EQ(logged("and will not be called during intercom"), 0);
        }
    }
}

TEST_F(intercom_fixture, a_phone_in_another_call_is_skipped)
{
    const int busy = registration(bob, "<sip:41@192.0.2.5:5060>");
    registration(bob, "<sip:41@192.0.2.6:5060>");
    // The phone's REGISTER Call-ID is the "reg" of a leg: it is in a call.
    const int other = new_call("attendant");
    const int leg = new_leg(other, true, "32");
    tbl_legs.set(leg, col::legs::reg, tbl_registrations.get(busy, col::registrations::callid), save::later);
    intercom();
    EXPECT_EQ(called_legs().size(), 1u);
    EXPECT_EQ(melody(), "intercom-tone");
    EXPECT_EQ(logged("Registration <sip:41@192.0.2.5:5060> for extension 41 has another call and will not be "
                     "called during intercom"),
              1);
}

TEST_F(intercom_fixture, three_phones_ring_normally_with_the_extensions_melody)
{
    for (const char* c : {"<sip:41@192.0.2.5:5060>", "<sip:41@192.0.2.6:5060>", "<sip:41@192.0.2.7:5060>"})
        registration(bob, c);
    intercom();
    EXPECT_EQ(called_legs().size(), 3u);
    EXPECT_EQ(melody(), "bob-melody");
    EXPECT_EQ(state(), "noise");
    EXPECT_EQ(logged("Extension 41 has more than 3 regs, not performing intercom"), 1);
}

TEST_F(intercom_fixture, no_phone_left_rings_nothing_and_the_extension_is_unavailable)
{
    ctrl_write_registry(setting::no_intercom, str("Bria ZoIPer"), false);
    registration(bob, "<sip:41@192.0.2.6:5060;wrtc=true>");
    registration_with_agent("Zoiper", "<sip:41@192.0.2.7:5060>");
    intercom();
    EXPECT_TRUE(called_legs().empty());
    EXPECT_EQ(logged("Extension 41 has more than 0 regs, not performing intercom"), 1);
    // Nothing would ever ring: the unavailable outcome takes the call (the
    // mailbox here) instead of leaving it waiting.
    EXPECT_NE(state(), "noise");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), "mailbox");
}

TEST_F(intercom_fixture, an_extension_without_registrations_is_unavailable)
{
    setting(bob, "mb_enable", "false");
    intercom();
    EXPECT_TRUE(called_legs().empty());
    EXPECT_EQ(logged("Busy: Not accepting this call"), 1);
    EXPECT_EQ(logged("regs, not performing intercom"), 0);
}

TEST_F(intercom_fixture, an_unknown_name_does_not_exist)
{
    registration(bob);
    intercom("49");
    EXPECT_EQ(state(), "not_existing");
    EXPECT_TRUE(called_legs().empty());
}

// Intercom counts any leg of the extension against its lines, the cell
// phones only calls; do-not-disturb is busy for both.
TEST_F(intercom_fixture, lines_and_do_not_disturb_make_the_extension_busy)
{
    struct row {
        const char* name;
        const char* lines;
        bool in_a_call;
        const char* dnd;
        bool intercom_busy;
        bool cell_busy;
    };
    const row rows[] = {
        {"free", "2", true, "", false, false},
        {"one of two lines in use", "2", true, "", true, false},
        {"one line in use", "1", true, "", true, true},
        {"do not disturb", "", false, "true", true, true},
    };
    const row& free_row = rows[0];
    for (const row& r : rows) {
        for (const bool by_cell : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (by_cell ? " (cell phones)" : " (intercom)"));
            tbl_cobjs.clear();
            tbl_legs.clear();
            tbl_registrations.clear();
            tbl_cells.clear();
            start_log_capture();
            call = new_call("attendant");
            route.use_for(call);
            caller = new_leg(call, true, "11", alice);
            setting(bob, "lines", r.lines);
            setting(bob, "dnd", r.dnd);
            if (r.in_a_call && &r != &free_row)
                bob_in_a_call();
            registration(bob);
            cell_phone("+12125550141", "");
            if (by_cell)
                cell_phones();
            else
                intercom();
            const bool busy = by_cell ? r.cell_busy : r.intercom_busy;
            // Busy: the call is missed and goes to the mailbox.
            EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::tr) == "missed", busy);
            EXPECT_EQ(called_legs().empty() && route.dialled().empty(), busy);
            EXPECT_EQ(logged("Extension 41 has already maximum number of calls"), busy && *r.lines ? 1 : 0);
        }
    }
}

// ---- cell phones ----

TEST_F(intercom_fixture, every_cell_phone_that_takes_outgoing_calls_is_dialled)
{
    cell_phone("+12125550141", "false");
    cell_phone("+12125550142", "");
    cell_phone("+12125550143", "true");
    cell_phones();
    EXPECT_EQ(route.dialled(), (std::vector<std::string>{"21 +12125550142", "21 +12125550143"}));
    EXPECT_EQ(state(), "noise");
    // The domain shows the called extension in "to".
    EXPECT_NE(cell(tbl_cobjs, call, col::cobjs::to).find("sip:41@calls.example.com"), std::string::npos);
}

TEST_F(intercom_fixture, an_extension_whose_only_cell_phone_takes_no_outgoing_calls_is_unavailable)
{
    setting(bob, "mb_enable", "false");
    cell_phone("+12125550141", "false");
    cell_phones();
    EXPECT_TRUE(route.dialled().empty());
    EXPECT_TRUE(called_legs().empty());
    EXPECT_EQ(logged("Busy: Not accepting this call"), 1);
}

TEST_F(intercom_fixture, without_canonical_names_the_to_stays)
{
    tbl_domains.set(domain, col::domains::canon, str("false"), save::later);
    const std::string before = cell(tbl_cobjs, call, col::cobjs::to);
    cell_phone("+12125550142", "");
    cell_phones();
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::to), before);
    cell_phones("49");
    EXPECT_EQ(state(), "not_existing");
}

}  // namespace

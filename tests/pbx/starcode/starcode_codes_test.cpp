// The code families of the recogniser and their dialogs: address-book
// lists and caller-ID choice, room status, recording instructions and the
// recording dialog, playing recordings, redirection of groups, the call
// menu and the codes that act on other calls, each through the star-code
// entry and key dispatch that the call events use.
#include <map>

#include "db/large_table.h"
#include "pbx/mailbox/mailbox_paths.h"
#include "pbx/number/number_formats.h"
#include "pbx/caller/wakeup.h"
#include "pbx/mail/email_messages.h"
#include "pbx/outside/action_urls.h"
#include "pbx/outside/pms_links.h"
#include "starcode_fixture.h"
#include "core/url.h"
#include "support/queued_mails.h"

namespace {

class starcode_codes_test : public starcode_call_test {
protected:
    void SetUp() override
    {
        starcode_call_test::SetUp();
        clear_tables();
        tbl_domains.set(domain, col::domains::mb_enter_pin, str("false"), save::later);
    }
    void TearDown() override
    {
        clear_tables();
        starcode_call_test::TearDown();
    }
    static void clear_tables()
    {
        for (table* t : {&tbl_adrbook, &tbl_groups, &tbl_group_members, &tbl_group_permissions, &tbl_attendants,
                         &tbl_hunts, &tbl_acds, &tbl_conferences, &tbl_orbits})
            t->clear();
        tbl_recs.clear();
        clear_wakeup_list();
        pms_links.clear();
        action_url_calls = action_url_record();
        hold_queued_mails();
    }
    // A public group of the domain that grants alice the permission.
    void grant(const char* name)
    {
        const int group = tbl_groups.new_row(false);
        tbl_groups.set(group, col::groups::domain, str(domain, 0), save::later);
        tbl_groups.set(group, col::groups::scope, str("public"), save::later);
        const int member = tbl_group_members.new_row(false);
        tbl_group_members.set(member, col::group_members::ref, str(group, 0), save::later);
        tbl_group_members.set(member, col::group_members::user, str(alice, 0), save::later);
        const int permission = tbl_group_permissions.new_row(false);
        tbl_group_permissions.set(permission, col::group_permissions::ref, str(group, 0), save::later);
        tbl_group_permissions.set(permission, col::group_permissions::name, str(name), save::later);
    }
    std::string input(int call) { return cell(tbl_cobjs, call, col::cobjs::i1); }
    // A record of alice's call from the caller, ended seconds ago.
    void last_call(const char* caller, int seconds_ago)
    {
        const int row = tbl_cdre.new_row(false);
        tbl_cdre.set(row, col::cdre::u, str(alice, 0), false);
        tbl_cdre.set(row, col::cdre::f, str(caller), false);
        tbl_cdre.set(row, col::cdre::e, format_seconds_ms(time_ms(time_ms::now().value - uint64_t(seconds_ago) * 1000)),
                     true);
    }
    std::string adrbook(const str& number, const str& column)
    {
        const int row = tbl_adrbook.find_first_2col(col::adrbook::number, number, col::adrbook::user, str(alice, 0));
        return row == 0 ? std::string("(none)") : cell(tbl_adrbook, row, column);
    }
    // One call per dialled text; the state it answered.
    std::string dial_once(const char* text)
    {
        const int call = code_call();
        const std::string answered = dial(call, text);
        tbl_cobjs.delete_row(call);
        return answered;
    }
};

// The list codes come before the codes they overlap (a white-list code *30
// before a black-list code *3); an equal code is compared as a whole; with
// no number the last caller of the past 300 seconds is taken, or the
// matching goes on.
TEST_F(starcode_codes_test, address_book_lists_in_the_order_of_the_codes)
{
    code("code_white", "*30");
    code("code_black", "*3");
    code("code_dnc", "*5");
    code("code_bcide", "*67");
    const str global = to_global_number(domain, str("1234"));
    struct {
        const char* dialled;
        const char* state;
    } const cases[] = {
        {"", "unavail"}, {"*301234", "white"}, {"*671", "unavail"}, {"*3", "unavail"}, {"*31234", "black"},
        {"*51234", "dnc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialled);
        EXPECT_EQ(dial_once(c.dialled), c.state);
    }
    // One row for the number: the later codes changed its cells only.
    EXPECT_EQ(tbl_adrbook.size(), 1);
    EXPECT_EQ(adrbook(global, col::adrbook::type), "black");
    EXPECT_EQ(adrbook(global, col::adrbook::dnc), "true");
    EXPECT_EQ(adrbook(global, col::adrbook::display_number), text(global));
    EXPECT_EQ(setting(alice, "block_cid"), "");

    last_call("<sip:+12125550123@calls.example.com>", 400);
    EXPECT_EQ(dial_once("*3"), "unavail");
    last_call("<sip:+12125550124@calls.example.com>", 100);
    const int call = code_call();
    EXPECT_EQ(dial(call, "*3"), "black");
    EXPECT_EQ(input(call), "+12125550124");
    EXPECT_EQ(adrbook(str("+12125550124"), col::adrbook::type), "black");
    EXPECT_EQ(adrbook(str("+12125550123"), col::adrbook::type), "(none)");
}

// The caller-ID a user presents, under each policy of the domain.
TEST_F(starcode_codes_test, caller_id_choice_follows_the_policy)
{
    code("code_sa", "*88");
    tbl_domains.set(domain, col::domains::ani, str("+12125550100"), save::later);
    tbl_users.set(bob, col::users::ani, str("Office:+12125550101"), save::later);
    struct {
        const char* policy;
        const char* ani;  // alice's list before
        const char* dialled;
        const char* state;
        const char* after;
    } const cases[] = {
        {"ani", "", "*88+13035550111", "thanks", "+13035550111"},
        {"nanpa", "", "*88+13035550112", "thanks", "+13035550112"},
        {"nanpa", "+13035550112", "*88+4930123456", "numnotfound", "+13035550112"},
        {"domain", "", "*88+12125550100", "thanks", "+12125550100"},
        {"domain", "+19995550000", "*88+12125550101", "thanks", "+12125550101 +19995550000"},
        {"domain", "", "*88+12125550199", "numnotfound", ""},
        {"own", "+12125550102 Cell:+12125550103 a:b:+12125550104", "*88+12125550103", "thanks",
         "+12125550103 +12125550102 a:b:+12125550104"},
        {"own", "+12125550102", "*88+12125550109", "numnotfound", "+12125550102"},
        {"", "+12125550102", "*88+12125550102", "numnotfound", "+12125550102"},
        {"ani", "", "*88", "numnotfound", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + " " + c.dialled);
        tbl_domains.set(domain, col::domains::anipolicy, str(c.policy), save::later);
        tbl_users.set(alice, col::users::ani, str(c.ani), save::later);
        EXPECT_EQ(dial_once(c.dialled), c.state);
        EXPECT_EQ(cell(tbl_users, alice, col::users::ani), c.after);
    }
}

// The status a room's phone reports, to the action URLs and the domain's
// first PMS link.
TEST_F(starcode_codes_test, room_status_goes_to_the_urls_and_the_pms)
{
    code("code_roomcleaned", "*45");
    tbl_domains.set(domain, col::domains::acturl_roomcleaned, str("http://127.0.0.1/rooms"), save::later);
    // The maid's status, and the room-status code of the RE record: clean
    // (3 vacant, 4 occupied), dirty (1, 2), inspected (5, 6), as the maid
    // is told: marked clean (also for no number), being cleaned, cleaning
    // skipped, needs cleaning, passed the inspection.
    struct {
        const char* dialled;
        const char* status;
        const char* record;
    } const cases[] = {{"*45", "1", "RS3"},   {"*453", "3", "RS1"}, {"*4510", "10", "RS1"},
                       {"*4511", "1", "RS3"}, {"*45x", "0", "RS3"}, {"*452", "2", "RS1"},
                       {"*458", "8", "RS5"}};
    // Without a link only the URL is called.
    EXPECT_EQ(dial_once("*45"), "roomcleaned");
    EXPECT_EQ(action_url_calls.all.size(), 1u);
    EXPECT_TRUE(pms_links.empty());
    for (int d : {domain + 1, domain}) {
        pms_links[d].domain = d;
        pms_links[d].type = str("gcpabx");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialled);
        const int call = code_call();
        EXPECT_EQ(dial(call, c.dialled), "roomcleaned");
        EXPECT_EQ(input(call), c.status);
        ASSERT_FALSE(pms_links[domain].queue.empty());
        EXPECT_EQ(text(pms_links[domain].queue.back()), std::string("\x02RE|RN40|") + c.record + "|\x03");
    }
    EXPECT_TRUE(pms_links[domain + 1].queue.empty());
    // The PMS checks the room in: the same statuses are sent as occupied.
    pms_on_input(pms_links[domain], str("\x02GI|RN40|GNSmith|\x03"));
    EXPECT_EQ(dial_once("*452"), "roomcleaned");
    EXPECT_EQ(text(pms_links[domain].queue.back()), "\x02RE|RN40|RS2|\x03");
    EXPECT_EQ(dial_once("*45"), "roomcleaned");
    EXPECT_EQ(text(pms_links[domain].queue.back()), "\x02RE|RN40|RS4|\x03");
    pms_on_input(pms_links[domain], str("\x02GO|RN40|\x03"));
    EXPECT_EQ(dial_once("*458"), "roomcleaned");
    EXPECT_EQ(text(pms_links[domain].queue.back()), "\x02RE|RN40|RS5|\x03");
    // A domain that keeps maid codes from its PMS sends none.
    const size_t queued = pms_links[domain].queue.size();
    tbl_domains.set(domain, col::domains::uhll_maid_code, str("false"), save::later);
    EXPECT_EQ(dial_once("*45"), "roomcleaned");
    EXPECT_EQ(pms_links[domain].queue.size(), queued);
    tbl_domains.set(domain, col::domains::uhll_maid_code, str(), save::later);
    EXPECT_EQ(log_count("PMS: Room cleaned message sent from domain calls.example.com"), 11);
    EXPECT_EQ(text(action_url_calls.all.back().variables[str("extension")]), "40");
}

// The recording instructions: personal greetings, the announcements of
// attendants, agent groups, IVR nodes and paging groups, and the refusals.
TEST_F(starcode_codes_test, recording_instructions)
{
    code("code_rec", "*97");
    grant("manivr");
    account(77, "attendants", "77");
    account(78, "acds", "78");
    account(79, "alerts", "79");
    account(80, "hoots", "80");
    account(81, "ivrnodes", "81");
    set_account_setting(alice, str("personal_greetings"), str("5 1"));
    const std::string personal = "extensions 20 " + text(prompt_personal_path(alice, str("3"))) +
                                 " personal_greetings 1%203%205 1%205";
    struct {
        const char* dialled;
        const char* state;
        std::string instruction;
    } const cases[] = {
        {"*97*3", "prerec", personal},
        {"*97*7", "unavail", ""},
        {"*97*00", "unavail", ""},
        {"*9777", "prerec", "attendants 77 recordings/att77.wav wavfile"},
        {"*9777*9", "prerec", "attendants 77 recordings/att77.wav wavfile"},
        {"*9777*2", "prerec", "attendants 77 recordings/att2_77.wav wf2"},
        {"*9778*9", "prerec", "acds 78 recordings/acd9_78.wav wavfile9"},
        {"*9778*12", "prerec", "acds 78 recordings/acd0_78.wav wavfile0"},
        {"*9780", "prerec", "hoots 80 recordings/pag80.wav wavfile"},
        {"*9781*4", "prerec", "ivrnodes 81 recordings/ivr81.wav wavfile"},
        {"*9779", "unavail", ""},
        {"*97999", "unavail", ""},
        {"*9741", "unavail", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialled);
        const int call = code_call();
        EXPECT_EQ(dial(call, c.dialled), c.state);
        EXPECT_EQ(input(call), c.instruction);
        tbl_cobjs.delete_row(call);
    }
    EXPECT_EQ(log_count("Unable to record an annoucement for account 79"), 1);
    EXPECT_EQ(log_count("Unable to find account 999 for recording an annoucement "), 1);
    EXPECT_EQ(log_count("Unable to record an annoucement for account 41"), 1);

    // The PIN rule: "always" asks even without a PIN, but not once the PIN
    // was checked; otherwise only a user with a PIN is asked.
    struct {
        const char* rule;
        const char* pin;
        bool checked;
        const char* state;
    } const pins[] = {
        {"always", "", false, "pin"}, {"always", "", true, "prerec"}, {"", "", false, "prerec"},
        {"", "1234", false, "pin"},   {"false", "1234", false, "prerec"},
    };
    for (const auto& p : pins) {
        SCOPED_TRACE(std::string(p.rule) + "/" + p.pin);
        tbl_domains.set(domain, col::domains::mb_enter_pin, str(p.rule), save::later);
        set_account_setting(alice, str("mb_pin"), str(p.pin));
        const int call = code_call();
        EXPECT_EQ(dial(call, "*9777", p.checked), p.state);
        if (std::string(p.state) == "pin") {
            EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i2), "*9777");
        }
        tbl_cobjs.delete_row(call);
    }
}

// Recording an announcement: the cell holds the file as soon as the
// recording starts; "4" in the review deletes it again; an instruction
// whose file lies outside the recordings folder records and stores nothing.
TEST_F(starcode_codes_test, recording_dialog_stores_and_discards)
{
    code("code_rec", "*97");
    grant("manivr");
    account(77, "attendants", "77");
    tbl_attendants.set(77, col::attendants::wavfile, str("old.wav"), save::later);
    int call = code_call();
    ASSERT_EQ(dial(call, "*9777"), "prerec");
    starcode_call(call).on_eof();
    starcode_call(call).on_eof();
    EXPECT_EQ(state(call), "record");
    EXPECT_EQ(cell(tbl_attendants, 77, col::attendants::wavfile), "recordings/att77.wav");
    keys(call, "5#");
    EXPECT_EQ(state(call), "review_rec1");
    keys(call, "4");
    EXPECT_EQ(state(call), "deleted");
    EXPECT_EQ(cell(tbl_attendants, 77, col::attendants::wavfile), "");

    const char* const refused[] = {"attendants 77 ../pbx.xml wavfile", "attendants 77 /etc/passwd wavfile",
                                   "attendants 77 recordings/../x.wav wavfile",
                                   "attendants 77 recordings/a.wav nosuchcolumn",
                                   "attendants 0 recordings/a.wav wavfile"};
    for (const char* instruction : refused) {
        SCOPED_TRACE(instruction);
        tbl_attendants.set(77, col::attendants::wavfile, str("kept.wav"), save::later);
        call = code_call();
        tbl_cobjs.set(call, col::cobjs::is, str("prerec"), save::later);
        tbl_cobjs.set(call, col::cobjs::i1, str(instruction), save::later);
        starcode_call(call).set_state(str("record"));
        EXPECT_EQ(cell(tbl_attendants, 77, col::attendants::wavfile), "kept.wav");
        keys(call, "*");
        EXPECT_EQ(cell(tbl_attendants, 77, col::attendants::wavfile), "kept.wav");
        tbl_cobjs.delete_row(call);
    }
}

// Playing recordings newest first: "#" marks heard and moves to the older
// one, "*" to the newer one, "9" ten older; the speed keys; "6" mails a
// follow-up; each playback leaves a listen record.
TEST_F(starcode_codes_test, playing_recordings)
{
    code("code_play_recs", "*70");
    EXPECT_EQ(dial_once("*70"), "not_allowed");
    grant("playrec");
    int recs[3];
    for (int i = 0; i < 3; i++) {
        recs[i] = tbl_recs.new_row(false);
        tbl_recs.set(recs[i], col::recs::e, str(alice, 0), false);
        tbl_recs.set(recs[i], col::recs::s, str(), false);
        tbl_recs.set(recs[i], col::recs::c, format("rec-call-%d", format_arg_int(i)), false);
        tbl_recs.set(recs[i], col::recs::f, format("recordings/r%d.wav", format_arg_int(i)), true);
    }
    const int record = tbl_cdr.new_row(false);
    tbl_cdr.set(record, col::cdr::i, str("rec-call-1"), false);
    tbl_cdr.set(record, col::cdr::d, str(domain, 0), false);
    tbl_cdr.set(record, col::cdr::f, str("<sip:41@calls.example.com>"), false);
    tbl_cdr.set(record, col::cdr::t0, str("1700000000"), true);

    set_account_setting(20, str("email_address"), str("twenty@calls.example.com"));
    const int call = code_call();
    ASSERT_EQ(dial(call, "*70"), "rec_play1");
    auto value2 = [&] { return cell(tbl_cobjs, call, col::cobjs::i2); };
    starcode_call(call).on_eof();
    starcode_call(call).on_eof();
    starcode_call(call).on_eof();
    EXPECT_EQ(state(call), "rec_play2");
    EXPECT_EQ(value2(), std::to_string(recs[2]));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::if_), "$m/bi_gong1.wav");
    EXPECT_NE(text(tbl_recs.get(recs[2], col::recs::l)).find("\"user\":\"40\""), std::string::npos);
    keys(call, "#");
    EXPECT_EQ(text(tbl_recs.get(recs[2], col::recs::s)), "r");
    EXPECT_EQ(value2(), std::to_string(recs[1]));
    keys(call, "*");
    EXPECT_EQ(value2(), "0");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::if_), "space50");
    tbl_cobjs.set(call, col::cobjs::i2, str(recs[1], 0), save::later);
    keys(call, "9");
    EXPECT_EQ(value2(), "0");
    tbl_cobjs.set(call, col::cobjs::i2, str(recs[1], 0), save::later);
    keys(call, "6");
    EXPECT_EQ(value2(), std::to_string(recs[0]));
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_EQ(queued_mails()[0].recipients, std::vector<std::string>{"<twenty@calls.example.com>"});
    EXPECT_EQ(text(email_header_value(queued_mails()[0].headers, str("Subject"))), "Follow-up on recording");
    const struct {
        const char* key;
        const char* speed;
    } speeds[] = {{"2", "0"}, {"2", "1"}, {"3", "2"}, {"3", "3"}, {"3", "4"}, {"1", "-1"}, {"1", "-2"}};
    for (const auto& s : speeds) {
        keys(call, s.key);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i3), s.speed) << s.key;
    }
    keys(call, "5");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i5), "true");
    keys(call, "0");
    EXPECT_EQ(state(call), "rec_play3");
}

// The redirection put in front of a group's night conditions, changed and
// removed, directly and through the code's dialog.
TEST_F(starcode_codes_test, group_redirection_flag_and_night)
{
    grant("redir");
    struct {
        const char* flag;
        const char* night;
        const char* destination;
        const char* flag_after;
        const char* night_after;
        const char* line;
    } const cases[] = {
        {"night1", "5000", "600", "#t night1", "600 5000", "Setting redirection for 50 in domain calls.example.com to 600"},
        {"#t night1", "600 5000", "700", "#t night1", "700 5000",
         "Changing redirection for 50 in domain calls.example.com to 700"},
        {"#t night1", "700 5000", "", "night1", "5000", "Clearing redirection for 50 in domain calls.example.com"},
        {"#T", "", "600", "#T", "600", "Changing redirection for 50 in domain calls.example.com to 600"},
        {"", "", "600", "#t", "600", "Setting redirection for 50 in domain calls.example.com to 600"},
        {"night1", "5000", "", "night1", "5000", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.flag) + "/" + c.destination);
        tbl_hunts.set(sales, col::hunts::flag, str(c.flag), save::later);
        tbl_hunts.set(sales, col::hunts::night, str(c.night), save::later);
        EXPECT_EQ(set_group_redirection(domain, alice, sales, str("hunts"), str("flag"), str("night"),
                                        str(c.destination)),
                  1);
        EXPECT_EQ(cell(tbl_hunts, sales, col::hunts::flag), c.flag_after);
        EXPECT_EQ(cell(tbl_hunts, sales, col::hunts::night), c.night_after);
        if (*c.line) {
            EXPECT_GE(log_count(c.line), 1);
        }
    }

    code("code_cfaa", "*55");
    tbl_hunts.set(sales, col::hunts::flag, str("night1"), save::later);
    tbl_hunts.set(sales, col::hunts::night, str("5000"), save::later);
    int call = code_call();
    ASSERT_EQ(dial(call, "*5550"), "cfaa");
    keys(call, "6");
    EXPECT_EQ(state(call), "cfaa1");
    keys(call, "00#");
    EXPECT_EQ(state(call), "cfae2");
    EXPECT_EQ(cell(tbl_hunts, sales, col::hunts::night), "600 5000");
    call = code_call();
    ASSERT_EQ(dial(call, "*55"), "cfaa");
    keys(call, "*");
    EXPECT_EQ(state(call), "cfad");
    EXPECT_EQ(cell(tbl_hunts, sales, col::hunts::flag), "night1");
    EXPECT_EQ(cell(tbl_hunts, sales, col::hunts::night), "5000");

    // Without the permission nothing changes and the caller hears so.
    tbl_groups.clear();
    tbl_group_permissions.clear();
    EXPECT_EQ(set_group_redirection(domain, alice, sales, str("hunts"), str("flag"), str("night"), str("600")), 0);
    EXPECT_EQ(cell(tbl_hunts, sales, col::hunts::flag), "night1");
    EXPECT_EQ(dial_once("*5550"), "unavail");
}

// The call menu by the number of parked calls: the callback list, number
// entry, transfer entry, bridge refusal, calling-card callbacks and the
// outbound call.
TEST_F(starcode_codes_test, call_menu_keys)
{
    code("code_cm", "*60");
    int call = code_call();
    ASSERT_EQ(dial(call, "*60"), "cm");
    keys(call, "0");
    EXPECT_EQ(state(call), "cblist");

    set_account_setting(alice, str("callback"), str("100 200 300"));
    keys(call, "2");
    EXPECT_EQ(setting(alice, "callback"), "200 300 100");
    keys(call, "3");
    EXPECT_EQ(setting(alice, "callback"), "300 100");
    keys(call, "x");
    EXPECT_EQ(state(call), "cblist");
    keys(call, "1");
    EXPECT_EQ(state(call), "cmd");
    keys(call, "049*");
    EXPECT_EQ(state(call), "cm");
    keys(call, "0");
    keys(call, "1*");
    EXPECT_EQ(state(call), "cmd");
    EXPECT_EQ(input(call), "*");

    // One parked call: "2" enters the transfer number, "3" and "4" do
    // nothing.
    const int parked[3] = {new_call("orbit"), new_call("orbit"), new_call("orbit")};
    tbl_cobjs.set(parked[0], col::cobjs::ia, str(alice, 0), save::later);
    call = code_call();
    dial(call, "*60");
    keys(call, "34");
    EXPECT_EQ(state(call), "cm");
    keys(call, "2");
    EXPECT_EQ(state(call), "cmt");
    // Three parked calls cannot be bridged.
    tbl_cobjs.set(parked[1], col::cobjs::ia, str(alice, 0), save::later);
    tbl_cobjs.set(parked[2], col::cobjs::ia, str(alice, 0), save::later);
    call = code_call();
    dial(call, "*60");
    keys(call, "4");
    EXPECT_EQ(state(call), "cmbf");
    for (int p : parked)
        tbl_cobjs.delete_row(p);

    // Two calling cards call the user back at the same time.
    account(90, "callingcards", "90");
    account(91, "callingcards", "91");
    call = code_call();
    dial(call, "*60");
    keys(call, "2");
    ASSERT_EQ(wakeup_list().size(), 2u);
    EXPECT_EQ(wakeup_list().begin()->first, std::next(wakeup_list().begin())->first);
    for (const auto& [due, e] : wakeup_list()) {
        EXPECT_EQ(e.account, alice);
        EXPECT_EQ(text(e.kind), "callback");
        EXPECT_EQ(text(e.value1), text(to_global_number(domain, str("40"))));
    }
    EXPECT_EQ(text(wakeup_list().begin()->second.value2), "90");
    EXPECT_EQ(leg_state(call), "terminated");

    // The outbound call becomes an external call that takes the number.
    tbl_domains.set(domain, col::domains::trust_callerid, str("true"), save::later);
    call = code_call();
    dial(call, "*60");
    keys(call, "1");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), "extcall");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::flag), "disa");
    EXPECT_EQ(cell(tbl_legs, tbl_cobjs.get(call, col::cobjs::leg).to_int(), col::legs::ext), std::to_string(alice));
}

// The codes that act on other calls, and where they let the matching go
// on.
TEST_F(starcode_codes_test, codes_on_other_calls)
{
    code("code_park", "*85");
    code("code_retrieve", "*86");
    code("code_conf", "*87");
    code("code_transfer", "*84");
    code("code_c3", "*83");
    code("code_callcell", "*81");
    code("code_teach", "*82");
    code("code_barge", "*80");
    tbl_domains.set(domain, col::domains::orbits, str("*"), save::later);
    struct {
        const char* dialled;
        const char* state;
        const char* line;
    } const cases[] = {
        {"*85", "pe", "Using park orbits *"},
        {"*86", "re", ""},
        {"*861", "unavail", ""},
        {"*87", "unavail", "Conference: No suitable conference room found"},
        {"*84", "unavail", "Transfer: No destination behind the code"},
        {"*84555", "unavail", ""},
        {"*83", "unavail", ""},
        {"*8299", "unavail", "Teach to 99 failed, user not found"},
        {"*8241", "unavail", "Teach to 41 failed, permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialled);
        EXPECT_EQ(dial_once(c.dialled), c.state);
        if (*c.line) {
            EXPECT_GE(log_count(c.line), 1);
        }
    }
    // Bob's only call is on hold: teach finds no call, barge joins it.
    grant("teach");
    grant("barge");
    const int bobs = new_call("attendant");
    const int held = new_leg(bobs, true, "77", bob);
    tbl_legs.set(held, col::legs::state, str("onhold"), save::later);
    EXPECT_EQ(dial_once("*8241"), "unavail");
    EXPECT_EQ(log_count("Teach: No call found"), 1);
    EXPECT_EQ(dial_once("*8041"), "tap");
}

}  // namespace

namespace {

// The call menu reached over a trunk by the caller ID alone asks for the
// mailbox PIN first: no menu key acts before it, the right PIN opens the
// menu; from the user's own phone, or once checked, the menu opens at once.
TEST_F(starcode_codes_test, the_menu_over_a_trunk_asks_for_the_pin_first)
{
    code("code_cm", "*60");
    set_account_setting(alice, str("mb_pin"), str("2580"));
    EXPECT_EQ(dial_once("*60"), "cm");
    int call = code_call();
    tbl_legs.set(tbl_cobjs.get(call, col::cobjs::leg).to_int(), col::legs::trunk, str("1"), save::later);
    EXPECT_EQ(dial(call, "*60"), "pin");
    EXPECT_EQ(dial(call, "*60", true), "cm");
    EXPECT_EQ(dial(call, "*60"), "pin");
    keys(call, "3333");
    EXPECT_EQ(state(call), "wrongpin");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), "starcode");
    keys(call, "2580");
    EXPECT_EQ(state(call), "cm");
    for (const char* column : {"i1", "i2", "i3", "if"})
        EXPECT_EQ(cell(tbl_cobjs, call, str(column)).find("2580"), std::string::npos) << column;
}

// The agent's outbound list: only "1" acts, and the agent group takes the
// call over.
TEST_F(starcode_codes_test, the_outbound_list_key)
{
    account(70, "acds", "70");
    code("code_ob", "*59");
    const int call = code_call();
    ASSERT_EQ(dial(call, "*5970"), "ob");
    EXPECT_EQ(input(call), "70");
    keys(call, "2#*");
    EXPECT_EQ(state(call), "ob");
    keys(call, "1");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), "acd");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::iu), "70");
}

}  // namespace

namespace {

// Do-not-disturb switched by code reaches only the PMS link of the room's
// own domain, and none when the domain keeps do-not-disturb from its PMS.
TEST_F(starcode_codes_test, dnd_by_code_reaches_the_domains_pms_link)
{
    code("code_dnde", "*78");
    code("code_dndd", "*79");
    pms_links[domain + 1].domain = domain + 1;
    pms_links[domain + 1].type = str("gcpabx");
    EXPECT_EQ(dial_once("*78"), "dnde");
    EXPECT_TRUE(pms_links[domain + 1].queue.empty());
    pms_links[domain].domain = domain;
    pms_links[domain].type = str("gcpabx");
    EXPECT_EQ(dial_once("*79"), "dndd");
    ASSERT_EQ(pms_links[domain].queue.size(), 1u);
    EXPECT_EQ(text(pms_links[domain].queue[0]), "\x02RE|RN40|DNN|\x03");
    EXPECT_TRUE(pms_links[domain + 1].queue.empty());
    tbl_domains.set(domain, col::domains::uhll_dnd, str("false"), save::later);
    EXPECT_EQ(dial_once("*78"), "dnde");
    EXPECT_EQ(pms_links[domain].queue.size(), 1u);
    tbl_domains.set(domain, col::domains::uhll_dnd, str(), save::later);
    EXPECT_EQ(log_count("PMS: DND 0 message sent from domain calls.example.com"), 1);
}

}  // namespace

namespace {

// Two parked calls bridged from the menu: the first call's party joins the
// second call, the confirmation plays, and the menu starts again.
TEST_F(starcode_codes_test, two_parked_calls_are_bridged_and_the_menu_starts_again)
{
    code("code_cm", "*60");
    int parked[2], legs[2];
    for (int i = 0; i < 2; i++) {
        parked[i] = new_call("orbit");
        tbl_cobjs.set(parked[i], col::cobjs::ia, str(alice, 0), save::later);
        legs[i] = new_leg(parked[i], true, i == 0 ? "51" : "52");
    }
    const int call = code_call();
    ASSERT_EQ(dial(call, "*60"), "cm");
    keys(call, "4");
    EXPECT_EQ(state(call), "cmbs");
    EXPECT_EQ(cell(tbl_legs, legs[0], col::legs::ref), std::to_string(parked[1]));
    starcode_call(call).on_eof();
    EXPECT_EQ(state(call), "cm");
}

// The conference code while the user has a call on hold: the held party
// and the dialling phone both go into the open room; the user's held leg
// ends and the star-code object lets the row go.
TEST_F(starcode_codes_test, the_conference_code_moves_the_held_party_into_the_room)
{
    code("code_conf", "*87");
    account(95, "conferences", "95");
    tbl_conferences.set(95, col::conferences::type, str("open"), save::later);
    const int other_call = new_call("attendant");
    const int held = new_leg(other_call, true, "61", alice);
    const int party = new_leg(other_call, false, "62");
    tbl_legs.set(held, col::legs::state, str("onhold"), save::later);
    tbl_legs.set(party, col::legs::state, str("connected"), save::later);
    const int call = code_call();
    process_star_code(call, str("*87"), false);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), "conference");
    EXPECT_EQ(cell(tbl_cobjs, other_call, col::cobjs::type), "conference");
    EXPECT_EQ(cell(tbl_cobjs, other_call, col::cobjs::iu), "95");
    EXPECT_EQ(cell(tbl_legs, held, col::legs::state), "terminated");
    EXPECT_NE(cell(tbl_legs, party, col::legs::state), "terminated");
    // The room is chosen only among open rooms.
    tbl_conferences.set(95, col::conferences::type, str("closed"), save::later);
    EXPECT_EQ(dial_once("*87"), "unavail");
}

}  // namespace

namespace {

// The transfer code sends the party of the user's call on hold to the
// destination: that party becomes its call's primary leg and the user's
// held leg ends.
TEST_F(starcode_codes_test, the_transfer_code_hands_the_held_party_on)
{
    code("code_transfer", "*84");
    const int other_call = new_call("attendant");
    const int held = new_leg(other_call, true, "61", alice);
    const int party = new_leg(other_call, false, "62");
    tbl_legs.set(held, col::legs::state, str("onhold"), save::later);
    tbl_legs.set(party, col::legs::state, str("connected"), save::later);
    EXPECT_EQ(dial_once("*8441"), "trans");
    EXPECT_EQ(cell(tbl_cobjs, other_call, col::cobjs::leg), std::to_string(party));
    EXPECT_EQ(cell(tbl_legs, held, col::legs::state), "terminated");
}

}  // namespace

namespace {

// The one parked call of the user is sent to the number typed in "cmt",
// and the menu starts again.
TEST_F(starcode_codes_test, the_parked_call_is_transferred_from_the_menu)
{
    code("code_cm", "*60");
    const int parked = new_call("orbit");
    tbl_cobjs.set(parked, col::cobjs::ia, str(alice, 0), save::later);
    tbl_cobjs.set(parked, col::cobjs::iu, str(sales, 0), save::later);
    new_leg(parked, true, "51");
    const int call = code_call();
    ASSERT_EQ(dial(call, "*60"), "cm");
    keys(call, "2");
    ASSERT_EQ(state(call), "cmt");
    keys(call, "41#");
    EXPECT_NE(cell(tbl_cobjs, parked, col::cobjs::type), "orbit");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::from), cell(tbl_cobjs, call, col::cobjs::to));
    EXPECT_EQ(state(call), "cm");
}

}  // namespace

// Conference rooms: admission by PIN, the conference number a caller gets,
// the limit, the entry into the mix and the recording of the conference.
#include "../presence/presence_fixture.h"
#include "db/large_table.h"
#include "pbx/conference/conference_call.h"
#include "server/recording_commands.h"
#include "system/bridge/srv_catalogue.h"
#include "pbx/mail/email_outbox.h"
#include "support/queued_mails.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

class conference_test : public presence_test {
protected:
    static constexpr int room = 27;       // conference room "80"
    static constexpr int other_room = 28;  // "81"

    void SetUp() override
    {
        presence_test::SetUp();
        tbl_conferences.clear();
        tbl_schedules.clear();
        tbl_recs.clear();
        clear_conference_recordings();
        ctrl_write_registry(setting::terminate_dtmf, str("false"), false);
        account(room, "conferences", "80");
        account(other_room, "conferences", "81");
    }
    void TearDown() override
    {
        tbl_conferences.clear();
        tbl_schedules.clear();
        tbl_recs.clear();
        clear_conference_recordings();
        presence_test::TearDown();
    }
    void room_cells(int which, std::initializer_list<std::pair<const char*, const char*>> cells)
    {
        for (const auto& [column, value] : cells)
            tbl_conferences.set(which, str(column), str(value), save::later);
    }
    // A caller of the room, started.
    int caller(int which, const char* port)
    {
        const int call = new_call("conference");
        tbl_cobjs.set(call, col::cobjs::iu, str(which, 0), save::later);
        new_leg(call, true, port);
        conference_call(call, 0).start();
        return call;
    }
    void keys(int call, const char* typed)
    {
        for (const char* k = typed; *k; k++)
            conference_call(call, 0).on_dtmf(str(std::string(1, *k).c_str()));
    }
    // Plays the prompts of the call to their end.
    void play_out(int call)
    {
        for (int i = 0; i < 20 && tbl_cobjs.row_exists(call) && cell(tbl_cobjs, call, col::cobjs::is) != "conference";
             i++) {
            const std::string before = cell(tbl_cobjs, call, col::cobjs::is) + cell(tbl_cobjs, call, col::cobjs::if_);
            conference_call(call, 0).on_playback_end();
            if (!tbl_cobjs.row_exists(call) ||
                cell(tbl_cobjs, call, col::cobjs::is) + cell(tbl_cobjs, call, col::cobjs::if_) == before)
                break;
        }
    }
};

TEST_F(conference_test, pins_admit_as_chair_or_participant)
{
    struct row {
        const char* name;
        const char* pin;
        const char* upin;
        const char* typed;
        const char* state;  // after the keys
        const char* role;
    } cases[] = {
        {"moderator PIN", "1234", "99", "1234", "entconf", "chair"},
        {"participant PIN", "1234", "99", "99", "entconf", "participant"},
        {"wrong PIN, declared on #", "1234", "99", "555#", "wrongpin", ""},
        {"no key yet", "1234", "99", "12", "welcome", ""},
        {"empty moderator PIN admits no chair", "", "99", "#", "wrongpin", ""},
        {"empty participant PIN: # admits a participant", "1234", "", "#", "entconf", "participant"},
    };
    for (const row& c : cases) {
        room_cells(room, {{"pin", c.pin}, {"upin", c.upin}, {"intro", ""}});
        const int call = caller(room, "p1");
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), "welcome") << c.name;
        keys(call, c.typed);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), c.state) << c.name;
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i3), c.role) << c.name;
        if (std::string(c.state) == "entconf") {
            EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i4), "-27") << c.name;
            EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i1), "") << c.name;  // the PIN is not kept
        }
        tbl_cobjs.clear();
        tbl_legs.clear();
    }
}

TEST_F(conference_test, equal_moderator_pins_of_two_schedules_never_share_a_mix)
{
    room_cells(room, {{"type", "scheduled"}});
    room_cells(other_room, {{"type", "scheduled"}});
    const int mine = tbl_schedules.new_row(false);
    tbl_schedules.set(mine, col::schedules::id, str(room, 0), save::later);
    tbl_schedules.set(mine, col::schedules::mpin, str("123"), save::later);
    const int theirs = tbl_schedules.new_row(false);
    tbl_schedules.set(theirs, col::schedules::id, str(other_room, 0), save::later);
    tbl_schedules.set(theirs, col::schedules::mpin, str("0123"), save::later);
    const int a = caller(room, "p1");
    play_out(a);
    keys(a, "123#");
    const int b = caller(other_room, "p2");
    play_out(b);
    keys(b, "0123#");
    EXPECT_EQ(cell(tbl_cobjs, a, col::cobjs::i4), std::to_string(mine));
    EXPECT_EQ(cell(tbl_cobjs, b, col::cobjs::i4), std::to_string(theirs));
    EXPECT_EQ(cell(tbl_cobjs, a, col::cobjs::i3), "chair " + std::to_string(mine));
    // A PIN of the other room's schedule is wrong here.
    const int c = caller(room, "p3");
    play_out(c);
    keys(c, "0123#");
    EXPECT_EQ(cell(tbl_cobjs, c, col::cobjs::is), "wrongpin");
}

TEST_F(conference_test, the_caller_over_the_limit_hears_try_later_and_is_hung_up)
{
    room_cells(room, {{"limit", "3"}, {"intro", "none"}});
    std::vector<int> calls;
    for (const char* port : {"p1", "p2", "p3", "p4"})
        calls.push_back(caller(room, port));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(cell(tbl_cobjs, calls[size_t(i)], col::cobjs::is), "conference") << i;
    const int fourth = calls[3];
    EXPECT_EQ(cell(tbl_cobjs, fourth, col::cobjs::is), "later");
    std::string posted;
    for (const recorded_message& m : take_posted_commands())
        posted += text(m.value);
    EXPECT_NE(posted.find("aa_try_later.wav"), std::string::npos);
    conference_call(fourth, 0).on_playback_end();
    for (int leg : tbl_legs.find_all(col::legs::ref, str(fourth, 0)))
        EXPECT_EQ(cell(tbl_legs, leg, col::legs::state), "terminated");
}

TEST_F(conference_test, the_second_participant_starts_the_recording_and_the_last_one_out_files_it)
{
    room_cells(room, {{"intro", "none"}, {"record", "true"}});
    const int first = caller(room, "p1");
    EXPECT_FALSE(is_conference_recording(-room));
    const int second = caller(room, "p2");
    EXPECT_TRUE(is_conference_recording(-room));
    conference_call(second, 0).on_hangup();
    tbl_cobjs.set(second, col::cobjs::is, str("gone"), save::later);
    EXPECT_EQ(tbl_recs.get_next_row(), 1);  // one is still inside
    conference_call(first, 0).on_hangup();
    EXPECT_FALSE(is_conference_recording(-room));
    ASSERT_EQ(tbl_recs.get_next_row(), 2);
    const std::string file = text(tbl_recs.get(1, col::recs::f));
    EXPECT_EQ(file.rfind("recordings/conf-", 0), 0u) << file;
    EXPECT_EQ(text(tbl_recs.get(1, col::recs::C)), "gsm");
    EXPECT_EQ(text(tbl_recs.get(1, col::recs::a)), std::to_string(room));
}

// The command settings at their built-in values (the test registry starts
// empty).
void default_command_settings()
{
    for (int index : {int(setting::conf_terminate), int(setting::conf_list), int(setting::conf_mute),
                      int(setting::conf_unmute), int(setting::conf_muteall), int(setting::conf_unmuteall)})
        ctrl_write_registry(index, str(setting_slot(index).default_value), false);
}

TEST_F(conference_test, keypad_commands_act_for_their_callers)
{
    room_cells(room, {{"intro", "none"}});
    default_command_settings();
    struct row {
        const char* what;
        int presser;           // index of the caller that types
        const char* typed;
        const char* log_line;  // "" when nothing may be logged
        int hung_up;           // callers hung up (the others)
    };
    const row rows[] = {
        {"the moderator clears the conference", 0, "*9", "Conference cleared up by pressing *9", 2},
        {"a participant cannot clear it", 1, "*9", "", 0},
        {"anybody mutes the own port", 1, "*1", "Conference: *1 is pressed, mute the leg p2", 0},
        {"a further digit matches nothing", 1, "*12", "Conference: *1 is pressed, mute the leg p2", 0},
        {"the moderator mutes everybody", 0, "*7", "Conference: *7 is pressed, mute the conf -27 users", 0},
        {"a participant cannot mute everybody", 2, "*7", "", 0},
        {"a participant unmutes the own port", 2, "*2", "Conference: *2 is pressed, unmute the leg p3", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<int> calls;
        for (const char* port : {"p1", "p2", "p3"})
            calls.push_back(caller(room, port));
        tbl_cobjs.set(calls[0], col::cobjs::i3, str("chair"), save::later);
        for (int call : calls)
            ASSERT_EQ(cell(tbl_cobjs, call, col::cobjs::is), "conference");
        clear_log();
        take_posted_commands();
        keys(calls[size_t(r.presser)], r.typed);
        if (*r.log_line) {
            EXPECT_EQ(log_count(r.log_line), 1);
        } else {
            for (const std::string& line : captured_log())
                EXPECT_EQ(line.find("Conference: "), std::string::npos) << line;
        }
        int hung_up = 0;
        for (int call : calls)
            if (call != calls[size_t(r.presser)] &&
                log_count("Conference call " + std::to_string(call) + " cleared up by pressing *9") == 1)
                hung_up++;
        EXPECT_EQ(hung_up, r.hung_up);
        EXPECT_EQ(cell(tbl_cobjs, calls[size_t(r.presser)], col::cobjs::is), "conference");
        tbl_cobjs.clear();
        tbl_legs.clear();
    }
}

TEST_F(conference_test, a_changed_command_matches_only_when_complete)
{
    room_cells(room, {{"intro", "none"}});
    default_command_settings();
    const str saved = ctrl_read_registry(setting::conf_mute);
    ctrl_write_registry(setting::conf_mute, str("*55"), false);
    const int call = caller(room, "p1");
    clear_log();
    keys(call, "*5");
    EXPECT_EQ(log_count("Conference: *55 is pressed, mute the leg p1"), 0);
    keys(call, "5");
    EXPECT_EQ(log_count("Conference: *55 is pressed, mute the leg p1"), 1);
    ctrl_write_registry(setting::conf_mute, saved, false);
}

TEST_F(conference_test, the_participant_list_goes_to_the_moderator_by_mail)
{
    room_cells(room, {{"intro", "none"}});
    hold_queued_mails();
    tbl_extensions.set(alice, col::extensions::email_address, str("alice@calls.example.com"), save::later);
    std::vector<int> calls;
    for (const char* port : {"p1", "p2", "p3"})
        calls.push_back(caller(room, port));
    tbl_cobjs.set(calls[0], col::cobjs::i3, str("chair"), save::later);
    tbl_legs.set(tbl_cobjs.get(calls[0], col::cobjs::leg).to_int(), col::legs::ext, str(alice, 0), save::later);
    tbl_cobjs.set(calls[1], col::cobjs::i5, str(), save::later);
    conference_call(calls[0], 0).send_participant_list(alice);
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_EQ(queued_mails()[0].recipients, std::vector<std::string>{"<alice@calls.example.com>"});
    EXPECT_EQ(queued_mails()[0].type, "text/html");
    // No address: no mail.
    conference_call(calls[0], 0).send_participant_list(bob);
    EXPECT_EQ(queued_mails().size(), 1u);
    hold_queued_mails();
}

}  // namespace

// Voicemail callbacks: the cell-phone chain by "cell_mwi" and the
// supervisor chain by "super_mwi", each check called as its timer job
// would call it (the clock is the test: it runs the checks in turn and
// reads the delay each one arms).
#include "pbx/caller/caller_call_fixture.h"
#include "pbx/account/account_settings.h"
#include "pbx/mail/email_index.h"
#include "pbx/mailbox/voicemail_callbacks.h"

namespace {

class voicemail_callbacks : public caller_call_fixture {
protected:
    void SetUp() override
    {
        caller_call_fixture::SetUp();
        cell_phone_callbacks.clear();
        supervisor_callbacks.clear();
        tbl_messages.clear();
        email_index.clear();  // an earlier test's addresses would join the counters
        ctrl_write_setting(setting::cellphone_timeout, str("25"));
    }
    void TearDown() override
    {
        cell_phone_callbacks.clear();
        supervisor_callbacks.clear();
        tbl_messages.clear();
        caller_call_fixture::TearDown();
    }
    void waiting_message(bool fresh = true)
    {
        const int row = tbl_messages.new_row(false);
        tbl_messages.set(row, col::messages::user, str(bob, 0), save::later);
        tbl_messages.set(row, col::messages::type, str("vmail"), save::later);
        tbl_messages.set(row, col::messages::new_, str(fresh ? "true" : "false"), save::now);
    }
    void cell_phone(const char* number, const char* out = "")
    {
        const int row = tbl_cells.new_row(false);
        tbl_cells.set(row, col::cells::user, str(bob, 0), save::later);
        tbl_cells.set(row, col::cells::number, str(number), save::later);
        tbl_cells.set(row, col::cells::out, str(out), save::later);
    }
    void set(const char* column, const char* value) { set_account_setting(bob, str(column), str(value)); }
    // The numbers called since the last look, from the log.
    static std::vector<std::string> called()
    {
        std::vector<std::string> out;
        for (const std::string& t : captured_log()) {
            for (const char* head : {"Calling cell phone ", "Supervisor callback: Calling cell phone "})
                if (t.rfind(head, 0) == 0)
                    out.push_back(t.substr(std::string(head).size(), t.find(' ', std::string(head).size()) -
                                                                          std::string(head).size()));
        }
        clear_log();
        global_log.last_text = str();
        return out;
    }
};

// The supervisor chain climbs the levels that have numbers, each for its
// attempts and pause, and ends after the last with its log line.
TEST_F(voicemail_callbacks, the_supervisor_chain_escalates_level_by_level)
{
    waiting_message();
    set("super_mwi", "120");
    set("super_number2", "200 100");
    set("super_retries2", "2");
    set("super_pause2", "30");
    set("super_number3", "300");
    schedule_voicemail_callbacks(bob);
    ASSERT_EQ(supervisor_callbacks.count(bob), 1u);
    EXPECT_EQ(supervisor_callbacks[bob].timer.seconds_left(), 120);
    EXPECT_EQ(text(mail_counters_json()), "{\"supervisor_callbacks\":1}");
    // A second message changes nothing while the chain is pending.
    schedule_voicemail_callbacks(bob);
    EXPECT_EQ(supervisor_callbacks[bob].timer.seconds_left(), 120);
    clear_log();

    struct step {
        std::vector<std::string> calls;
        int level;
        int retries_left;
        int next_seconds;  // -1: the chain has ended
    } const steps[] = {
        {{"100", "200"}, 1, 1, 30},
        {{"100", "200"}, 1, 0, 30},
        {{"300"}, 2, 0, 600},
        {{}, 0, 0, -1},
    };
    for (size_t i = 0; i < std::size(steps); i++) {
        SCOPED_TRACE(i);
        check_supervisor_callback(bob);
        const bool ended = steps[i].next_seconds < 0;
        EXPECT_EQ(log_count("Message for 41 could not be delivered to any of the supervisors"), ended ? 1 : 0);
        EXPECT_EQ(called(), steps[i].calls);
        if (ended) {
            EXPECT_EQ(supervisor_callbacks.count(bob), 0u);
            continue;
        }
        ASSERT_EQ(supervisor_callbacks.count(bob), 1u);
        EXPECT_EQ(supervisor_callbacks[bob].level, steps[i].level);
        EXPECT_EQ(supervisor_callbacks[bob].retries, steps[i].retries_left);
        EXPECT_EQ(supervisor_callbacks[bob].timer.seconds_left(), steps[i].next_seconds);
    }
    // Heard messages end a new chain at its first check.
    tbl_messages.clear();
    waiting_message(false);
    schedule_voicemail_callbacks(bob);
    check_supervisor_callback(bob);
    EXPECT_EQ(supervisor_callbacks.count(bob), 0u);
    EXPECT_TRUE(called().empty());
}

TEST_F(voicemail_callbacks, the_last_level_used_up_is_logged_once)
{
    waiting_message();
    set("super_number5", "500");
    check_supervisor_callback(bob);
    EXPECT_EQ(called(), std::vector<std::string>{"500"});
    EXPECT_EQ(supervisor_callbacks[bob].level, 4);
    clear_log();
    global_log.last_text = str();
    check_supervisor_callback(bob);
    EXPECT_EQ(supervisor_callbacks.count(bob), 0u);
    EXPECT_EQ(log_count("Message for 41 could not be delivered to any of the supervisors"), 1);
}

// The cell phones: "true" calls at once (a phone marked "out" "false" is
// skipped) and the next check ends a chain of one attempt; a delay arms the
// first check; a busy owner is tried again after 60 seconds.
TEST_F(voicemail_callbacks, cell_phones_are_called_at_once_or_after_the_delay)
{
    waiting_message();
    cell_phone("+12125550111");
    cell_phone("+12125550112", "false");
    set("cell_mwi", "true");
    schedule_voicemail_callbacks(bob);
    EXPECT_EQ(called(), std::vector<std::string>{"+12125550111"});
    ASSERT_EQ(cell_phone_callbacks.count(bob), 1u);
    EXPECT_EQ(cell_phone_callbacks[bob].timer.seconds_left(), 600);
    EXPECT_EQ(cell_phone_callbacks[bob].retries, 0);
    check_cell_phone_callback(bob);
    EXPECT_EQ(cell_phone_callbacks.count(bob), 0u);
    EXPECT_TRUE(called().empty());

    set("cell_mwi", "30");
    set("cell_retries", "3");
    schedule_voicemail_callbacks(bob);
    EXPECT_TRUE(called().empty());
    EXPECT_EQ(cell_phone_callbacks[bob].timer.seconds_left(), 30);
    EXPECT_EQ(cell_phone_callbacks[bob].pause, 3600);
    // Busy: no call, back in 60 seconds with the attempts counted anew.
    const int call = new_call("attendant");
    new_leg(call, false, "71", bob);
    check_cell_phone_callback(bob);
    EXPECT_EQ(log_count("User 41 is busy at the moment, re-try delivering message to cell phone after 60 seconds"), 1);
    EXPECT_TRUE(called().empty());
    EXPECT_EQ(cell_phone_callbacks[bob].timer.seconds_left(), 60);
    EXPECT_EQ(cell_phone_callbacks[bob].retries, 2);
}

}  // namespace

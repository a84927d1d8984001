// The mailbox call over call rows: the owner's PIN entry with its failure
// limit, a caller's message kept or discarded by its length, and the
// owner's reading keys, through the same operations the call events use.
#include <gtest/gtest.h>

#include <string>

#include "../call_test_fixture.h"
#include "core/file.h"
#include "core/time_text.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/pin_attempts.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/mailbox/mailbox_notices.h"
#include "pbx/mailbox/voicemail_callbacks.h"
#include "pbx/mail/email_messages.h"
#include "support/queued_mails.h"
#include "support/scratch_folder.h"

namespace {

namespace msg = col::messages;

class mailbox_call_test : public call_test {
protected:
    static void SetUpTestSuite()
    {
        folder.enter("mailbox_call");
        call_test::SetUpTestSuite();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;

    void SetUp() override
    {
        call_test::SetUp();
        tbl_messages.clear();
        pin_attempts_clear();
        cell_phone_callbacks.clear();
        supervisor_callbacks.clear();
    }
    void TearDown() override
    {
        tbl_messages.clear();
        call_test::TearDown();
    }
    // A call in bob's mailbox from the extension given (bob: the owner).
    int mailbox_of_bob(int caller)
    {
        const int call = new_call("mailbox");
        tbl_cobjs.set(call, col::cobjs::iu, str(bob, 0), save::later);
        new_leg(call, true, "31", caller);
        mailbox_call(call, 0).start(false, 0);
        return call;
    }
    void keys(int call, const char* typed)
    {
        for (const char* k = typed; *k; k++)
            mailbox_call(call, 0).on_dtmf(str(*k, 1));
    }
    std::string state(int call) { return cell(tbl_cobjs, call, col::cobjs::is); }
    int voicemail(const char* state_text, const char* callid = "")
    {
        const int row = tbl_messages.new_row(false);
        const str file = str("recordings/msg") + str(row, 0) + str(".wav");
        write_file(str("RIFF"), file);
        tbl_messages.set(row, msg::user, str(bob, 0), save::later);
        tbl_messages.set(row, msg::type, str("vmail"), save::later);
        tbl_messages.set(row, msg::new_, str(state_text), save::later);
        tbl_messages.set(row, msg::filename, file, save::later);
        tbl_messages.set(row, msg::callid, str(callid), save::later);
        tbl_messages.set(row, msg::start, format_seconds_ms(time_ms::now()), save::now);
        return row;
    }
};

// Four digits log in without "#"; two and "#" are one wrong PIN; with
// "mb_fail_count" 3 the fourth wrong PIN ends the call; the typed keys
// never reach the call row or the log.
TEST_F(mailbox_call_test, the_pin_entry_and_its_failure_limit)
{
    set_account_setting(bob, str("mb_pin"), str("4711"));
    tbl_domains.set(domain, col::domains::mb_fail_count, str("3"), save::later);
    struct {
        const char* typed;
        const char* state;
    } const cases[] = {{"4711", "menu"}, {"47#", "wrong_pin"}, {"*4711", "menu"}, {"4712", "wrong_pin"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const int call = mailbox_of_bob(bob);
        ASSERT_EQ(state(call), "ask_pin");
        keys(call, c.typed);
        EXPECT_EQ(state(call), c.state);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i2), "");
        tbl_cobjs.delete_row(call);
    }
    pin_attempts_clear();
    const int call = mailbox_of_bob(bob);
    for (int attempt = 1; attempt <= 3; attempt++) {
        keys(call, "9999");
        EXPECT_EQ(state(call), "wrong_pin") << attempt;
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i6), std::to_string(attempt));
        pin_attempts_clear();  // the per-account lock is not what this checks
    }
    keys(call, "9999");
    EXPECT_EQ(log_count("User 41@calls.example.com failed 3 times trying to access the mailbox. Hangup cobj " +
                        std::to_string(call)),
              1);
    for (const std::string& line : captured_log())
        EXPECT_EQ(line.find("4711"), std::string::npos) << line;
}

// Five wrong PINs within minutes lock the owner's PIN: the right PIN then
// fails too.
TEST_F(mailbox_call_test, wrong_mailbox_pins_count_toward_the_account_lock)
{
    set_account_setting(bob, str("mb_pin"), str("4711"));
    const int call = mailbox_of_bob(bob);
    for (int attempt = 0; attempt < 5; attempt++)
        keys(call, "9999");
    keys(call, "4711");
    EXPECT_EQ(state(call), "wrong_pin");
}

// A right PIN ends the count: four wrong ones, the right one, then one
// more wrong one leave the PIN open.
TEST_F(mailbox_call_test, a_right_pin_ends_the_count_toward_the_lock)
{
    set_account_setting(bob, str("mb_pin"), str("4711"));
    const int call = mailbox_of_bob(bob);
    for (int attempt = 0; attempt < 4; attempt++)
        keys(call, "9999");
    keys(call, "4711");
    EXPECT_EQ(state(call), "menu");
    const int again = mailbox_of_bob(bob);
    keys(again, "9999");
    keys(again, "4711");
    EXPECT_EQ(state(again), "menu");
    EXPECT_FALSE(is_pin_locked(bob, time_ms::now().value));
}

// A caller's message: created when recording starts, kept as a voicemail
// with the leg's Call-ID when "#" ends it, discarded when the caller hangs
// up before "mb_min_dur".
TEST_F(mailbox_call_test, a_message_is_kept_or_discarded_by_its_length)
{
    struct {
        const char* min_dur;
        int seconds;
        bool by_key;
        bool kept;
    } const cases[] = {{"5", 3, false, false}, {"5", 3, true, true}, {"", 2, false, true}, {"0", 0, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.min_dur) + " " + std::to_string(c.seconds) + (c.by_key ? " key" : " hang-up"));
        tbl_messages.clear();
        tbl_domains.set(domain, col::domains::mb_min_dur, str(c.min_dur), save::later);
        const int call = mailbox_of_bob(alice);
        ASSERT_EQ(state(call), "announcement");
        mailbox_call(call, 0).on_eof();
        ASSERT_EQ(state(call), "record");
        const int row = std::stoi(cell(tbl_cobjs, call, col::cobjs::i4));
        EXPECT_EQ(cell(tbl_messages, row, msg::type), "com");
        time_ms start = time_ms::now();
        start.value -= uint64_t(c.seconds) * 1000 + 100;
        tbl_messages.set(row, msg::start, format_seconds_ms(start), save::now);
        if (c.by_key) {
            keys(call, "#");
            EXPECT_EQ(state(call), "after_recording");
        }
        mailbox_call(call, 0).on_hangup();
        EXPECT_EQ(tbl_messages.row_exists(row), c.kept);
        if (c.kept) {
            EXPECT_EQ(cell(tbl_messages, row, msg::type), "vmail");
            EXPECT_EQ(cell(tbl_messages, row, msg::callid), "leg-31@test");
            EXPECT_EQ(cell(tbl_messages, row, msg::duration), std::to_string(c.seconds));
            EXPECT_EQ(cell(tbl_messages, row, msg::when), "send");  // the file is not written yet
            EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::sc), "200");
        } else {
            EXPECT_EQ(log_count("Voicemail from <sip:40@calls.example.com> to 41 too short, discarding it"), 1);
            EXPECT_EQ(log_count("Voice mail message " + std::to_string(row) +
                                " may be too short, not sending MWI"),
                      1);
        }
        tbl_cobjs.delete_row(call);
    }
}

// The owner reads: "1" lists, the end of the summary reads the first
// message; "7" flags it and deletes its copies at once; the flagged row
// goes when the call ends and message waiting counts what is left.
TEST_F(mailbox_call_test, reading_and_deleting_messages)
{
    const int first = voicemail("true", "copy@test");
    const int second = voicemail("false");
    const int copy = tbl_messages.new_row(false);
    tbl_messages.set(copy, msg::user, str(alice, 0), save::later);
    tbl_messages.set(copy, msg::type, str("vmail"), save::later);
    tbl_messages.set(copy, msg::filename, tbl_messages.get(first, msg::filename), save::later);
    tbl_messages.set(copy, msg::callid, str("copy@test"), save::now);
    const int call = mailbox_of_bob(bob);  // no PIN: straight to the messages
    EXPECT_EQ(state(call), "name_greet");
    keys(call, "2");
    EXPECT_EQ(state(call), "read_messages");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i3), "1 1 0 0");
    mailbox_call(call, 0).on_eof();
    EXPECT_EQ(state(call), "read_short");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i1),
              std::to_string(first) + ":1 " + std::to_string(second) + ":2");
    keys(call, "7");
    EXPECT_EQ(state(call), "message_deleted");
    EXPECT_TRUE(tbl_messages.row_exists(first));
    EXPECT_FALSE(tbl_messages.row_exists(copy));
    EXPECT_EQ(cell(tbl_messages, first, msg::urgent), "deleted");
    mailbox_call(call, 0).on_hangup();
    EXPECT_FALSE(tbl_messages.row_exists(first));
    EXPECT_TRUE(tbl_messages.row_exists(second));
    EXPECT_EQ(text(get_account_setting(bob, str("vm_indicator"))), "0/1 (0/0)");
}

}  // namespace

namespace {

// A caller's first state by the owner's size limit and retention rule:
// with "room" the oldest messages make space, with a number of days the
// mailbox is full (and the owner told once); a limit of 0 only announces.
TEST_F(mailbox_call_test, the_size_limit_and_the_policy_choose_the_callers_first_state)
{
    struct {
        const char* size;
        const char* policy;
        const char* state;
        int left;
        size_t mails;
    } const cases[] = {
        {"3", "room", "announcement", 2, 0}, {"3", "30", "full", 3, 1}, {"4", "30", "announcement", 3, 0},
        {"0", "30", "anorec", 3, 0},         {"", "", "announcement", 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.policy);
        tbl_messages.clear();
        cell_phone_callbacks.clear();
        supervisor_callbacks.clear();
        hold_queued_mails();
        tbl_extensions.set(bob, col::extensions::email_address, str("bob@example.com"), save::later);
        tbl_extensions.set(bob, col::extensions::mb_size, str(c.size), save::later);
        tbl_extensions.set(bob, col::extensions::mb_policy, str(c.policy), save::later);
        tbl_domains.set(domain, col::domains::mb_size, str(), save::later);
        int oldest = 0;
        for (int i = 0; i < 3; i++) {
            const int row = voicemail("true");
            time_ms start = time_ms::now();
            start.value -= uint64_t(3 - i) * 3600 * 1000;
            tbl_messages.set(row, msg::start, format_seconds_ms(start), save::now);
            if (i == 0)
                oldest = row;
        }
        const int call = mailbox_of_bob(alice);
        EXPECT_EQ(state(call), c.state);
        EXPECT_EQ(tbl_messages.count(msg::user, str(bob, 0)), c.left);
        EXPECT_EQ(tbl_messages.row_exists(oldest), c.left == 3);
        ASSERT_EQ(queued_mails().size(), c.mails);
        if (c.mails > 0) {
            EXPECT_EQ(queued_mails()[0].recipients, std::vector<std::string>{"<bob@example.com>"});
            EXPECT_EQ(text(queued_mails()[0].type), "text/html");
        }
        tbl_cobjs.delete_row(call);
    }
}

}  // namespace

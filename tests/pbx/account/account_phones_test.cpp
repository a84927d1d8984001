// Registrations of an account: removal, registered time, leg counts.
#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_phones.h"
#include "pbx/mailbox/sent_notifies.h"
#include "pbx/registrar/registrar_contacts.h"
#include "support/log_capture.h"
#include "support/control_standin.h"
#include "system/threads.h"

namespace {

constexpr int alice = 10;  // extension row 1
constexpr int hunt = 11;
constexpr int64_t second_ns = 1000000000;

class account_phones : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("account_phones_test", 1);
        clear();
        tbl_users.set(alice, col::users::type, str("extensions"), save::later);
        tbl_users.set(alice, col::users::id, str("1"), save::later);
        tbl_users.set(alice, col::users::domain, str("2"), save::later);
        tbl_users.set(hunt, col::users::type, str("hunts"), save::later);
        tbl_users.set(hunt, col::users::id, str("1"), save::later);
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("account_phones_test", 2);
        take_posted_commands();
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_users, (table*)&tbl_extensions, (table*)&tbl_registrations,
                         (table*)&tbl_regidx, (table*)&tbl_macs})
            t->clear();
        rebuild_user2mac();
        for (int leg = tbl_legs.first(); leg > 0; leg = tbl_legs.first())
            tbl_legs.delete_row(leg);
    }
    static int registration(int account, time_ns start, const char* event = "")
    {
        int row = tbl_registrations.new_row(false);
        tbl_registrations.set(row, "fuser", str(account, 0), save::later);
        tbl_registrations.set(row, "tuser", str(account, 0), save::later);
        tbl_registrations.set(row, "domain", str("2"), save::later);
        tbl_registrations.set(row, "event", str(event), save::later);
        tbl_registrations.set(row, "start", time_to_hex(start), save::later);
        tbl_registrations.set(row, "contact", str("<sip:phone@192.0.2.1>"), save::later);
        tbl_registrations.set(row, "callid", str(row, 0) + str("@phone"), save::later);
        int idx = tbl_regidx.new_row(false);
        tbl_regidx.set(idx, "reg", str(row, 0), save::later);
        return row;
    }
    static std::string total() { return text(tbl_extensions.get(1, "total_reg")); }
    static std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }
};

}  // namespace

TEST_F(account_phones, registered_time_is_counted_once)
{
    const time_ns now = monotonic_now();
    tbl_extensions.set(1, "total_reg", str("100"), save::later);
    registration(alice, time_ns{now.value - 30 * second_ns});
    registration(alice, time_ns{now.value - 10 * second_ns});
    registration(alice, time_ns{now.value - 50 * second_ns}, "dialog");  // a subscription
    EXPECT_EQ(update_registered_time_at(alice, now), 140);
    EXPECT_EQ(total(), "140");
    EXPECT_EQ(update_registered_time_at(alice, now), 140);
    EXPECT_EQ(update_registered_time_at(alice, time_ns{now.value + 5 * second_ns}), 150);
    EXPECT_EQ(update_registered_time(hunt), 0);
    EXPECT_EQ(update_registered_time(0), 0);
}

TEST_F(account_phones, a_start_in_the_future_adds_and_takes_nothing)
{
    const time_ns now = monotonic_now();
    tbl_extensions.set(1, "total_reg", str("100"), save::later);
    int row = registration(alice, time_ns{now.value + 3600 * second_ns});
    tbl_registrations.set(row, "accounted", str("20"), save::later);
    EXPECT_EQ(update_registered_time_at(alice, now), 100);
    // A stored count above the elapsed time never lowers the total.
    tbl_registrations.set(row, "start", time_to_hex(time_ns{now.value - 5 * second_ns}), save::later);
    EXPECT_EQ(update_registered_time_at(alice, now), 100);
    EXPECT_EQ(text(tbl_registrations.get(row, "accounted")), "5");
    // Without registrations the stored total is returned and nothing written.
    tbl_registrations.clear();
    tbl_extensions.set(1, "total_reg", str("77"), save::later);
    EXPECT_EQ(update_registered_time_at(alice, now), 77);
}

TEST_F(account_phones, deleting_registrations_and_subscriptions)
{
    const time_ns start{monotonic_now().value - 20 * second_ns};
    int reg = registration(alice, start);
    int sub = registration(alice, start, "message-summary");
    delete_registration(sub);
    EXPECT_FALSE(tbl_registrations.row_exists(sub));
    EXPECT_EQ(tbl_regidx.find_first("reg", str(sub, 0)), 0);
    EXPECT_EQ(total(), "");  // a subscription accounts no time
    delete_registration(reg);
    EXPECT_FALSE(tbl_registrations.row_exists(reg));
    EXPECT_EQ(tbl_regidx.find_first("reg", str(reg, 0)), 0);
    EXPECT_GE(std::stoll(total()), 20);
    delete_registration(reg);  // gone already
    delete_registration(0);

    registration(alice, start);
    registration(alice, start);
    registration(hunt, start);
    delete_registrations_where("fuser", str(alice, 0));
    EXPECT_EQ(tbl_registrations.row_count(), 1);
}

TEST_F(account_phones, legs_and_busy_legs)
{
    struct leg_case {
        const char* inbound;
        const char* state;
        bool busy;
    };
    const leg_case cases[] = {
        {"true", "ringing", true},  {"", "ringing", false},     {"", "connected", true},
        {"", "onhold", true},       {"", "holding", true},      {"true", "connected", true},
        {"false", "idle", false},
    };
    int busy = 0;
    for (const leg_case& c : cases) {
        int leg = tbl_legs.new_row(false);
        ASSERT_GT(leg, 0);
        tbl_legs.set(leg, "ext", str(alice, 0), save::later);
        tbl_legs.set(leg, "inbound", str(c.inbound), save::later);
        tbl_legs.set(leg, "state", str(c.state), save::later);
        busy += c.busy;
    }
    int other = tbl_legs.new_row(false);
    tbl_legs.set(other, "ext", str(hunt, 0), save::later);
    EXPECT_EQ(count_account_legs(alice), int(std::size(cases)));
    EXPECT_EQ(count_busy_legs(alice), busy);
    EXPECT_EQ(count_account_legs(hunt), 1);
    EXPECT_EQ(count_busy_legs(0), 0);
}

TEST_F(account_phones, resync_marks_only_the_phones_that_did_not_answer)
{
    log_capture_scope capture;
    ASSERT_TRUE(set_account_macs(alice, 2, {"000b82000001", "000b82000002"}));
    resultset macs;
    get_account_macs(alice, macs);
    ASSERT_EQ(macs.size(), 2);
    const int heard = tbl_macs.find_first("adr", str("000B82000001"));
    const int silent = tbl_macs.find_first("adr", str("000B82000002"));
    ASSERT_GT(heard, 0);
    ASSERT_GT(silent, 0);
    for (int row : macs)
        tbl_macs.set(row, col::macs::check_sync, str("true"), save::later);
    take_sent_notifies();

    const time_ns start = monotonic_now();
    const int phone = registration(alice, start);
    tbl_registrations.set(phone, "un", str("000B82000001"), save::later);
    const int softphone = registration(alice, start);  // no MAC known

    resync_account_phones(alice);
    EXPECT_EQ(text(tbl_macs.get(heard, col::macs::check_sync)), "true");
    EXPECT_EQ(text(tbl_macs.get(silent, col::macs::check_sync)), "false");
    const std::vector<sent_notify> sent = take_sent_notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].call_id, std::to_string(phone) + "@phone");
    EXPECT_EQ(sent[1].call_id, std::to_string(softphone) + "@phone");
    EXPECT_TRUE(sent[0].event.empty());  // no check-sync script: passed on empty
    EXPECT_TRUE(sent[0].content_type.empty() && sent[0].body.empty());
    EXPECT_TRUE(log_has("Resync accounts initiated from the web interface on user id ", true));
    EXPECT_FALSE(log_has("Reboot accounts initiated from the web interface on user id ", true));

    // No phone registered: every MAC row waits for its next registration.
    tbl_registrations.clear();
    tbl_macs.set(silent, col::macs::check_sync, str("true"), save::later);
    resync_account_phones(alice);
    EXPECT_EQ(text(tbl_macs.get(heard, col::macs::check_sync)), "false");
    EXPECT_EQ(text(tbl_macs.get(silent, col::macs::check_sync)), "false");
}

TEST_F(account_phones, reboot_reaches_the_registered_phones_of_extensions_only)
{
    log_capture_scope capture;
    const time_ns start = monotonic_now();
    const int phone = registration(alice, start);
    const int group = registration(hunt, start);
    (void)group;

    reboot_account_phones(hunt);
    reboot_account_phones(0);
    EXPECT_TRUE(take_sent_notifies().empty());
    EXPECT_FALSE(log_has("Reboot accounts initiated from the web interface on user id ", true));

    reboot_account_phones(alice);
    const std::vector<sent_notify> sent = take_sent_notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].call_id, std::to_string(phone) + "@phone");
    EXPECT_TRUE(log_has("Reboot accounts initiated from the web interface on user id ", true));
}

// The clean-up of call records, recordings and orphaned leg rows, run by
// the core at the end of every call.
#include "../call_test_fixture.h"
#include "core/time_text.h"
#include "pbx/records/call_record_cleanup.h"
#include "system/bridge/srv_catalogue.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

class call_record_cleanup : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        tbl_recs.clear();
    }
    void TearDown() override
    {
        tbl_recs.clear();
        call_test::TearDown();
    }
    // A record of the Call-ID in the domain, started seconds_ago.
    static int record(const char* call_id, int in_domain, int64_t seconds_ago)
    {
        const int row = tbl_cdr.new_row(false);
        tbl_cdr.set(row, col::cdr::i, str(call_id), false);
        tbl_cdr.set(row, col::cdr::d, str(in_domain, 0), false);
        const time_ms at(time_ms::now().value - uint64_t(seconds_ago) * 1000);
        tbl_cdr.set(row, col::cdr::t0, seconds_ago < 0 ? str() : format_seconds_ms(at), true);
        return row;
    }
    static int leg_row(large_table& t, const char* call_id, int in_domain)
    {
        const int row = t.new_row(false);
        t.set(row, str("cid"), str(call_id), false);
        t.set(row, str("d"), str(in_domain, 0), true);
        return row;
    }
    // Ends a call of one leg, which runs the clean-up.
    void finish_a_call()
    {
        const int call = new_call("attendant");
        tbl_cobjs.set(call, col::cobjs::t0, format_seconds_ms(time_ms::now()), save::later);
        const int leg = new_leg(call, true, "9");
        remove_leg(call, leg, str("bye"), str());
    }
};

TEST_F(call_record_cleanup, the_count_limit_removes_the_oldest_records_with_their_legs)
{
    ctrl_write_registry(setting::max_cdr_num, str("3"), false);
    std::vector<int> rows;
    for (const char* id : {"a@x", "b@x", "c@x", "d@x"})
        rows.push_back(record(id, domain, 10));
    const int a_leg = leg_row(tbl_cdre, "a@x", domain);
    const int d_leg = leg_row(tbl_cdrt, "d@x", domain);
    finish_a_call();
    EXPECT_EQ(tbl_cdr.size(), 3);
    EXPECT_FALSE(tbl_cdr.row_exists(rows[0]));
    EXPECT_FALSE(tbl_cdr.row_exists(rows[1]));
    EXPECT_FALSE(tbl_cdre.row_exists(a_leg));
    EXPECT_TRUE(tbl_cdrt.row_exists(d_leg));
    EXPECT_TRUE(log_has("Removed 2 CDR and 0 recordings"));
}

TEST_F(call_record_cleanup, two_domains_using_one_call_id_keep_each_others_rows)
{
    const int other = tbl_domains.new_row(false);
    tbl_domains.set(other, col::domains::name, str("other.example.com"), save::later);
    const int here = record("same@x", domain, 10);
    record("same@x", other, 10);
    const int here_leg = leg_row(tbl_cdre, "same@x", domain);
    const int there_leg = leg_row(tbl_cdre, "same@x", other);
    const int there_interval = leg_row(tbl_cdri, "same@x", other);
    EXPECT_TRUE(cdr_delete(here));
    EXPECT_FALSE(tbl_cdre.row_exists(here_leg));
    EXPECT_TRUE(tbl_cdre.row_exists(there_leg));
    EXPECT_TRUE(tbl_cdri.row_exists(there_interval));
    EXPECT_FALSE(cdr_delete(here));
    // The remaining rows have their record in their own domain: no orphans.
    finish_a_call();
    EXPECT_TRUE(tbl_cdre.row_exists(there_leg));
    EXPECT_TRUE(tbl_cdri.row_exists(there_interval));
    // An agent's log-in record deletes no rows with an empty Call-ID.
    const int login = record("", domain, 10);
    const int empty_leg = leg_row(tbl_cdrt, "", domain);
    EXPECT_TRUE(cdr_delete(login));
    EXPECT_TRUE(tbl_cdrt.row_exists(empty_leg));
    EXPECT_TRUE(log_has("Object " + std::to_string(login) + " has no CDR call-ID"));
}

TEST_F(call_record_cleanup, a_running_calls_leg_rows_survive_other_calls_clean_up)
{
    const int call = new_call("attendant");
    tbl_cobjs.set(call, col::cobjs::t0, format_seconds_ms(time_ms::now()), save::later);
    const int caller = new_leg(call, true, "1", alice);
    const int ringing = new_leg(call, false, "2", bob);
    remove_leg(call, ringing, str("bye"), str());  // its "cdre" row is written, the call runs on
    ASSERT_EQ(tbl_cdre.size(), 1);
    const int running = tbl_cdre.first();
    const int orphan_above = leg_row(tbl_cdre, "gone@x", domain);
    finish_a_call();
    EXPECT_TRUE(tbl_cdre.row_exists(running));
    EXPECT_TRUE(tbl_cdre.row_exists(orphan_above));  // waits behind the running call's row
    remove_leg(call, caller, str("bye"), str());     // the call ends with its record
    EXPECT_TRUE(tbl_cdre.row_exists(running));
    EXPECT_TRUE(tbl_cdre.row_exists(orphan_above));  // waits behind a row with its record
    const int record_row = tbl_cdr.find_first(col::cdr::i, tbl_cdre.get(running, col::cdre::cid));
    ASSERT_GT(record_row, 0);
    EXPECT_TRUE(cdr_delete(record_row));
    finish_a_call();
    EXPECT_FALSE(tbl_cdre.row_exists(running));
    EXPECT_FALSE(tbl_cdre.row_exists(orphan_above));
}

TEST_F(call_record_cleanup, age_limits_follow_the_domain_or_the_system)
{
    const int other = tbl_domains.new_row(false);
    tbl_domains.set(other, col::domains::name, str("other.example.com"), save::later);
    tbl_domains.set(domain, col::domains::cdr_keep, str("1d"), save::later);
    ctrl_write_registry(setting::cdr_keep, str("4w"), false);
    struct row {
        int in_domain;
        int64_t seconds_ago;  // -1: no start time
        bool kept;
    };
    const row rows[] = {
        {domain, 86400 + 100, false}, {domain, -1, false},        {domain, 80000, true},
        {other, 29 * 86400, false},   {other, 86400 + 100, true}, {999, 365 * 86400, true},
    };
    std::vector<int> made;
    for (const row& r : rows)
        made.push_back(record("age@x", r.in_domain, r.seconds_ago));
    finish_a_call();
    for (size_t i = 0; i < made.size(); i++)
        EXPECT_EQ(tbl_cdr.row_exists(made[i]), rows[i].kept) << i;
}

// What one clean-up found (the oldest record kept, a leg row with its
// record) does not outlive a change: a start moved back, a shorter limit or
// a deleted record is seen at the next call's end.
TEST_F(call_record_cleanup, a_change_after_a_clean_up_is_seen_by_the_next)
{
    ctrl_write_registry(setting::cdr_keep, str("4w"), false);
    const int oldest = record("keep@x", domain, 10);
    const int younger = record("young@x", domain, 5);
    const int leg = leg_row(tbl_cdre, "keep@x", domain);
    finish_a_call();
    finish_a_call();
    ASSERT_TRUE(tbl_cdr.row_exists(oldest));
    ASSERT_TRUE(tbl_cdre.row_exists(leg));
    // The oldest record's start moves back past the limit.
    tbl_cdr.set(oldest, col::cdr::t0, format_seconds_ms(time_ms(time_ms::now().value - 30ull * 86400 * 1000)),
                true);
    finish_a_call();
    EXPECT_FALSE(tbl_cdr.row_exists(oldest));
    EXPECT_FALSE(tbl_cdre.row_exists(leg));
    EXPECT_TRUE(tbl_cdr.row_exists(younger));
    // The next oldest is held by a limit that then shrinks.
    const int young_leg = leg_row(tbl_cdrt, "young@x", domain);
    finish_a_call();
    EXPECT_TRUE(tbl_cdr.row_exists(younger));
    EXPECT_TRUE(tbl_cdrt.row_exists(young_leg));
    ctrl_write_registry(setting::cdr_keep, str("2s"), false);
    finish_a_call();
    EXPECT_FALSE(tbl_cdr.row_exists(younger));
    EXPECT_FALSE(tbl_cdrt.row_exists(young_leg));
}

// A keep time the clean-up would misread ("30 days" as 30 seconds, from an
// older settings file or a hand edit) removes nothing for its age; the
// system's limit still holds for the domains that have none of their own.
TEST_F(call_record_cleanup, a_keep_time_that_is_no_duration_removes_nothing_for_its_age)
{
    const int other = tbl_domains.new_row(false);
    tbl_domains.set(other, col::domains::name, str("other.example.com"), save::later);
    tbl_domains.set(domain, col::domains::cdr_keep, str("30 days"), save::later);
    ctrl_write_registry(setting::cdr_keep, str("1d"), false);
    const int week_old = record("week@x", domain, 7 * 86400);
    const int other_week_old = record("other@x", other, 7 * 86400);
    finish_a_call();
    EXPECT_TRUE(tbl_cdr.row_exists(week_old));
    EXPECT_FALSE(tbl_cdr.row_exists(other_week_old));
    tbl_domains.set(domain, col::domains::cdr_keep, str(""), save::later);
    ctrl_write_registry(setting::cdr_keep, str("1 month"), false);
    finish_a_call();
    EXPECT_TRUE(tbl_cdr.row_exists(week_old));
}

// A record count the clean-up would misread ("25,000" as 25, "25k" as 0)
// removes nothing for the count.
TEST_F(call_record_cleanup, a_count_limit_that_is_no_whole_number_removes_nothing)
{
    ctrl_write_registry(setting::cdr_keep, str("4w"), false);
    std::vector<int> made;
    for (int i = 0; i < 4; i++)
        made.push_back(record("count@x", domain, 10));
    for (const char* limit : {"2,000", "25k", "", "1e3"}) {
        ctrl_write_registry(setting::max_cdr_num, str(limit), false);
        finish_a_call();
        for (const int row : made)
            EXPECT_TRUE(tbl_cdr.row_exists(row)) << limit << " " << row;
    }
    ctrl_write_registry(setting::max_cdr_num, str(" 3 "), false);
    finish_a_call();
    EXPECT_FALSE(tbl_cdr.row_exists(made[0]));
    EXPECT_EQ(tbl_cdr.size(), 3);
}

TEST_F(call_record_cleanup, recordings_over_the_limit_go_with_their_confined_files)
{
    ctrl_write_registry(setting::max_rec_num, str("1"), false);
    for (const char* file : {"recordings/a.wav", "../outside.wav", "recordings/c.wav"}) {
        const int row = tbl_recs.new_row(false);
        tbl_recs.set(row, col::recs::f, str(file), false);
        tbl_recs.set(row, col::recs::d, str(domain, 0), false);
        tbl_recs.set(row, col::recs::t, format_seconds_ms(time_ms::now()), true);
    }
    take_posted_commands();
    finish_a_call();
    EXPECT_EQ(tbl_recs.size(), 1);
    EXPECT_TRUE(log_has("Removed 0 CDR and 2 recordings"));
    EXPECT_TRUE(log_has("Delete file: name ../outside.wav refused: the name leaves the working directory"));
    ctrl_run_mutex.unlock("call_record_cleanup", 1);
    std::vector<std::string> deleted;
    for (const recorded_message& m : take_posted_commands())
        if (m.tag == cmd_delete_file)
            deleted.push_back(text(tlv_element(m.value, tlv_name)));
    ctrl_run_mutex.lock("call_record_cleanup", 2);
    EXPECT_EQ(deleted, std::vector<std::string>{"recordings/a.wav"});
}

}  // namespace

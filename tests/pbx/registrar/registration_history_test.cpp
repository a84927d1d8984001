// Registration notices and the per-account registration history reports.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/event_mails.h"
#include "core/clock.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_phones.h"
#include "pbx/registrar/registration_history.h"
#include "support/control_standin.h"
#include "support/log_capture.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "support/queued_mails.h"

namespace {

constexpr int alice = 10;  // extension 1 of domain 2
constexpr int bob = 11;    // extension 2 of domain 2
constexpr int hunt = 12;
// 2026-12-14 10:00:00 UTC: a fixed "now" so that no report depends on the
// moment the test runs.
constexpr uint64_t ten = 1797242400;

class registration_history : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("registration_history_test", 1);
        clear();
        tbl_domains.set(2, col::domains::name, str("example.com"), save::later);
        extension(alice, 1, 1, "alice");
        extension(bob, 2, 2, "bob");
        tbl_users.set(hunt, col::users::type, str("hunts"), save::later);
        tbl_users.set(hunt, col::users::id, str("1"), save::later);
        tbl_users.set(hunt, col::users::domain, str("2"), save::later);
    }
    void TearDown() override
    {
        clear();
        stop_log_capture();
        ctrl_run_mutex.unlock("registration_history_test", 2);
        take_posted_commands();
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_domains, (table*)&tbl_users, (table*)&tbl_user_alias, (table*)&tbl_extensions,
                         (table*)&tbl_registrations, (table*)&tbl_regidx})
            t->clear();
        clear_registration_histories();
    }
    static void extension(int account, int id, int alias, const char* name)
    {
        tbl_users.set(account, col::users::type, str("extensions"), save::later);
        tbl_users.set(account, col::users::id, str(id, 0), save::later);
        tbl_users.set(account, col::users::domain, str("2"), save::later);
        tbl_users.set(account, col::users::alias, str(alias, 0), save::later);
        tbl_user_alias.set(alias, col::user_alias::user, str(account, 0), save::later);
        tbl_user_alias.set(alias, col::user_alias::domain, str("2"), save::later);
        tbl_user_alias.set(alias, col::user_alias::name, str(name), save::later);
        tbl_extensions.set(id, col::extensions::log_register, str(), save::later);
    }
    // registrations > 0 means a contact came, 0 that the last one went.
    static void change(int account, uint64_t when, int registrations)
    {
        add_registration_history(account, time_ms(when * 1000 + 999), registrations > 0, str("phone/1.0"),
                                 str("udp:192.0.2.1:5060"), str("<sip:a@192.0.2.1>"), registrations);
    }
    static std::string report(int account, int64_t window, int64_t gap, const char* mode, uint64_t now = ten)
    {
        str out;
        write_registration_history_json_at(out, account, window, gap, str(mode), now);
        return std::string(out.data(), size_t(out.length()));
    }
    static std::string times(int account, int64_t window, int64_t gap)
    {
        // Only the times of a list report, to compare whole lists at a glance.
        const std::string json = report(account, window, gap, "list");
        std::string out;
        for (size_t at = json.find("\"time\":"); at != std::string::npos; at = json.find("\"time\":", at + 1)) {
            const size_t start = at + 7;
            if (!out.empty())
                out += ",";
            out += std::to_string(int64_t(std::stoull(json.substr(start, json.find(',', start) - start))) -
                                  int64_t(ten));
        }
        return out;
    }
    static std::vector<std::pair<int, std::string>> log_lines()
    {
        std::vector<std::pair<int, std::string>> lines;
        log_mutex.lock("registration_history_test", 3);
        for (const log_entry& e : global_log.records)
            lines.emplace_back(e.level, std::string(e.text.data(), size_t(e.text.length())));
        log_mutex.unlock("registration_history_test", 3);
        return lines;
    }
};

TEST_F(registration_history, entry_object_and_escaping)
{
    add_registration_history(alice, time_ms(ten * 1000 + 250), true, str("ua \"x\"\\1"), str("tls:198.51.100.7:5061"),
                             str("<sip:alice@198.51.100.7;transport=tls>"), 2);
    EXPECT_EQ(report(alice, 0, 0, "raw"),
              "[{\"time\":1797242400,\"registered\":true,\"ua\":\"ua \\\"x\\\"\\\\1\","
              "\"adr\":\"tls:198.51.100.7:5061\",\"contact\":\"<sip:alice@198.51.100.7;transport=tls>\","
              "\"registrations\":2}]");
    EXPECT_EQ(report(bob, 0, 0, "raw"), "[]");
}

TEST_F(registration_history, keeps_the_latest_sixty_one)
{
    for (int i = 0; i < 70; i++)
        change(alice, ten - 1000 + i, i % 2 ? 0 : 1);
    const std::string raw = report(alice, 0, 0, "raw");
    size_t entries = 0;
    for (size_t at = raw.find("{\"time\""); at != std::string::npos; at = raw.find("{\"time\"", at + 1))
        entries++;
    EXPECT_EQ(entries, 61u);
    EXPECT_EQ(raw.find("{\"time\":" + std::to_string(ten - 1000 + 9) + ","), 1u) << raw;
    EXPECT_NE(raw.find("{\"time\":" + std::to_string(ten - 1000 + 69) + ","), std::string::npos);
}

TEST_F(registration_history, gap_hides_short_outages)
{
    change(alice, ten - 3000, 1);
    change(alice, ten - 2000, 0);  // lost at -2000, back at -1980
    change(alice, ten - 1980, 1);
    change(alice, ten - 1000, 0);  // lost for 500 seconds
    change(alice, ten - 500, 1);
    struct row {
        int64_t gap;
        const char* times;
    };
    const row rows[] = {
        {0, "-3000,-2000,-1980,-1000,-500"},
        {10, "-3000,-2000,-1980,-1000,-500"},
        {20, "-3000,-2000,-1980,-1000,-500"},  // only strictly shorter outages go
        {30, "-3000,-1000,-500"},
        {600, "-3000"},
    };
    for (const row& r : rows)
        EXPECT_EQ(times(alice, 3600, r.gap), r.times) << "gap " << r.gap;
    // The window keeps entries at most that old.
    EXPECT_EQ(times(alice, 2000, 0), "-2000,-1980,-1000,-500");
    // A fresh outage is hidden until it has lasted the gap.
    change(alice, ten - 20, 0);
    EXPECT_EQ(times(alice, 3600, 30), "-3000,-1000,-500");
    EXPECT_EQ(times(alice, 3600, 10), "-3000,-2000,-1980,-1000,-500,-20");
}

TEST_F(registration_history, summary_of_one_extension)
{
    struct row {
        const char* name;
        int64_t window;
        int64_t gap;
        const char* expected;
    };
    change(alice, ten - 5000, 1);  // registered all along
    change(bob, ten - 900, 1);     // only the last quarter hour
    EXPECT_EQ(report(alice, 3600, 0, "summary"), "{\"registered\":true,\"total\":3600,\"percent\":100}");
    EXPECT_EQ(report(bob, 3600, 0, "summary"), "{\"registered\":false,\"total\":900,\"percent\":25}");
    // Window 0: from the first entry to now.
    EXPECT_EQ(report(bob, 0, 0, "summary"), "{\"registered\":true,\"total\":900,\"percent\":100}");

    clear_registration_histories();
    change(alice, ten - 1000, 1);
    change(alice, ten - 700, 0);
    change(alice, ten - 690, 1);
    change(alice, ten - 300, 0);
    const row rows[] = {
        {"window from the first entry", 0, 0, "{\"registered\":false,\"total\":690,\"percent\":69}"},
        {"ten-second outage hidden", 0, 30, "{\"registered\":false,\"total\":700,\"percent\":70}"},
        {"window shorter than the history", 500, 0, "{\"registered\":false,\"total\":200,\"percent\":40}"},
        {"current outage younger than the gap", 400, 301, "{\"registered\":true,\"total\":400,\"percent\":100}"},
        {"rounded to the nearest percent", 3000, 0, "{\"registered\":false,\"total\":690,\"percent\":23}"},
    };
    for (const row& r : rows)
        EXPECT_EQ(report(alice, r.window, r.gap, "summary"), r.expected) << r.name;
}

TEST_F(registration_history, summary_without_a_span_divides_nothing)
{
    // A first entry from this very second leaves a zero window.
    change(alice, ten, 1);
    EXPECT_EQ(report(alice, 0, 0, "summary"), "{\"registered\":true,\"total\":0,\"percent\":100}");
    EXPECT_EQ(report(alice, 0, 0, "list"), report(alice, 0, 0, "raw"));
    // An account with no history at all.
    EXPECT_EQ(report(bob, 0, 0, "summary"), "{\"registered\":false,\"total\":0,\"percent\":0}");
    // An entry stamped after now (the clock went back) counts as just now.
    change(bob, ten + 100, 1);
    EXPECT_EQ(report(bob, 60, 0, "summary"), "{\"registered\":false,\"total\":0,\"percent\":0}");
}

TEST_F(registration_history, reading_creates_no_history)
{
    change(alice, ten - 10, 1);
    ASSERT_EQ(registration_history_accounts(), 1u);
    for (const char* mode : {"raw", "summary", "list"})
        report(bob, 0, 30, mode);
    str out;
    write_registration_summary_json_at(out, {bob, hunt, 99}, 3600, 0, ten);
    EXPECT_EQ(registration_history_accounts(), 1u);
}

TEST_F(registration_history, summary_of_several_extensions)
{
    change(alice, ten - 5000, 1);
    change(bob, ten - 5000, 1);
    str out;
    write_registration_summary_json_at(out, {bob, alice}, 3600, 0, ten);
    EXPECT_EQ(out, "{\"registered\":true,\"extensions\":{\"alice\":{\"registered\":true,\"total\":3600,\"percent\":100},"
                   "\"bob\":{\"registered\":true,\"total\":3600,\"percent\":100}}}");
    change(bob, ten - 60, 0);
    write_registration_summary_json_at(out, {alice, bob}, 3600, 0, ten);
    EXPECT_EQ(out, "{\"registered\":false,\"extensions\":{\"alice\":{\"registered\":true,\"total\":3600,\"percent\":100},"
                   "\"bob\":{\"registered\":false,\"total\":3540,\"percent\":98}}}");
    write_registration_summary_json_at(out, {}, 3600, 0, ten);
    EXPECT_EQ(out, "{\"registered\":true,\"extensions\":{}}");
}

TEST_F(registration_history, notice_follows_log_register)
{
    start_log_capture();
    route_event_mails();
    const std::string event = event_mail("Registration status changed for alice@example.com", "alice is back");
    // The registration code forces the status mail to the user.
    tbl_extensions.set(1, col::extensions::email_address, str("alice@example.com"), save::later);
    tbl_extensions.set(1, col::extensions::email_status, str("false"), save::later);
    struct row {
        const char* value;
        bool logged;
        bool admin;
        bool user;
    };
    const row rows[] = {
        {"5", true, false, false},       {"email_both", false, true, true}, {"email_admin", false, true, false},
        {"email_user", false, false, true}, {"", false, false, false},      {"verbose", false, false, false},
    };
    for (const row& r : rows) {
        clear_log();
        global_log.last_text = str();
        hold_queued_mails();
        tbl_extensions.set(1, col::extensions::log_register, str(r.value), save::later);
        notify_registration_change(alice, str("alice is back"));
        bool logged = false, admin = false, user = false;
        for (const auto& [level, text] : log_lines()) {
            if (text == "alice is back") {
                logged = true;
                EXPECT_EQ(level, 5);
            }
        }
        for (const std::string& m : event_mails())
            admin = admin || m == event;
        for (const queued_mail& m : queued_mails())
            user = user || m.recipients == std::vector<std::string>{"<alice@example.com>"};
        EXPECT_EQ(logged, r.logged) << r.value;
        EXPECT_EQ(admin, r.admin) << r.value;
        EXPECT_EQ(user, r.user) << r.value;
    }
    // Only extensions are told about.
    clear_log();
    global_log.last_text = str();
    notify_registration_change(hunt, str("hunt group changed"));
    EXPECT_FALSE(log_has("hunt group changed"));
    unroute_event_mails();
}

TEST_F(registration_history, deleting_a_registration_records_it)
{
    for (int i = 0; i < 2; i++) {
        const int row = tbl_registrations.new_row(false);
        tbl_registrations.set(row, "fuser", str(alice, 0), save::later);
        tbl_registrations.set(row, "tuser", str(alice, 0), save::later);
        tbl_registrations.set(row, "domain", str("2"), save::later);
        tbl_registrations.set(row, "adr", str("udp:192.0.2.9:5060"), save::later);
        tbl_registrations.set(row, "contact", str("<sip:alice@192.0.2.9>"), save::later);
        tbl_registrations.set(row, "user_agent", str("desk/2"), save::later);
    }
    delete_registration(tbl_registrations.first());
    const std::string raw = report(alice, 0, 0, "raw");
    EXPECT_NE(raw.find("\"registered\":false,\"ua\":\"desk/2\",\"adr\":\"udp:192.0.2.9:5060\","
                       "\"contact\":\"<sip:alice@192.0.2.9>\",\"registrations\":1}"),
              std::string::npos)
        << raw;
}

}  // namespace

// The account change log and securing extensions.
#include <gtest/gtest.h>

#include "system/settings_table.h"

#include "system/registry.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <system_error>
#include <string>

#include "core/clock.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/domain/change_log.h"
#include "support/control_standin.h"
#include "support/log_capture.h"
#include "system/threads.h"

namespace {

constexpr int alice = 10;   // extension row 1 in domain 2
constexpr int bob = 11;     // extension row 2 in domain 2
constexpr uint64_t day_ms = 86400 * 1000;

const std::string strong_password = "Vq7#Lm2$Xz9!Kp4+";
const std::string strong_pin = "1357";

class change_log : public ::testing::Test {
protected:
    // The log is a large table whose cells live in row files: each test
    // process keeps its own folder, so that tests running side by side do
    // not read or delete each other's rows.
    static void SetUpTestSuite()
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_dir = cwd;
        char scratch[] = "/tmp/pbx_change_log_XXXXXX";
        ASSERT_NE(mkdtemp(scratch), nullptr);
        dir = scratch;
        ASSERT_EQ(chdir(scratch), 0);
        ctrl_run_mutex.lock("change_log_test", 3);
        init_tables();
        ctrl_run_mutex.unlock("change_log_test", 4);
    }
    static void TearDownTestSuite()
    {
        ASSERT_EQ(chdir(old_dir.c_str()), 0);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    static inline std::string dir;
    static inline std::string old_dir;
    void SetUp() override
    {
        ctrl_run_mutex.lock("change_log_test", 1);
        // The strength tests follow the built-in policy.
        ctrl_write_setting(setting::password_policy, str("medium"));
        clear();
        account(alice, 1);
        account(bob, 2);
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("change_log_test", 2);
        take_posted_commands();
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_domains, (table*)&tbl_users, (table*)&tbl_extensions})
            t->clear();
        tbl_extlog.clear();
    }
    static void account(int row, int id)
    {
        tbl_users.set(row, col::users::domain, str("2"), save::later);
        tbl_users.set(row, col::users::type, str("extensions"), save::later);
        tbl_users.set(row, col::users::id, str(id, 0), save::later);
    }
    static void credentials(int id, const std::string& sip, const std::string& web, const std::string& pin)
    {
        tbl_extensions.set(id, "password", str(sip.c_str()), save::later);
        tbl_extensions.set(id, "web_pass", str(web.c_str()), save::later);
        tbl_extensions.set(id, "mb_pin", str(pin.c_str()), save::later);
    }
    static std::string cell(int id, const char* column) { return text(tbl_extensions.get(id, column)); }
    static std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }
    static int entry(int account, time_ms at, const char* message)
    {
        int row = tbl_extlog.new_row(false);
        tbl_extlog.set(row, "u", str(account, 0), false);
        tbl_extlog.set(row, "t", format_seconds_ms(at), false);
        tbl_extlog.set(row, "m", str(message), true);
        return row;
    }
    static std::vector<std::string> messages(int account)
    {
        std::vector<std::string> out;
        for (int row : tbl_extlog.find_all("u", str(account, 0)))
            out.push_back(text(tbl_extlog.get(row, "m")));
        return out;
    }
};

time_ms days_ago(uint64_t days) { return time_ms(time_ms::now().value - days * day_ms); }

bool drawn_from(const std::string& s, const std::string& alphabet, size_t length)
{
    return s.size() == length && s.find_first_not_of(alphabet) == std::string::npos;
}

const std::string token_alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";

}  // namespace

TEST_F(change_log, an_entry_carries_time_address_login_and_text)
{
    const time_ms before = time_ms::now();
    log_account_change(alice, {{str("ipadr"), str("192.0.2.7")}, {str("login_name"), str("admin")}},
                       str("DND set to true"));
    ASSERT_EQ(messages(alice), std::vector<std::string>{"DND set to true"});
    int row = tbl_extlog.find_first("u", str("10"));
    EXPECT_EQ(text(tbl_extlog.get(row, "a")), "192.0.2.7");
    EXPECT_EQ(text(tbl_extlog.get(row, "w")), "admin");
    const std::string t = text(tbl_extlog.get(row, "t"));
    ASSERT_GE(t.size(), 5u);
    EXPECT_EQ(t[t.size() - 4], '.');
    EXPECT_GE(parse_seconds_ms(str(t.c_str())).value + 1, before.value);

    // A session without those values leaves the cells empty.
    log_account_change(alice, {}, str("second"));
    int second = tbl_extlog.next(row);
    EXPECT_EQ(text(tbl_extlog.get(second, "a")), "");
    EXPECT_EQ(text(tbl_extlog.get(second, "w")), "");
}

TEST_F(change_log, a_write_purges_entries_older_than_seven_days_oldest_first)
{
    entry(alice, days_ago(8), "eight days");
    entry(alice, days_ago(6), "six days");
    entry(alice, days_ago(9), "older but later");  // the purge stops at the six-day entry
    entry(bob, days_ago(10), "bob's old entry");
    log_account_change(alice, {}, str("now"));
    EXPECT_EQ(messages(alice), (std::vector<std::string>{"six days", "older but later", "now"}));
    // Only the account written to is purged.
    EXPECT_EQ(messages(bob), std::vector<std::string>{"bob's old entry"});
}

TEST_F(change_log, unreadable_times_count_as_zero)
{
    for (const char* t : {"", "abc", "1.2.3", "-5.000", "99999999999999999999.000", "12.3456"}) {
        SCOPED_TRACE(t);
        int row = tbl_extlog.new_row(false);
        tbl_extlog.set(row, "u", str("10"), false);
        tbl_extlog.set(row, "t", str(t), true);
        entry(alice, days_ago(1), "young");
        purge_account_change_log(alice, time_ms::now());
        EXPECT_EQ(messages(alice), std::vector<std::string>{"young"});
        tbl_extlog.clear();
    }
    // A short millisecond part is still a time: "<now>.5" is young.
    const str young = str(int(time_ms::now().seconds()), 0) + str(".5");
    int row = tbl_extlog.new_row(false);
    tbl_extlog.set(row, "u", str("10"), false);
    tbl_extlog.set(row, "t", young, true);
    purge_account_change_log(alice, time_ms::now());
    EXPECT_EQ(tbl_extlog.size(), 1);
}

TEST_F(change_log, securing_replaces_only_what_fails)
{
    struct secure_case {
        const char* what;
        std::string sip, web, pin;
        const char* list;  // nullptr: nothing fails
    };
    const secure_case cases[] = {
        {"all strong", strong_password, strong_password, strong_pin, nullptr},
        {"pin only", strong_password, strong_password, "", "PIN"},
        {"web only", strong_password, "", strong_pin, "HTTP"},
        {"all three", "", "", "", "SIP HTTP PIN"},
        {"sip and pin", "", strong_password, "", "SIP PIN"},
    };
    for (const secure_case& c : cases) {
        SCOPED_TRACE(c.what);
        log_capture_scope capture;
        tbl_extlog.clear();
        credentials(1, c.sip, c.web, c.pin);
        secure_extension(alice, {{str("login_name"), str("admin")}});
        if (!c.list) {
            EXPECT_TRUE(messages(alice).empty());
            EXPECT_TRUE(log_has("User ", true));
            bool found = false;
            for (const std::string& t : captured_log())
                found |= t.find("already has secure password and PIN") != std::string::npos;
            EXPECT_TRUE(found);
        } else {
            EXPECT_EQ(messages(alice),
                      std::vector<std::string>{"Secure extension by settings passwords and PIN (" +
                                               std::string(c.list) + ")"});
        }
        const std::string sip = cell(1, "password"), web = cell(1, "web_pass"), pin = cell(1, "mb_pin");
        EXPECT_TRUE(c.sip.empty() ? drawn_from(sip, token_alphabet, 16) : sip == c.sip) << sip;
        EXPECT_TRUE(c.web.empty() ? drawn_from(web, token_alphabet, 16) : web == c.web) << web;
        EXPECT_TRUE(c.pin.empty() ? drawn_from(pin, "0123456789", 10) : pin == c.pin) << pin;
        if (c.sip.empty() && c.web.empty()) {
            EXPECT_NE(sip, web);  // two draws
        }
    }
    // Another extension is untouched, and an account that is no extension
    // gets neither an entry nor a write.
    EXPECT_EQ(cell(2, "password"), "");
    tbl_extlog.clear();
    tbl_users.set(12, col::users::type, str("hunts"), save::later);
    tbl_users.set(12, col::users::id, str("2"), save::later);
    secure_extension(12, {});
    secure_extension(0, {});
    EXPECT_EQ(tbl_extlog.size(), 0);
    EXPECT_EQ(cell(2, "password"), "");
}

TEST_F(change_log, strength_of_account_settings)
{
    credentials(1, strong_password, "", strong_pin);
    EXPECT_TRUE(account_password_is_strong(alice, str("password")));
    EXPECT_FALSE(account_password_is_strong(alice, str("web_pass")));
    EXPECT_TRUE(account_pin_is_strong(alice, str("mb_pin")));
    EXPECT_FALSE(account_password_is_strong(0, str("password")));
    EXPECT_FALSE(account_pin_is_strong(0, str("mb_pin")));
}

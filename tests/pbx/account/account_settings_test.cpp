// Writing account settings: which row, the password histories, wake-up
// times, cell-phone numbers and capture values.
#include <gtest/gtest.h>

#include "crypto/hash.h"
#include "core/codec.h"
#include "crypto/hmac.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/notify/subscription_delivery.h"
#include "pbx/registrar/registration_seams.h"
#include "pbx/caller/wakeup.h"
#include "script/emergency_locations.h"
#include "support/csta_watch.h"
#include "support/log_capture.h"
#include "support/log_records.h"
#include "support/script_probe.h"
#include "core/ip_address.h"
#include "system/device_syslog.h"
#include "system/registry.h"
#include "system/threads.h"

namespace {

class account_settings : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("account_settings_test", 1);
        clear();
        saved_history = ctrl_read_registry(setting::password_history);
        saved_duration = ctrl_read_registry(setting::password_duration);
        tbl_domains.set(1, col::domains::country_code, str("49"), save::later);
        tbl_domains.set(1, col::domains::area_code, str("030"), save::later);
        // Account 3: extension row 7 in domain 1, alias "alice".
        tbl_users.set(ext, col::users::type, str("extensions"), save::later);
        tbl_users.set(ext, col::users::id, str("7"), save::later);
        tbl_users.set(ext, col::users::domain, str("1"), save::later);
        tbl_users.set(ext, col::users::alias, str("11"), save::later);
        tbl_user_alias.set(11, col::user_alias::user, str("3"), save::later);
        tbl_user_alias.set(11, col::user_alias::name, str("alice"), save::later);
        tbl_extensions.set(7, col::extensions::first_name, str("Alice"), save::later);
        // Account 4: a hunt group, row 2 of "hunts".
        tbl_users.set(hunt, col::users::type, str("hunts"), save::later);
        tbl_users.set(hunt, col::users::id, str("2"), save::later);
        tbl_hunts.new_row(false);
        tbl_hunts.new_row(false);
    }
    void TearDown() override
    {
        ctrl_write_setting(setting::password_history, saved_history);
        ctrl_write_setting(setting::password_duration, saved_duration);
        clear();
        ctrl_run_mutex.unlock("account_settings_test", 2);
    }
    static void clear()
    {
        tbl_domains.clear();
        tbl_users.clear();
        tbl_user_alias.clear();
        tbl_extensions.clear();
        tbl_hunts.clear();
        tbl_cells.clear();
        tbl_registrations.clear();
    }
    static std::string ext_cell(const char* column) { return to_std(tbl_extensions.get(7, str(column))); }
    static constexpr int ext = 3;
    static constexpr int hunt = 4;
    str saved_history;
    str saved_duration;
};

}  // namespace

TEST_F(account_settings, row_chosen_by_type_and_column)
{
    // A users column of an extension goes to the users row, even one the
    // extension row declares as well.
    EXPECT_EQ(set_account_setting(ext, "dial_plan", "5"), setting_write::written);
    EXPECT_EQ(to_std(tbl_users.get(ext, col::users::dial_plan)), "5");
    EXPECT_EQ(ext_cell("dial_plan"), "");
    EXPECT_EQ(to_std(get_account_setting(ext, "dial_plan")), "");
    EXPECT_EQ(set_account_setting(ext, "dial_plan", "5"), setting_write::unchanged);

    EXPECT_EQ(set_account_setting(ext, "first_name", "Alicia"), setting_write::written);
    EXPECT_EQ(ext_cell("first_name"), "Alicia");
    EXPECT_EQ(set_account_setting(ext, "first_name", "Alicia"), setting_write::unchanged);
    EXPECT_EQ(set_account_setting(ext, "no_such_column", "x"), setting_write::not_written);

    // Other types: their own table first, then "users".
    ASSERT_GE(tbl_hunts.column_index("dial_plan"), -1);
    EXPECT_EQ(set_account_setting(hunt, "ani", "+4930123"), setting_write::written);
    EXPECT_EQ(to_std(tbl_users.get(hunt, col::users::ani)), "+4930123");
    EXPECT_EQ(set_account_setting(hunt, "first_name", "x"), setting_write::not_written);

    // No extension row: nothing happens.
    tbl_users.set(5, col::users::type, str("extensions"), save::later);
    tbl_users.set(5, col::users::id, str("99"), save::later);
    EXPECT_EQ(set_account_setting(5, "first_name", "x"), setting_write::not_written);
    EXPECT_FALSE(tbl_extensions.row_exists(99));
}

TEST_F(account_settings, side_effects_of_names_and_agents)
{
    const int64_t resyncs = account_phones_seen.resyncs;
    set_account_setting(ext, "display_name", "Al");
    EXPECT_EQ(account_phones_seen.resyncs, resyncs + 1);
    set_account_setting(ext, "display_name", "Al");
    EXPECT_EQ(account_phones_seen.resyncs, resyncs + 1);  // unchanged: no follow-up

    // Account 5: a queue of domain 1 whose agents are every extension.
    tbl_users.set(5, col::users::type, str("acds"), save::later);
    tbl_users.set(5, col::users::id, str("1"), save::later);
    tbl_users.set(5, col::users::domain, str("1"), save::later);
    tbl_acds.clear();
    tbl_acds.set(1, col::acds::all_agents, str("*"), save::later);
    acd_containers().user_logged_into.clear();
    EXPECT_EQ(set_account_setting(ext, "agent_login", "no"), setting_write::written);
    EXPECT_EQ(ext_cell("loggedout"), "5");
    EXPECT_FALSE(acd_agent_logged_in(ext, 5));
    EXPECT_EQ(set_account_setting(ext, "agent_login", "TRUE"), setting_write::written);
    EXPECT_EQ(ext_cell("loggedout"), "");
    EXPECT_TRUE(acd_agent_logged_in(ext, 5));
    tbl_acds.clear();
    acd_containers().user_logged_into.clear();
    EXPECT_EQ(ext_cell("first_name"), "Alice");
}

TEST_F(account_settings, follow_ups_of_forwarding_device_logging_and_emergency_identity)
{
    // Account 8 "bob" (extension row 9) receives alice's calls remotely.
    tbl_users.set(8, col::users::type, str("extensions"), save::later);
    tbl_users.set(8, col::users::id, str("9"), save::later);
    tbl_users.set(8, col::users::domain, str("1"), save::later);
    tbl_users.set(8, col::users::alias, str("12"), save::later);
    tbl_user_alias.set(12, col::user_alias::user, str("8"), save::later);
    tbl_user_alias.set(12, col::user_alias::name, str("bob"), save::later);
    tbl_user_alias.set(12, col::user_alias::domain, str("1"), save::later);
    tbl_extensions.set(9, col::extensions::first_name, str("Bob"), save::later);
    event_notify_recording = true;
    event_notify_calls.clear();
    const int64_t resyncs = account_phones_seen.resyncs;
    // Setting and clearing tell the target: its message summary and its
    // phones. A name that is no account tells nobody.
    for (const char* value : {"bob", "", "nobody"}) {
        SCOPED_TRACE(value);
        event_notify_calls.clear();
        const int64_t before = account_phones_seen.resyncs;
        EXPECT_EQ(set_account_setting(ext, "cfr", value), setting_write::written);
        if (std::string(value) == "nobody") {
            EXPECT_TRUE(event_notify_calls.empty());
            EXPECT_EQ(account_phones_seen.resyncs, before);
            continue;
        }
        ASSERT_EQ(event_notify_calls.size(), 1u);
        EXPECT_EQ(event_notify_calls[0].account, 8);
        EXPECT_EQ(to_std(event_notify_calls[0].event), "message-summary");
        EXPECT_EQ(to_std(event_notify_calls[0].content_type), "application/simple-message-summary");
        EXPECT_EQ(account_phones_seen.resyncs, before + 1);
        EXPECT_EQ(account_phones_seen.last_account, 8);
    }
    EXPECT_EQ(account_phones_seen.resyncs, resyncs + 2);
    event_notify_recording = false;
    event_notify_calls.clear();

    // Device logging follows the setting for the account's registrations,
    // not its subscriptions or an address without a port.
    struct registration {
        const char* adr;
        const char* event;
    } const registrations[] = {
        {"udp:192.0.2.7:5060", ""}, {"udp:192.0.2.8:5060", "dialog"}, {"192.0.2.9", ""}};
    for (const registration& r : registrations) {
        const int row = tbl_registrations.new_row(false);
        tbl_registrations.set(row, col::registrations::fuser, str("3"), save::later);
        tbl_registrations.set(row, col::registrations::adr, str(r.adr), save::later);
        tbl_registrations.set(row, col::registrations::event, str(r.event), save::later);
    }
    reset_device_syslog();
    set_account_setting(ext, "syslog", "true");
    EXPECT_EQ(to_std(syslog_stats_json()), "{\"users\":1}");
    syslog_input(ip_address(parse_ip(str("192.0.2.7")), 514), str("<13>up"));
    syslog_input(ip_address(parse_ip(str("192.0.2.8")), 514), str("<13>not watched"));
    const std::string lines = to_std(get_account_syslog_json(3));
    EXPECT_NE(lines.find("\"msg\":\"up\""), std::string::npos) << lines;
    EXPECT_EQ(lines.find("not watched"), std::string::npos) << lines;
    set_account_setting(ext, "syslog", "false");
    EXPECT_EQ(to_std(syslog_stats_json()), "{\"messages\":1}");
    reset_device_syslog();

    // Forwarding on busy and on no answer reach the CSTA monitors, the
    // no-answer ring count worked out from the timeout (25 s: 5 rings).
    {
        csta_watch watch(ext, "ext");
        const struct {
            const char* column;
            const char* part;
        } forwards[] = {
            {"cfb", "<forwardingType>forwardBusy</forwardingType>\r\n  <forwardStatus>true</forwardStatus>\r\n"
                    "  <forwardTo>25</forwardTo>\r\n</ForwardingEvent>"},
            {"cfn", "<forwardingType>forwardNoAns</forwardingType>\r\n  <forwardStatus>true</forwardStatus>\r\n"
                    "  <forwardTo>25</forwardTo>\r\n  <ringCount>"},
            {"cfn_timeout", "<forwardTo>25</forwardTo>\r\n  <ringCount>5</ringCount>"},
        };
        for (const auto& f : forwards) {
            set_account_setting(ext, f.column, "25");
            const std::vector<std::string> docs = watch.take();
            ASSERT_EQ(docs.size(), 1u) << f.column;
            EXPECT_NE(docs[0].find(f.part), std::string::npos) << f.column << "\n" << docs[0];
        }
    }

    // The emergency identity goes to the emergency-location script.
    record_eani_calls();
    set_account_setting(ext, "eani", "+4930999");
    const std::vector<std::string> changes = script_records_of("eani ");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_NE(changes[0].find("\"+4930999\",1]"), std::string::npos) << changes[0];
    set_account_setting(ext, "eani", "+4930999");
    EXPECT_TRUE(script_records_of("eani ").empty());  // unchanged: no follow-up
    tbl_webpages.clear();
}

TEST_F(account_settings, sip_password_history_refuses_reuse)
{
    log_capture_scope capture;
    ctrl_write_setting(setting::password_history, "4");
    ctrl_write_setting(setting::password_duration, "");
    const int64_t sent = account_phones_seen.credentials_sent;
    const char* passwords[] = {"pw-one", "pw-two", "pw-three", "pw-four", "pw-five"};
    for (const char* p : passwords)
        ASSERT_EQ(set_account_setting(ext, "password", p), setting_write::written) << p;
    EXPECT_EQ(account_phones_seen.credentials_sent, sent + 5);

    // Four entries, newest first, each salted.
    str history = tbl_extensions.get(7, col::extensions::sip_hist);
    std::vector<std::string> entries;
    for (int i = 0; !history.word(i, " ").is_empty(); i++)
        entries.push_back(to_std(history.word(i, " ")));
    ASSERT_EQ(entries.size(), 4u);
    for (const std::string& e : entries)
        EXPECT_EQ(e.find(':'), 32u) << e;
    EXPECT_TRUE(password_was_used(7, "sip_hist", "pw-five"));
    EXPECT_FALSE(password_was_used(7, "sip_hist", "pw-one"));
    EXPECT_EQ(history.word(0, " "), str(entries[0].c_str()));

    // Reusing the current one: logged, refused, nothing written.
    EXPECT_EQ(set_account_setting(ext, "password", "pw-three"), setting_write::reused);
    EXPECT_TRUE(log_has("SIP password for user alice was used before, please choose another password"));
    EXPECT_EQ(ext_cell("password"), "pw-five");
    EXPECT_EQ(tbl_extensions.get(7, col::extensions::sip_hist), history);
    EXPECT_EQ(account_phones_seen.credentials_sent, sent + 5);
    // The first fell out of the history.
    EXPECT_EQ(set_account_setting(ext, "password", "pw-one"), setting_write::written);
}

TEST_F(account_settings, web_password_history_and_old_unsalted_entries)
{
    log_capture_scope capture;
    ctrl_write_setting(setting::password_history, "4");
    ctrl_write_setting(setting::password_duration, "3600");
    // An entry of the unsalted form, with an expiry part.
    str old_entry = hex_encode(sha256_digest("old-web"), false) + str("/1700000000.000");
    tbl_extensions.set(7, col::extensions::web_hist, old_entry, save::later);
    tbl_extensions.set(7, col::extensions::web_recover, str("token"), save::later);
    EXPECT_EQ(set_account_setting(ext, "web_pass", "old-web"), setting_write::reused);
    EXPECT_TRUE(log_has("Web password for user alice was used before, please choose another password"));
    EXPECT_EQ(ext_cell("web_recover"), "token");

    EXPECT_EQ(set_account_setting(ext, "web_pass", "new-web"), setting_write::written);
    EXPECT_EQ(ext_cell("web_recover"), "");
    str newest = tbl_extensions.get(7, col::extensions::web_hist).word(0, " ");
    // "<salt>:<mac>/<expiry>" with the expiry about an hour ahead.
    const int slash = newest.find_char('/');
    ASSERT_GT(slash, 0);
    const double expiry = newest.substr_from(slash + 1).to_double();
    EXPECT_GT(expiry, double(time_ms::now().value) / 1000 + 3000);
    EXPECT_EQ(tbl_extensions.get(7, col::extensions::web_hist).word(1, " "), old_entry);
}

TEST_F(account_settings, wakeup_times)
{
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {
        {"0730", "7:30"}, {"730", "7:30"}, {"7:30", "7:30"}, {"7:5", "7:05"}, {"23:59", "23:59"},
        {"0000", "0:00"}, {"24:00", ""},   {"7:60", ""},     {"2500", ""},   {"-1:30", ""},
        {" 7:30 ", "7:30"}, {"soon", ""},  {"7:3x", ""},     {"12345", ""},  {":30", ""},
        {"7:", ""},       {"7:005", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(normalize_wakeup_time(c.given)), c.stored) << c.given;

    // The element waits in the wake-up list for its next daily time (a
    // test run in the minute 7:30 itself sees it fire at once instead).
    clear_wakeup_list();
    auto elements_of_ext = [&] {
        size_t n = 0;
        for (const auto& [due, e] : wakeup_list())
            n += e.account == ext && e.kind == "wakeup";
        return n;
    };
    const time_ms before = time_ms::now();
    const time_ms due = next_daily_time(str("7:30"), get_account_timezone(ext));
    const bool fires_now = due.value < before.value + 60000;
    EXPECT_EQ(set_account_setting(ext, "wakeup", "0730"), setting_write::written);
    if (fires_now)
        return;
    EXPECT_EQ(ext_cell("wakeup"), "7:30");
    ASSERT_EQ(elements_of_ext(), 1u);
    EXPECT_GE(wakeup_list().begin()->first.value, before.value);
    EXPECT_LE(wakeup_list().begin()->first.value, time_ms::now().value + 1440 * 60000);
    // The same value again removes and re-adds the element.
    EXPECT_EQ(set_account_setting(ext, "wakeup", "7:30"), setting_write::unchanged);
    EXPECT_EQ(elements_of_ext(), 1u);
    // Out of range: refused, nothing removed or written.
    EXPECT_EQ(set_account_setting(ext, "wakeup", "25:00"), setting_write::invalid);
    EXPECT_EQ(ext_cell("wakeup"), "7:30");
    EXPECT_EQ(elements_of_ext(), 1u);
    // "" only removes.
    EXPECT_EQ(set_account_setting(ext, "wakeup", ""), setting_write::written);
    EXPECT_EQ(elements_of_ext(), 0u);
}

TEST_F(account_settings, cell_numbers_rebuilt_from_both_lists)
{
    tbl_extensions.set(7, col::extensions::cell_dis, str("01701234567"), save::later);
    EXPECT_EQ(set_account_setting(ext, "cell_in", "030/555-1234  0891234"), setting_write::written);
    std::vector<std::string> rows;
    for (int row = tbl_cells.first(); row != 0; row = tbl_cells.next(row))
        rows.push_back(to_std(tbl_cells.get(row, col::cells::number)) + "/" +
                       to_std(tbl_cells.get(row, col::cells::out)) + "/" +
                       to_std(tbl_cells.get(row, col::cells::user)));
    EXPECT_EQ(rows, (std::vector<std::string>{"+491701234567/true/3", "+49305551234/false/3", "+49891234/false/3"}));
}

TEST_F(account_settings, capture_seconds_become_an_expiry)
{
    EXPECT_EQ(set_account_setting(ext, "pcap", "60"), setting_write::written);
    str stored = tbl_extensions.get(7, col::extensions::pcap);
    EXPECT_EQ(stored.word(1, " "), str("60"));
    EXPECT_TRUE(is_pcap_value_active(stored));
    EXPECT_EQ(set_account_setting(ext, "pcap", "true"), setting_write::written);
    EXPECT_EQ(ext_cell("pcap"), "true");
}

TEST_F(account_settings, history_entries_meet_passwords_and_their_digests)
{
    const str password("Former-pw-9");
    const str digest = hex_encode(sha256_digest(password), false);
    const str salt("0123456789abcdef");
    const str salt_hex = hex_encode(salt, false);
    struct entry_case {
        const char* form;
        str entry;
        bool meets_password;
        bool meets_digest;
    };
    const entry_case cases[] = {
        {"unsalted", digest, true, true},
        {"salted over the digest", salt_hex + str(":") + hex_encode(hmac_sha256(salt, digest), false), true, true},
        {"salted over the password", salt_hex + str(":") + hex_encode(hmac_sha256(salt, password), false), true, false},
        {"another password", hex_encode(sha256_digest(str("other")), false), false, false},
    };
    for (const entry_case& c : cases) {
        tbl_extensions.set(7, col::extensions::sip_hist, c.entry + str("/1700000000.000"), save::later);
        EXPECT_EQ(password_was_used(7, str("sip_hist"), password), c.meets_password) << c.form;
        EXPECT_EQ(password_history_entry_matches_digest(c.entry, digest), c.meets_digest) << c.form;
        EXPECT_FALSE(password_history_entry_matches_digest(c.entry, digest.to_upper())) << c.form;
    }
    // What the history writes now meets both.
    ctrl_write_setting(setting::password_history, "4");
    ctrl_write_setting(setting::password_duration, "");
    tbl_extensions.set(7, col::extensions::sip_hist, str(), save::later);
    add_password_history(7, str("sip_hist"), password);
    const str written = tbl_extensions.get(7, col::extensions::sip_hist);
    EXPECT_TRUE(password_was_used(7, str("sip_hist"), password));
    EXPECT_TRUE(password_history_entry_matches_digest(written, digest));
}

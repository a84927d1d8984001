// The notices of the system: the hourly limit of event notices and their
// channels, the plain-text mails, SMS copies and sender numbers, the time
// texts of reports, the extension status, fax mails, the e-mail index and
// the message links. Mails wait in the mail queue (read by queued_mails) and
// SMS at the test's "sms.js" (support/script_probe.h), where the tests
// read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/file.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_emails.h"
#include "pbx/domain/domains.h"
#include "pbx/mail/email_index.h"
#include "pbx/mail/event_email.h"
#include "pbx/mailbox/mailbox_notices.h"
#include "pbx/mailbox/mailbox_paths.h"
#include "pbx/mailbox/message_links.h"
#include "pbx/mailbox/sms_intake.h"
#include "pbx/notify/fax_emails.h"
#include "pbx/notify/report_times.h"
#include "pbx/notify/template_notices.h"
#include "pbx/locale/timezones.h"
#include "script/sms_send.h"
#include "pbx/mail/email_messages.h"
#include "support/log_capture.h"
#include "support/queued_mails.h"
#include "support/scratch_folder.h"
#include "support/script_probe.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "web/rest_users/mailbox_message.h"

namespace {

namespace msg = col::messages;

std::string text(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

time_ns fake_now;
time_ns fake_clock()
{
    return fake_now;
}

class notices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder.enter("notices");
        init_tables();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;

    void SetUp() override
    {
        ctrl_run_mutex.lock("notices_test", 1);
        clear();
        start_log_capture();
        ctrl_write_setting(setting::email_from, str("PBX <pbx@example.com>"));
        // The defaults of a started program.
        ctrl_write_setting(setting::email_rate_limit, str("100"));
        ctrl_write_setting(setting::sms_default_enabled, str("true"));
        for (int s : {setting::email_restart_system, setting::email_trunk_change, setting::email_cpu_limit})
            ctrl_write_setting(s, str("true"));
        ASSERT_EQ(text(create_domain({str("example.com")})), "ok");
        domain = find_domain_alias(str("example.com"));
        owner = make_account("41");
        other = make_account("42");
    }
    void TearDown() override
    {
        stop_log_capture();
        clear();
        set_event_email_clock(nullptr);
        for (int s : {setting::email_from, setting::sys_name, setting::sms_admin, setting::email_list_performance,
                      setting::email_rate_limit, setting::sms_default_ani, setting::sms_default_enabled,
                      setting::email_restart_system, setting::email_trunk_change, setting::ccdef})
            ctrl_write_setting(s, str());
        ctrl_write_setting(setting::email_rate_limit, str("100"));
        ctrl_write_setting(setting::sms_default_enabled, str("true"));
        ctrl_write_setting(setting::email_restart_system, str("true"));
        ctrl_write_setting(setting::email_trunk_change, str("true"));
        ctrl_run_mutex.unlock("notices_test", 2);
    }
    static void clear()
    {
        for (table* t : {&tbl_domains, &tbl_domain_alias, &tbl_users, &tbl_user_alias, &tbl_extensions, &tbl_admins,
                         &tbl_messages, &tbl_cells, &tbl_registrations})
            t->clear();
        hold_queued_mails();
        record_sms_calls();
        event_email_counter.clear();
        email_index.clear();
    }
    int make_account(const char* name) const
    {
        const str id = create_user(domain, 0, {str(name)}, str("extensions"), true, false);
        EXPECT_TRUE(id.is_integer()) << text(id);
        const int row = tbl_extensions.new_row(false);
        tbl_users.set(id.to_int(), col::users::id, str(row, 0), save::later);
        return id.to_int();
    }
    void cell_phone(int account, const char* number, const char* out = "")
    {
        const int row = tbl_cells.new_row(false);
        tbl_cells.set(row, col::cells::user, str(account, 0), save::later);
        tbl_cells.set(row, col::cells::number, str(number), save::later);
        tbl_cells.set(row, col::cells::out, str(out), save::later);
    }
    int admin(const char* admin_domain, const char* email, const char* phone)
    {
        const int row = tbl_admins.new_row(false);
        tbl_admins.set(row, col::admins::domain, str(admin_domain), save::later);
        tbl_admins.set(row, col::admins::email, str(email), save::later);
        tbl_admins.set(row, col::admins::phone, str(phone), save::later);
        return row;
    }
    static std::vector<std::string> mail_targets()
    {
        std::vector<std::string> out;
        for (const queued_mail& m : queued_mails())
            out.push_back(text(m.to));
        return out;
    }
    static std::vector<std::string> sms_targets()
    {
        std::vector<std::string> out;
        for (auto& m : sms_records())
            out.push_back(m["to"] + " " + m["text"]);
        return out;
    }
    static std::string subject(size_t i) { return text(email_header_value(queued_mails().at(i).headers, str("Subject"))); }

    int domain = 0;
    int owner = 0;
    int other = 0;
};

// The hourly limit: with a limit of 2 the third notice of a type is dropped
// with its log line, while another type still goes out; the window restarts
// only after more than 3600 seconds.
TEST_F(notices, event_notices_are_limited_per_type_and_hour)
{
    ctrl_write_setting(setting::email_rate_limit, str("2"));
    ctrl_write_setting(setting::email_list_performance, str("ops@example.com"));
    set_event_email_clock(fake_clock);
    fake_now = time_ns(int64_t(1000) * 1000000000);
    struct step {
        int64_t at_seconds;
        int setting;
        size_t mails_after;
    } const steps[] = {
        {0, setting::email_restart_system, 1},    {10, setting::email_restart_system, 2},
        {20, setting::email_restart_system, 2},   {30, setting::email_trunk_change, 3},
        {3599, setting::email_restart_system, 3}, {3601, setting::email_restart_system, 4},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.at_seconds);
        fake_now = time_ns(int64_t(1000 + s.at_seconds) * 1000000000);
        send_event_email(0, s.setting, str("Restart"), str("System restart"), str());
        EXPECT_EQ(queued_mails().size(), s.mails_after);
    }
    EXPECT_TRUE(log_has("Already sent 2 messages within one hour for type email_restart_system"));
    EXPECT_FALSE(log_has("Already sent 2 messages within one hour for type email_trunk_change"));
    EXPECT_EQ(text(mail_counters_json()), "{\"mail_counters\":2}");

    // Limit 0 drops everything after counting it; "false" does not count.
    ctrl_write_setting(setting::email_rate_limit, str("0"));
    hold_queued_mails();
    send_event_email(0, setting::email_cpu_limit, str("CPU"), str("load"), str());
    EXPECT_TRUE(queued_mails().empty());
    EXPECT_EQ(event_email_counter[str("email_cpu_limit")].count, 1);
}

// The channels of one notice: the notification list, the SMS list (phone
// numbers and e-mail-to-SMS addresses) and the administrators of the
// system and of the domain, by the mode of the event type.
TEST_F(notices, event_notices_reach_lists_and_administrators_by_mode)
{
    tbl_domains.set(domain, col::domains::display, str("Tenant"), save::later);
    tbl_domains.set(domain, col::domains::sms_ani, str("+12125550100"), save::later);
    ctrl_write_setting(setting::sms_default_ani, str("+12125550199"));
    ctrl_write_setting(setting::email_list_performance, str("ops@example.com"));
    ctrl_write_setting(setting::sms_admin, str("+12125550111 gw@sms.example.com"));
    ctrl_write_setting(setting::sys_name, str("PBX"));
    admin("", "root@example.com", "+12125550122");
    admin("", "", "+12125550133");  // no e-mail: no SMS either unless "sms"
    const int tenant = tbl_admins.new_row(false);
    tbl_admins.set(tenant, col::admins::domain, str(domain, 0), save::later);
    tbl_admins.set(tenant, col::admins::email, str("tenant@example.com"), save::later);
    tbl_admins.set(tenant, col::admins::phone, str("+12125550144 t@sms.example.com"), save::later);

    struct mode_case {
        const char* mode;
        int notice_domain;
        std::vector<std::string> mails;
        std::vector<std::string> sms;
    } const cases[] = {
        {"email", 0, {"<ops@example.com>", "<root@example.com>"}, {}},
        {"email", domain, {"<ops@example.com>", "<root@example.com>", "<tenant@example.com>"}, {}},
        {"sms",
         domain,
         {"<gw@sms.example.com>", "<t@sms.example.com>"},
         {"+12125550111 PBX: body text", "+12125550122 body text", "+12125550133 body text",
          "+12125550144 Tenant: body text"}},
        {"false", domain, {}, {}},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.notice_domain));
        hold_queued_mails();
        clear_script_records();
        ctrl_write_setting(setting::email_trunk_change, str(c.mode));
        send_event_email(c.notice_domain, setting::email_trunk_change, str("A long subject of the notice"),
                         str("body text"), str());
        EXPECT_EQ(mail_targets(), c.mails);
        EXPECT_EQ(sms_targets(), c.sms);
    }
    // The e-mail-to-SMS entry of the system list gets 16 bytes of subject
    // and 140 of body, without the name prefix; an administrator's full
    // texts with it.
    ASSERT_EQ(queued_mails().size(), 0u);
    ctrl_write_setting(setting::email_trunk_change, str("sms"));
    send_event_email(domain, setting::email_trunk_change, str("A long subject of the notice"), str(std::string(200, 'x').c_str()),
                     str());
    ASSERT_EQ(queued_mails().size(), 2u);
    EXPECT_EQ(subject(0), "A long subject o");
    EXPECT_EQ(queued_mails()[0].body.length(), 140);
    EXPECT_EQ(subject(1), "PBX: A long subject of the notice");
}

// Plain-text mails: one message per parsed address, the body wrapped at 72
// columns with CR LF, the system name before the subject; with an
// attachment the body stays as it is and the text goes as "att.txt".
TEST_F(notices, text_mails_wrap_their_body_and_go_to_each_address)
{
    ctrl_write_setting(setting::sys_name, str("Main PBX"));
    const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen";
    send_text_email(str("a@example.com; ;not an address;Bee <b@example.com>"), str("Status"), str(words.c_str()), str());
    EXPECT_EQ(mail_targets(), (std::vector<std::string>{"<a@example.com>", "Bee<b@example.com>"}));
    EXPECT_EQ(subject(0), "Main PBX: Status");
    EXPECT_EQ(text(queued_mails()[0].from), "PBX<pbx@example.com>");
    const std::string body = text(queued_mails()[0].body);
    EXPECT_EQ(body, "one two three four five six seven eight nine ten eleven twelve thirteen\r\nfourteen\r\n");
    for (size_t start = 0, end; (end = body.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 72u);
    EXPECT_EQ(text(queued_mails()[0].type), "text/plain");

    hold_queued_mails();
    send_text_email(str("a@example.com"), str("Report"), str(words.c_str()), str("the attached text"));
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_EQ(text(queued_mails()[0].body), words);
    ASSERT_EQ(queued_mails()[0].attachments.size(), 1u);
    EXPECT_EQ(text(queued_mails()[0].attachments[0].name), "att.txt");
    EXPECT_EQ(text(queued_mails()[0].attachments[0].type), "text/plain");
    EXPECT_EQ(text(queued_mails()[0].attachments[0].content), "the attached text");

    // No system sender: nothing goes out, and the log says why.
    hold_queued_mails();
    ctrl_write_setting(setting::email_from, str());
    send_text_email(str("a@example.com"), str("Report"), str("x"), str());
    EXPECT_TRUE(queued_mails().empty());
    EXPECT_TRUE(log_has("No from address for sending text email"));
    // With an empty system name the subject stays as it is.
    ctrl_write_setting(setting::email_from, str("pbx@example.com"));
    ctrl_write_setting(setting::sys_name, str());
    send_text_email_to_list(str("a@example.com"), str("Plain"), str("x"), str("text/plain"), true);
    EXPECT_EQ(subject(0), "Plain");
}

// The sender number of SMS by the domain's switch, the account's own number,
// the domain's and the system's.
TEST_F(notices, the_sms_sender_number_follows_the_domain_and_the_system)
{
    struct sender_case {
        const char* enabled;
        const char* system_enabled;
        const char* own;
        const char* domain_ani;
        const char* system_ani;
        const char* expected;
    } const cases[] = {
        {"false", "true", "", "+12125550100", "", ""},
        {"", "true", "", "+12125550100", "", "+12125550100"},
        {"", "false", "", "+12125550100", "", ""},
        {"true", "false", "", "+1 (212) 555-0101", "", "+12125550101"},
        {"true", "", "+12125550102", "+12125550100", "", "+12125550102"},
        {"true", "", "", "", "212-555-0103", "+12125550103"},
        {"true", "", "", "", "", ""},
    };
    ctrl_write_setting(setting::ccdef, str("1"));
    for (const sender_case& c : cases) {
        SCOPED_TRACE(std::string(c.enabled) + "/" + c.own + "/" + c.domain_ani + "/" + c.system_ani);
        tbl_domains.set(domain, col::domains::sms_enabled, str(c.enabled), save::later);
        tbl_domains.set(domain, col::domains::sms_ani, str(c.domain_ani), save::later);
        tbl_users.set(owner, col::users::sani, str(c.own), save::later);
        ctrl_write_setting(setting::sms_default_enabled, str(c.system_enabled));
        ctrl_write_setting(setting::sms_default_ani, str(c.system_ani));
        EXPECT_EQ(text(get_sms_sender_number(domain, owner)), c.expected);
    }
}

// SMS copies: every "sms" entry goes to every cell phone of the account and
// leaves the list; other entries (an empty "sms", "SMS" in other case)
// stay. The account's own "sani" is not the sender.
TEST_F(notices, sms_copies_go_to_every_cell_phone_and_leave_the_list)
{
    tbl_domains.set(domain, col::domains::sms_ani, str("+12125550100"), save::later);
    tbl_users.set(owner, col::users::sani, str("+12125550199"), save::later);
    cell_phone(owner, "+12125550111");
    cell_phone(owner, "+12125550112", "false");
    cell_phone(other, "+12125550113");
    email_header_list headers{{str("Subject"), str("s")}, {str("sms"), str("first")}, {str("SMS"), str("kept")},
                              {str("sms"), str()},        {str("sms"), str("second")}};
    send_sms_copies(owner, headers, str("https://pbx.example.com/m.wav"));
    std::vector<std::map<std::string, std::string>> sent = sms_records();
    ASSERT_EQ(sent.size(), 4u);
    std::vector<std::string> targets;
    for (auto& m : sent)
        targets.push_back(m["to"] + " " + m["text"]);
    EXPECT_EQ(targets, (std::vector<std::string>{"+12125550111 first", "+12125550112 first", "+12125550111 second",
                                                 "+12125550112 second"}));
    EXPECT_EQ(sent[0]["from"], "+12125550100");
    EXPECT_EQ(sent[0]["wav"], "https://pbx.example.com/m.wav");
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(text(headers[1].name), "SMS");
    EXPECT_EQ(text(headers[2].name), "sms");

    // An extension with SMS off keeps its list and sends nothing.
    clear_script_records();
    set_account_setting(owner, str("sms_enabled"), str("false"));
    email_header_list more{{str("sms"), str("x")}};
    send_sms_copies(owner, more, str());
    EXPECT_TRUE(sms_records().empty());
    EXPECT_EQ(more.size(), 1u);
}

TEST(report_times, clock_times_durations_and_days)
{
    struct clock_case {
        bool twelve;
        int hour, minute;
        const char* expected;
    } const clocks[] = {
        {true, 0, 5, "12:05A"}, {true, 1, 0, "1:00A"},  {true, 11, 59, "11:59A"}, {true, 12, 0, "12:00P"},
        {true, 13, 7, "1:07P"}, {true, 23, 30, "11:30P"}, {false, 9, 30, " 9:30"}, {false, 17, 5, "17:05"},
    };
    for (const clock_case& c : clocks)
        EXPECT_EQ(text(format_clock_time(c.twelve, c.hour, c.minute)), c.expected) << c.hour << ":" << c.minute;
    struct duration_case {
        int64_t seconds;
        const char* expected;
    } const durations[] = {
        {0, "00:00"}, {59, "00:59"}, {3599, "59:59"}, {3600, "1:00:00"}, {25 * 3600 + 61, "25:01:01"}, {-5, ""},
    };
    for (const duration_case& d : durations)
        EXPECT_EQ(text(format_report_duration(d.seconds)), d.expected) << d.seconds;

    reset_timezones();
    read_timezones(str("<timezones><zone name=\"Test/Plus2\"><gmt_offset>7200</gmt_offset></zone></timezones>"));
    // 2026-03-10 05:05:00 UTC is 07:05 in the zone.
    const time_ms at(uint64_t(1773119100) * 1000);
    EXPECT_EQ(text(format_local_hour_minute(str("Test/Plus2"), at)), "7:05");
    EXPECT_EQ(text(format_compact_local_time(int64_t(at.seconds()), str("Test/Plus2"))), "20260310070500");
    const time_ms day = start_of_day(at, str("Test/Plus2"));
    EXPECT_EQ(day.value, uint64_t(1773093600) * 1000);  // 2026-03-10 00:00 local
    const time_ms last_second(day.value + 86399 * 1000);
    EXPECT_EQ(start_of_day(last_second, str("Test/Plus2")).value, day.value);
    EXPECT_EQ(start_of_previous_day(at, str("Test/Plus2")).value, day.value - 86400 * 1000);
    reset_timezones();
}

// The e-mail index: both forms of a list are indexed and removed again;
// two extensions with one address give the higher id with a log line;
// letter case makes another key.
TEST_F(notices, the_email_index_follows_the_address_setting)
{
    set_account_setting(owner, str("email_address"), str("Ann <ann@example.com>;bob@example.com"));
    EXPECT_EQ(find_extension_by_email(str("ann@example.com")), owner);
    EXPECT_EQ(find_extension_by_email(str("bob@example.com")), owner);
    EXPECT_EQ(find_extension_by_email(str("Bob@example.com")), 0);
    set_account_setting(other, str("email_address"), str("bob@example.com"));
    EXPECT_EQ(find_extension_by_email(str("bob@example.com")), std::max(owner, other));
    EXPECT_TRUE(log_has("Email address bob@example.com is used by 2 extensions, using", true));
    set_account_setting(owner, str("email_address"), str());
    set_account_setting(other, str("email_address"), str());
    EXPECT_FALSE(has_email_index());
    EXPECT_EQ(text(mail_counters_json()), "{}");

    // The start-up load reads every extension.
    tbl_extensions.set(tbl_users.get(other, col::users::id).to_int(), col::extensions::email_address,
                       str("[other@example.com]"), save::later);
    load_email_index();
    EXPECT_EQ(find_extension_by_email(str("other@example.com")), other);
    EXPECT_EQ(text(mail_counters_json()), "{\"email_extension\":1}");
}

// A download link is signed with the owner's key (made when missing) and
// accepted by the web side until it expires.
TEST_F(notices, message_links_are_signed_with_the_owners_key)
{
    ctrl_write_setting(setting::c2d_root, str("https://pbx.example.com"));
    EXPECT_TRUE(get_account_setting(owner, str("app_pass")).is_empty());
    const time_ms now(uint64_t(1773119100) * 1000);
    const str link = message_download_url_at(domain, owner, 7, now);
    const str key = get_account_setting(owner, str("app_pass"));
    EXPECT_EQ(key.length(), 16);
    const std::string l = text(link);
    EXPECT_EQ(l.rfind("https://pbx.example.com/rest/user/41%40example.com/message/7/1773120900.000/", 0), 0u) << l;
    EXPECT_EQ(l.substr(l.size() - 4), ".wav");
    const std::string signature = l.substr(l.rfind('/') + 1, 64);
    EXPECT_TRUE(message_link_valid(owner, str("7"), str("1773120900.000"), str(signature.c_str()), now.value));
    EXPECT_FALSE(message_link_valid(owner, str("8"), str("1773120900.000"), str(signature.c_str()), now.value));
    EXPECT_EQ(text(message_download_url_at(domain, owner, 7, now)), l);
    ctrl_write_setting(setting::c2d_root, str());
}

// The fax mail: the PDF under its own name, the owner's display name for
// an address without one; "read" then marks it, and without any address
// it stays new.
TEST_F(notices, a_received_fax_is_mailed_then_marked_or_kept)
{
    write_file(str("%PDF-fax"), str("faxes/fax1.pdf"));
    const int message = tbl_messages.new_row(false);
    tbl_messages.set(message, msg::user, str(owner, 0), save::later);
    tbl_messages.set(message, msg::type, str("fax"), save::later);
    tbl_messages.set(message, msg::filename, str("faxes/fax1.pdf"), save::later);
    tbl_messages.set(message, msg::from, str("<sip:+12125550123@example.com>"), save::later);
    tbl_messages.set(message, msg::new_, str("true"), save::now);
    send_fax_email(3, message);
    EXPECT_TRUE(queued_mails().empty());
    EXPECT_EQ(text(tbl_messages.get(message, msg::new_)), "true");

    set_account_setting(owner, str("first_name"), str("Ann"));
    set_account_setting(owner, str("email_address"), str("ann@example.com;Desk <desk@example.com>"));
    send_fax_email(3, message);
    ASSERT_EQ(queued_mails().size(), 2u);
    EXPECT_EQ(text(queued_mails()[1].to), "Desk<desk@example.com>");
    ASSERT_EQ(queued_mails()[0].attachments.size(), 1u);
    EXPECT_EQ(text(queued_mails()[0].attachments[0].name), "fax1.pdf");
    EXPECT_EQ(text(queued_mails()[0].attachments[0].content), "%PDF-fax");
    EXPECT_EQ(text(queued_mails()[0].attachments[0].type), "application/pdf");
    EXPECT_EQ(text(tbl_messages.get(message, msg::new_)), "false");

    set_account_setting(owner, str("vmail_option"), str("delete"));
    send_fax_email(3, message);
    // The row goes; its file is handed to the media file thread.
    EXPECT_FALSE(tbl_messages.row_exists(message));
}

// Account notices by their modes: the mailbox-full mail, the black-list
// notices and the missed-call notice of an extension.
TEST_F(notices, account_notices_follow_their_modes)
{
    tbl_domains.set(domain, col::domains::sms_ani, str("+12125550100"), save::later);
    cell_phone(owner, "+12125550111");
    struct mode_case {
        const char* setting;
        const char* mode;
        size_t mails;
    } const cases[] = {
        {"email_mb_full", "false", 0}, {"email_mb_full", "", 1}, {"email_mb_full", "sms", 0},
        {"email_black_call", "email", 0}, {"email_black_call", "true", 1},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + "=" + c.mode);
        hold_queued_mails();
        set_account_setting(owner, str("email_address"), str("ann@example.com"));
        set_account_setting(owner, str(c.setting), str(c.mode));
        if (std::string(c.setting) == "email_mb_full")
            send_mailbox_full_email(owner, 12);
        else
            send_extension_blacklist_call_email(owner, str("+12125550123"));
        EXPECT_EQ(queued_mails().size(), c.mails);
    }
    EXPECT_TRUE(log_has("Sent mailbox full email for extension 41"));
    EXPECT_TRUE(log_has("Sent call dropped due to blacklisted number email for extension 41"));

    // The domain's notice goes to "email_cdr" unless switched off.
    hold_queued_mails();
    send_blacklist_call_email(0, str("+12125550123"), domain);
    EXPECT_TRUE(queued_mails().empty());
    tbl_domains.set(domain, col::domains::email_cdr, str("cdr@example.com"), save::later);
    send_blacklist_call_email(0, str("+12125550123"), domain);
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_EQ(text(queued_mails()[0].to), "<cdr@example.com>");
    tbl_domains.set(domain, col::domains::email_dom_black_call, str("false"), save::later);
    send_blacklist_call_email(0, str("+12125550123"), domain);
    EXPECT_EQ(queued_mails().size(), 1u);
}

// Incoming SMS: the receiving number finds the account through the index
// of "sani" numbers (the later account wins a shared number); the
// conversation is created once and reused; a number of nobody is logged.
TEST_F(notices, an_sms_reaches_the_account_of_its_number_and_its_chat_history)
{
    for (large_table* t : {&tbl_chist, &tbl_chat})
        t->clear();
    set_account_setting(owner, str("sani"), str("+1 212 555 0100"));
    EXPECT_EQ(find_account_by_sms_number(str("+12125550100")), owner);
    set_account_setting(other, str("sani"), str("+12125550100"));
    EXPECT_EQ(find_account_by_sms_number(str("+12125550100")), std::max(owner, other));
    set_account_setting(std::max(owner, other), str("sani"), str());
    const int receiver = std::min(owner, other);
    EXPECT_EQ(find_account_by_sms_number(str("+12125550100")), receiver);

    receive_sms(str("+12125550999"), str("+12125550100"), str("hello"));
    EXPECT_TRUE(log_has("Receive SMS from +12125550999 to +12125550100 with text content hello"));
    EXPECT_TRUE(log_has("Create new chat history for +12125550999 to +12125550100 "));
    const int conversation = tbl_chist.find_first(col::chist::n, str("+12125550999"));
    ASSERT_GT(conversation, 0);
    EXPECT_EQ(text(tbl_chist.get(conversation, col::chist::u)), std::to_string(receiver));
    EXPECT_EQ(text(tbl_chist.get(conversation, col::chist::r)), "true");
    receive_sms(str("+12125550999"), str("+12125550100"), str("again"));
    resultset messages;
    tbl_chat.select(messages, col::chat::r, str(conversation, 0));
    EXPECT_EQ(messages.size(), 2);
    for (const int row : messages) {
        EXPECT_EQ(text(tbl_chat.get(row, col::chat::i)), "in");
        EXPECT_EQ(text(tbl_chat.get(row, col::chat::m)).rfind("{\"type\":\"text\",\"text\":\"", 0), 0u);
    }
    EXPECT_EQ(tbl_chist.find_first(col::chist::e, str("+12125550100")), conversation);

    receive_sms(str("+12125550999"), str("+12125550555"), str("lost"));
    EXPECT_TRUE(log_has("SMS from +12125550999 to +12125550555 could not be delivered to an account"));
    for (large_table* t : {&tbl_chist, &tbl_chat})
        t->clear();
}

// The files of an extension's own recordings by kind word, and its picture.
TEST_F(notices, personal_recordings_and_pictures_by_their_names)
{
    struct kind_case {
        const char* kind;
        std::string expected;
    } const cases[] = {
        {"personal3", "recordings/personal" + std::to_string(owner) + "-3.wav"},
        {"personalx", ""},
        {"personal", ""},
        {"name", "recordings/name" + std::to_string(owner) + ".wav"},
        {"ringback", "recordings/ringback" + std::to_string(owner) + ".wav"},
        {"greeting", ""},
    };
    for (const kind_case& c : cases)
        EXPECT_EQ(text(personal_recording_path(owner, str(c.kind))), c.expected) << c.kind;
    const str group = create_user(domain, 0, {str("77")}, str("acds"), true, false);
    EXPECT_EQ(text(personal_recording_path(group.to_int(), str("name"))), "");

    struct picture_case {
        const char* setting;
        const char* expected;
    } const pictures[] = {
        {"http://{x-pre-http}/images/ann.png", "recordings/ann.png"},
        {"https://elsewhere.example/images/ann.png", ""},
        {"http://{x-pre-http}/images/../pbx.xml", ""},
        {"", ""},
    };
    for (const picture_case& c : pictures) {
        set_account_setting(owner, str("picture"), str(c.setting));
        EXPECT_EQ(text(picture_file_path(owner)), c.expected) << c.setting;
    }
}

}  // namespace

// Deleting accounts and aliases, resetting extensions, switching accounts
// off and on: the cascades over the tables and the file deletion requests
// they send to the media-file thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_settings.h"
#include "pbx/directory/adrbook_cache.h"
#include "pbx/presence/pickup_groups.h"
#include "pbx/presence/presence_states.h"
#include "pbx/starcode/star_code_lamps.h"
#include "system/bridge/srv_catalogue.h"
#include "support/scratch_folder.h"
#include "support/control_standin.h"
#include "support/log_capture.h"
#include "support/log_records.h"
#include "system/registry.h"
#include "system/threads.h"
#include "net/connection/web_sessions.h"

namespace {

using cells = std::vector<std::pair<const str*, const char*>>;
using names = std::vector<std::string>;

class account_delete : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder.enter("account_delete");
        init_tables();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;
    void SetUp() override
    {
        take_posted_commands();
        ctrl_run_mutex.lock("account_delete_test", 1);
        clear();
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("account_delete_test", 2);
        take_posted_commands();
    }
    static void clear()
    {
        for (table* t : {&tbl_domains, &tbl_domain_alias, &tbl_users, &tbl_user_alias, &tbl_extensions,
                         &tbl_attendants, &tbl_hoots, &tbl_acds, &tbl_ivrnodes, &tbl_hunts, &tbl_conferences,
                         &tbl_schedules, &tbl_registrations, &tbl_messages, &tbl_adrbook, &tbl_macs, &tbl_groups,
                         &tbl_group_members, &tbl_group_access, &tbl_apptokens, &tbl_fcmregs, &tbl_webpages,
                         &tbl_images, &tbl_dial_plan, &tbl_dial_plan_entry})
            t->clear();
        for (large_table* t : {&tbl_login, &tbl_extlog, &tbl_chist, &tbl_chat, &tbl_cdre})
            t->clear();
        rebuild_user2mac();
    }
    static void put(table& t, int row, const cells& values)
    {
        for (const auto& [column, value] : values)
            t.set(row, *column, str(value), save::later);
        t.save_row(row, false);
    }
    static int put_large(large_table& t, const cells& values)
    {
        const int row = t.new_row(false);
        for (const auto& [column, value] : values)
            t.set(row, *column, str(value), false);
        t.save_row(row);
        return row;
    }
    // An account of the type with its aliases (row, domain, name); the
    // first alias is the primary. Its per-type row is 100 above its own
    // number, so that a mix-up of the two shows.
    static void add_account(int account, const char* type, const char* domain,
                            std::initializer_list<std::pair<int, const char*>> aliases)
    {
        namespace u = col::users;
        bool first = true;
        for (const auto& [row, alias_domain] : aliases) {
            put(tbl_user_alias, row,
                {{&col::user_alias::user, std::to_string(account).c_str()},
                 {&col::user_alias::domain, alias_domain},
                 {&col::user_alias::name, ("n" + std::to_string(row)).c_str()}});
            if (first)
                put(tbl_users, account, {{&u::alias, std::to_string(row).c_str()}});
            first = false;
        }
        put(tbl_users, account,
            {{&u::type, type}, {&u::domain, domain}, {&u::id, std::to_string(100 + account).c_str()}});
    }
    static std::vector<recorded_message> commands()
    {
        ctrl_run_mutex.unlock("account_delete_test", 3);
        std::vector<recorded_message> taken = take_posted_commands();
        ctrl_run_mutex.lock("account_delete_test", 4);
        return taken;
    }
    // The names of the file deletion requests, in order; none may keep the
    // file on disk.
    static names deletions()
    {
        names out;
        for (const recorded_message& m : commands()) {
            if (m.tag != cmd_delete_file)
                continue;
            EXPECT_NE(tlv_element(m.value, 16), str("true"));
            out.push_back(to_std(tlv_element(m.value, tlv_name)));
        }
        return out;
    }
    static std::string cell(table& t, int row, const str& column) { return to_std(t.get(row, column)); }
};

}  // namespace

TEST_F(account_delete, deleting_a_non_primary_alias_touches_nothing_else)
{
    add_account(5, "extensions", "1", {{10, "1"}, {11, "1"}});
    delete_user_alias(11);
    EXPECT_FALSE(tbl_user_alias.row_exists(11));
    EXPECT_TRUE(tbl_user_alias.row_exists(10));
    EXPECT_EQ(cell(tbl_users, 5, col::users::alias), "10");
    EXPECT_EQ(cell(tbl_users, 5, col::users::domain), "1");
}

TEST_F(account_delete, deleting_the_primary_moves_the_account_to_the_next_alias)
{
    add_account(5, "extensions", "1", {{10, "1"}, {12, "2"}, {14, "3"}});
    delete_user_alias(10);
    EXPECT_TRUE(tbl_users.row_exists(5));
    EXPECT_EQ(cell(tbl_users, 5, col::users::alias), "12");
    EXPECT_EQ(cell(tbl_users, 5, col::users::domain), "2");
    // The domain reached the row file.
    EXPECT_FALSE(tbl_users.is_dirty(5));
}

TEST_F(account_delete, the_last_alias_deletes_the_account)
{
    add_account(5, "extensions", "1", {{10, "1"}});
    put(tbl_extensions, 105, {{&col::extensions::password, "x"}});
    put(tbl_registrations, 1, {{&col::registrations::tuser, "5"}, {&col::registrations::domain, "1"}});
    log_capture_scope capture;
    delete_user_alias(10);
    EXPECT_FALSE(tbl_users.row_exists(5));
    EXPECT_FALSE(tbl_extensions.row_exists(105));
    EXPECT_FALSE(tbl_registrations.row_exists(1));
    EXPECT_TRUE(log_has("Deleted user with id 5"));
}

TEST_F(account_delete, deleting_all_aliases_deletes_the_account_after_the_last)
{
    add_account(5, "hunts", "1", {{10, "1"}, {11, "1"}, {12, "2"}});
    put(tbl_hunts, 105, {{&col::hunts::st1_ext, "x"}});
    delete_account_aliases(5);
    EXPECT_EQ(tbl_user_alias.row_count(), 0);
    EXPECT_FALSE(tbl_users.row_exists(5));
    EXPECT_FALSE(tbl_hunts.row_exists(105));

    // A primary cell that names none of the aliases: the account still goes
    // with its last alias.
    add_account(6, "hunts", "1", {{20, "1"}, {21, "1"}});
    put(tbl_users, 6, {{&col::users::alias, "99"}});
    delete_account_aliases(6);
    EXPECT_FALSE(tbl_users.row_exists(6));
}

TEST_F(account_delete, deleting_a_user_removes_what_refers_to_it)
{
    add_account(5, "extensions", "1", {{10, "1"}, {11, "2"}});
    add_account(6, "extensions", "1", {{12, "1"}});
    put(tbl_extensions, 105, {{&col::extensions::personal_greetings, "1 3"}, {&col::extensions::email_address, "a@b"}});
    put(tbl_extensions, 106, {{&col::extensions::password, "keep"}});
    put(tbl_registrations, 1, {{&col::registrations::tuser, "5"}});
    put(tbl_registrations, 2, {{&col::registrations::fuser, "5"}});
    put(tbl_registrations, 3, {{&col::registrations::tuser, "6"}});
    put(tbl_adrbook, 1, {{&col::adrbook::user, "5"}});
    put(tbl_webpages, 1, {{&col::webpages::user, "5"}});
    put(tbl_images, 1, {{&col::images::user, "5"}});
    put(tbl_apptokens, 1, {{&col::apptokens::user, "5"}});
    put(tbl_fcmregs, 1, {{&col::fcmregs::user, "5"}});
    put(tbl_groups, 1, {{&col::groups::owner, "5"}});
    put(tbl_groups, 2, {{&col::groups::owner, "6"}});
    put(tbl_group_members, 1, {{&col::group_members::user, "5"}, {&col::group_members::ref, "2"}});
    put(tbl_group_members, 2, {{&col::group_members::user, "6"}, {&col::group_members::ref, "1"}});
    put(tbl_group_access, 1, {{&col::group_access::user, "5"}, {&col::group_access::ref, "2"}});
    put(tbl_messages, 1, {{&col::messages::user, "5"}, {&col::messages::filename, "recordings/m1.wav"},
                          {&col::messages::mp3, "recordings/m1.mp3"}});
    put(tbl_messages, 2, {{&col::messages::user, "5"}, {&col::messages::filename, "recordings/m2.wav"}});
    put(tbl_messages, 3, {{&col::messages::user, "6"}, {&col::messages::filename, "recordings/m3.wav"}});
    put(tbl_macs, 1, {{&col::macs::adr, "001122334455"}, {&col::macs::user, "5"}, {&col::macs::domain, "1"}});
    rebuild_user2mac();
    const int login = put_large(tbl_login, {{&col::login::e, "5"}});
    const int extlog = put_large(tbl_extlog, {{&col::extlog::u, "5"}});
    const int chist = put_large(tbl_chist, {{&col::chist::u, "5"}});
    const int chat = put_large(tbl_chat, {{&col::chat::r, std::to_string(chist).c_str()}});
    const int other_chat = put_large(tbl_chat, {{&col::chat::r, "999"}});
    // Account 5 watches account 7 through its pickup groups and has a lamp.
    pickup_groups[7].insert(5);
    star_code_states[5][str("*78")].state = 2;

    delete_user(5);

    EXPECT_FALSE(tbl_users.row_exists(5));
    EXPECT_FALSE(tbl_extensions.row_exists(105));
    EXPECT_TRUE(tbl_extensions.row_exists(106));
    EXPECT_FALSE(tbl_user_alias.row_exists(10));
    EXPECT_FALSE(tbl_user_alias.row_exists(11));
    EXPECT_TRUE(tbl_user_alias.row_exists(12));
    EXPECT_EQ(to_std(tbl_registrations.all_rows().to_text()), "[3]");
    for (table* t : {&tbl_adrbook, &tbl_webpages, &tbl_images, &tbl_apptokens, &tbl_fcmregs, &tbl_group_access})
        EXPECT_EQ(t->row_count(), 0) << to_std(t->get_name());
    EXPECT_EQ(to_std(tbl_groups.all_rows().to_text()), "[2]");
    EXPECT_EQ(to_std(tbl_group_members.all_rows().to_text()), "[]");  // group 1 went with its owner
    EXPECT_EQ(to_std(tbl_messages.all_rows().to_text()), "[3]");
    EXPECT_EQ(cell(tbl_macs, 1, col::macs::user), "");
    EXPECT_FALSE(tbl_login.row_exists(login));
    EXPECT_FALSE(tbl_extlog.row_exists(extlog));
    EXPECT_FALSE(tbl_chist.row_exists(chist));
    EXPECT_FALSE(tbl_chat.row_exists(chat));
    EXPECT_TRUE(tbl_chat.row_exists(other_chat));
    EXPECT_EQ(pickup_groups.count(7), 0u);
    EXPECT_EQ(star_code_states.count(5), 0u);
    EXPECT_EQ(deletions(), (names{"recordings/name5.wav", "recordings/personal5-1.wav", "recordings/personal5-3.wav",
                                  "recordings/m1.wav", "recordings/m1.mp3", "recordings/m2.wav"}));
}

TEST_F(account_delete, media_files_of_each_account_type)
{
    add_account(5, "attendants", "1", {{10, "1"}});
    put(tbl_attendants, 105, {{&col::attendants::wavfile, "audio/welcome.wav"}, {&col::attendants::wf1, "audio/1.wav"},
                            {&col::attendants::wf5, "audio/5.wav"}});
    add_account(6, "hoots", "1", {{11, "1"}});
    put(tbl_hoots, 106, {{&col::hoots::wavfile, "audio/hoot.wav"}, {&col::hoots::record, "static"}});
    add_account(7, "hoots", "1", {{12, "1"}});
    put(tbl_hoots, 107, {{&col::hoots::wavfile, "audio/live.wav"}, {&col::hoots::record, "live"}});
    add_account(8, "acds", "1", {{13, "1"}});
    put(tbl_acds, 108, {{&col::acds::wavfile0, "audio/q0.wav"}, {&col::acds::wavfile9, "audio/q9.wav"}});
    add_account(9, "ivrnodes", "1", {{14, "1"}});
    put(tbl_ivrnodes, 109, {{&col::ivrnodes::wavfile, "audio/ivr.wav"}});
    add_account(15, "conferences", "1", {{16, "1"}});
    put(tbl_conferences, 115, {{&col::conferences::name, "room"}});
    put(tbl_schedules, 1, {{&col::schedules::id, "15"}});
    put(tbl_schedules, 2, {{&col::schedules::id, "99"}});

    const struct {
        int account;
        table* type_table;
        names files;
    } cases[] = {
        {5, &tbl_attendants, {"audio/welcome.wav", "audio/1.wav", "audio/5.wav"}},
        {6, &tbl_hoots, {"audio/hoot.wav"}},
        {7, &tbl_hoots, {}},
        {8, &tbl_acds, {"audio/q0.wav", "audio/q9.wav"}},
        {9, &tbl_ivrnodes, {"audio/ivr.wav"}},
        {15, &tbl_conferences, {}},
    };
    for (const auto& c : cases) {
        delete_user(c.account);
        EXPECT_EQ(deletions(), c.files) << c.account;
        EXPECT_FALSE(c.type_table->row_exists(100 + c.account)) << c.account;
        EXPECT_FALSE(tbl_users.row_exists(c.account)) << c.account;
    }
    EXPECT_EQ(to_std(tbl_schedules.all_rows().to_text()), "[2]");
}

TEST_F(account_delete, file_names_that_leave_the_working_directory_are_refused)
{
    add_account(5, "attendants", "1", {{10, "1"}});
    put(tbl_attendants, 105, {{&col::attendants::wavfile, "/etc/passwd"}, {&col::attendants::wf1, "audio/../../x.wav"},
                            {&col::attendants::wf2, "audio/ok.wav"}});
    put(tbl_messages, 1, {{&col::messages::user, "5"}, {&col::messages::filename, "../outside.wav"}});
    add_account(6, "extensions", "1", {{11, "1"}});
    put(tbl_extensions, 106, {{&col::extensions::personal_greetings, "../../../tmp/x 2"}});
    log_capture_scope capture;
    delete_user(5);
    delete_user(6);
    EXPECT_EQ(deletions(), (names{"audio/ok.wav", "recordings/name6.wav", "recordings/personal6-2.wav"}));
    EXPECT_TRUE(log_has("Delete file: name /etc/passwd refused: the name leaves the working directory"));
    EXPECT_TRUE(log_has("Delete file: name ../outside.wav refused: the name leaves the working directory"));
    // The cascade still ran to its end.
    EXPECT_FALSE(tbl_users.row_exists(5));
    EXPECT_FALSE(tbl_messages.row_exists(1));
    EXPECT_FALSE(tbl_users.row_exists(6));
}

TEST_F(account_delete, reset_and_cleanup_keep_what_they_are_asked_to)
{
    namespace e = col::extensions;
    const struct {
        bool cleanup;
        bool keep;
        names kept;       // columns that keep their value
    } cases[] = {
        {false, true, {"password", "web_pass", "mb_pin", "euse", "max_regs"}},
        {true, true, {"password", "web_pass", "ldap_pass", "mb_pin", "euse"}},
        {false, false, {}},
        {true, false, {}},
    };
    // Histories that keep entries, so that an old password would show.
    const str saved_history = ctrl_read_registry(setting::password_history);
    ctrl_write_setting(setting::password_history, "4");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cleanup ? "cleanup" : "reset") + (c.keep ? " keeping" : ""));
        clear();
        add_account(5, "extensions", "1", {{10, "1"}});
        put(tbl_extensions, 105,
            {{&e::password, "Sip-Pass-1"}, {&e::web_pass, "Web-Pass-1"}, {&e::mb_pin, "4711"}, {&e::euse, "hotel"},
             {&e::max_regs, "3"}, {&e::ldap_pass, "Ldap-Pass"}, {&e::first_name, "Ann"}, {&e::cfa, "123"},
             {&e::sip_hist, "old"}, {&e::web_hist, "old"}, {&e::personal_greetings, "2"}});
        put(tbl_messages, 1, {{&col::messages::user, "5"}, {&col::messages::filename, "recordings/m.wav"}});
        put(tbl_adrbook, 1, {{&col::adrbook::user, "5"}});
        put(tbl_macs, 1, {{&col::macs::adr, "001122334455"}, {&col::macs::user, "5"}, {&col::macs::buttons, "[1]"},
                          {&col::macs::templ, "t"}});
        rebuild_user2mac();
        const int cdre = put_large(tbl_cdre, {{&col::cdre::u, "5"}});
        set_phone_buttons(1, str("{\"buttons\":[{\"number\":\"1\",\"type\":\"private\"}]}"), 0);
        const int64_t drops = adrbook_cache_account_invalidations;
        const int64_t domain_drops = adrbook_cache_invalidations;
        web_session session;
        session.value(str("login_name")) = str("admin");

        if (c.cleanup)
            cleanup_extension(5, &session, c.keep);
        else
            reset_extension(5, &session, c.keep);

        const std::pair<const char*, const char*> originals[] = {
            {"password", "Sip-Pass-1"}, {"web_pass", "Web-Pass-1"}, {"mb_pin", "4711"},
            {"euse", "hotel"},          {"max_regs", "3"},          {"ldap_pass", "Ldap-Pass"},
        };
        for (const auto& [column, value] : originals) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), column) != c.kept.end();
            EXPECT_EQ(cell(tbl_extensions, 105, str(column)), kept ? value : "") << column;
        }
        EXPECT_EQ(cell(tbl_extensions, 105, e::first_name), "");
        EXPECT_EQ(cell(tbl_extensions, 105, e::cfa), "");
        EXPECT_EQ(cell(tbl_extensions, 105, e::personal_greetings), "");
        // The histories restart with the kept passwords only.
        EXPECT_EQ(password_was_used(105, str("sip_hist"), str("Sip-Pass-1")), c.keep);
        EXPECT_EQ(password_was_used(105, str("web_hist"), str("Web-Pass-1")), c.keep);
        EXPECT_EQ(cell(tbl_extensions, 105, e::sip_hist).find(' '), std::string::npos);
        if (!c.keep) {
            EXPECT_EQ(cell(tbl_extensions, 105, e::sip_hist), "");
            EXPECT_EQ(cell(tbl_extensions, 105, e::web_hist), "");
        }
        EXPECT_TRUE(tbl_users.row_exists(5));
        EXPECT_TRUE(tbl_extensions.row_exists(105));
        EXPECT_FALSE(tbl_messages.row_exists(1));
        EXPECT_FALSE(tbl_adrbook.row_exists(1));
        // The account's own view goes, and with its name ("Ann") gone the
        // views of the domain that find it by that name go too.
        EXPECT_GE(adrbook_cache_account_invalidations, drops + 1);
        EXPECT_EQ(adrbook_cache_invalidations, domain_drops + 1);
        EXPECT_EQ(tbl_cdre.row_exists(cdre), c.cleanup);
        EXPECT_EQ(cell(tbl_macs, 1, col::macs::buttons), c.cleanup ? "" : "[1]");
        EXPECT_EQ(cell(tbl_macs, 1, col::macs::templ), c.cleanup ? "" : "t");
        EXPECT_EQ(phone_button_map.count(1), c.cleanup ? 0u : 1u);
        phone_button_map.clear();
        EXPECT_EQ(deletions(), (names{"recordings/name5.wav", "recordings/personal5-2.wav", "recordings/m.wav"}));
        // One change-log entry.
        EXPECT_EQ(tbl_extlog.count(col::extlog::u, str("5")), 1);
    }
    ctrl_write_setting(setting::password_history, saved_history);
}

TEST_F(account_delete, reset_of_an_account_that_is_no_extension_writes_nothing)
{
    add_account(5, "hunts", "1", {{10, "1"}});
    reset_extension(5, nullptr, true);
    cleanup_extension(5, nullptr, false);
    EXPECT_FALSE(tbl_extensions.row_exists(105));
}

TEST_F(account_delete, disabling_and_enabling)
{
    add_account(5, "extensions", "1", {{10, "1"}});
    add_account(6, "hunts", "1", {{11, "1"}});
    put(tbl_registrations, 1, {{&col::registrations::tuser, "5"}});
    put(tbl_registrations, 2, {{&col::registrations::fuser, "5"}});
    put(tbl_registrations, 3, {{&col::registrations::tuser, "6"}});
    log_capture_scope capture;
    disable_user(6);
    EXPECT_EQ(cell(tbl_users, 6, col::users::disabled), "true");
    EXPECT_EQ(to_std(tbl_registrations.all_rows().to_text()), "[1,2,3]");
    disable_user(5);
    EXPECT_EQ(cell(tbl_users, 5, col::users::disabled), "true");
    EXPECT_EQ(to_std(tbl_registrations.all_rows().to_text()), "[3]");
    EXPECT_TRUE(log_has("Disable user initiated from the web interface on user id 5"));
    enable_user(5);
    EXPECT_EQ(cell(tbl_users, 5, col::users::disabled), "false");
    EXPECT_FALSE(tbl_users.is_dirty(5));
    EXPECT_TRUE(log_has("Enable user initiated from the web interface on user id 5"));
    // No account, or a missing one: nothing, and no row appears.
    disable_user(0);
    enable_user(77);
    EXPECT_FALSE(tbl_users.row_exists(0));
    EXPECT_FALSE(tbl_users.row_exists(77));
}

TEST_F(account_delete, dial_plans_and_entries)
{
    put(tbl_dial_plan, 1, {{&col::dial_plan::name, "a"}});
    put(tbl_dial_plan, 2, {{&col::dial_plan::name, "b"}});
    put(tbl_dial_plan_entry, 1, {{&col::dial_plan_entry::id, "1"}});
    put(tbl_dial_plan_entry, 2, {{&col::dial_plan_entry::id, "2"}});
    put(tbl_dial_plan_entry, 3, {{&col::dial_plan_entry::id, "1"}});
    put(tbl_dial_plan_entry, 4, {{&col::dial_plan_entry::id, "2"}});
    delete_dial_plan(1);
    EXPECT_EQ(to_std(tbl_dial_plan.all_rows().to_text()), "[2]");
    EXPECT_EQ(to_std(tbl_dial_plan_entry.all_rows().to_text()), "[2,4]");
    delete_dial_plan_entry(4);
    EXPECT_EQ(to_std(tbl_dial_plan_entry.all_rows().to_text()), "[2]");
}

TEST_F(account_delete, account_zero_takes_nothing_with_it)
{
    // Rows that say "0" where an account would stand belong to nobody.
    put(tbl_adrbook, 1, {{&col::adrbook::user, "0"}});
    put(tbl_user_alias, 1, {{&col::user_alias::user, "0"}, {&col::user_alias::trunk, "4"}});
    put(tbl_registrations, 1, {{&col::registrations::tuser, "0"}});
    delete_user(0);
    delete_account_aliases(0);
    EXPECT_TRUE(tbl_adrbook.row_exists(1));
    EXPECT_TRUE(tbl_user_alias.row_exists(1));
    EXPECT_TRUE(tbl_registrations.row_exists(1));
}

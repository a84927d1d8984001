// The form kinds whose work goes to other subsystems (configuration
// restore, plug-and-play sync, imports, conference schedules, the calendar
// link, the call-record report, instant messages) and the REST form save:
// who may start them and what reaches the other side, on a connection whose
// answers go nowhere.
#include <gtest/gtest.h>

#include <string>

#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/mail/cdr_report_email.h"
#include "pbx/conference/conferences.h"
#include "script/rps_script.h"
#include "services/instant_messages.h"
#include "pbx/mail/email_messages.h"
#include "services/outside/activesync.h"
#include "support/log_capture.h"
#include "support/queued_mails.h"
#include "support/script_probe.h"
#include "system/config_restore.h"
#include "system/registry.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/later_branches.h"
#include "web/ui/user_data_forms.h"

namespace {

class system_and_user_forms_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        registry_assign_defaults();
        start_log_capture();
        ctrl_run_mutex.lock("system_and_user_forms_test", 1);
        // Mails have a sender, so that a report reaches the queue.
        ctrl_write_setting(setting::email_from, str("pbx@forms.example"));
        domain = tbl_domains.new_row(false);
        tbl_domains.set(domain, col::domains::name, str("forms.example"), save::later);
        tbl_domains.set(domain, col::domains::email_cdr, str("boss@forms.example"), save::later);
        tbl_domains.set(domain, col::domains::cdr_as_att, str("html"), save::later);
        other = tbl_domains.new_row(false);
        for (int i = 0; i < 3; i++) {
            accounts[i] = tbl_users.new_row(false);
            tbl_users.set(accounts[i], col::users::domain, str(i < 2 ? domain : other, 1), save::later);
            tbl_users.set(accounts[i], col::users::type, str("extensions"), save::later);
            aliases[i] = tbl_user_alias.new_row(false);
            tbl_user_alias.set(aliases[i], col::user_alias::name, str(std::to_string(201 + i).c_str()), save::later);
            tbl_user_alias.set(aliases[i], col::user_alias::user, str(accounts[i], 1), save::later);
        }
        reset_seams();
    }
    void TearDown() override
    {
        web_sessions.clear();
        for (int a : accounts)
            tbl_users.delete_row(a);
        for (int a : aliases)
            tbl_user_alias.delete_row(a);
        tbl_domains.delete_row(domain);
        tbl_domains.delete_row(other);
        release_queued_mails();
        ctrl_run_mutex.unlock("system_and_user_forms_test", 2);
        stop_log_capture();
        registry_assign_defaults();
    }
    static void reset_seams()
    {
        record_rps_calls();
        tbl_dial_plan.clear();
        clear_log();
        activesync_sessions.clear();
        hold_queued_mails();
        instant_messages_in_flight.clear();
        instant_messages_waiting.clear();
    }
    // A session of the level in the domain, logged in as the account (0:
    // none); the connection is bound to both.
    web_session& bind(int level, int session_domain, int account)
    {
        web_session s;
        s.level = level;
        s.value(str("domain")) = str(session_domain, 1);
        if (account)
            s.value(str("id")) = str(account, 1);
        web_sessions[str("s")] = s;
        c.set_session(str("s"));
        c.domain_id = session_domain;
        c.account_id = account;
        return web_sessions[str("s")];
    }
    // What reached the other subsystems, as one text.
    static std::string seams()
    {
        std::string out;
        // An archive that is no tar file reaches the restore, which refuses
        // it before changing anything.
        out += std::string("restore ") + (log_has("Configuration: This is not a tar file") ? "refused" : "-");
        int resets = 0;
        for (const recorded_rps_call& call : rps_records())
            resets += call.action == "reset" ? 1 : 0;
        out += " rps " + std::to_string(resets);
        // The music-on-hold page's entry number, "-" while no page was loaded.
        const auto session = web_sessions.find(str("s"));
        const bool moh_page = session != web_sessions.end() && session->second.values.count(str("moh_id")) > 0;
        const str moh = moh_page ? session->second.values.at(str("moh_id")) : str("-");
        out += " moh " + std::string(moh.data(), size_t(moh.length()));
        out += " plan ";
        for (int plan : tbl_dial_plan.all_rows()) {
            const str name = tbl_dial_plan.get(plan, col::dial_plan::name);
            out += std::string(name.data(), size_t(name.length())) + "/";
        }
        // A form that reaches the scheduler names its room, which does not
        // exist here.
        for (const std::string& t : captured_log())
            if (t.rfind("Conference room ", 0) == 0)
                out += " conf " + t;
        for (const auto& [key, s] : activesync_sessions)
            out += " sync " + std::string(key.data(), size_t(key.length())) + (s.check_certificate ? "/cert" : "") +
                   (s.calendar ? "/cal" : "") + "/" + std::to_string(s.interval_seconds);
        for (const queued_mail& m : queued_mails())
            out += " cdr " + std::string(m.to.data(), size_t(m.to.length()));
        out += " im " + std::to_string(instant_messages_in_flight.size() + instant_messages_waiting.size());
        return out;
    }
    tcp_connection c;
    int domain = 0, other = 0;
    int accounts[3] = {};
    int aliases[3] = {};
};

TEST_F(system_and_user_forms_test, kinds_reach_their_subsystem_for_those_who_may)
{
    struct post_case {
        int level;
        int account;  // index into accounts, -1: none
        std::map<std::string, std::string> fields;
        std::string expected;  // after the seams' common "restore - ..." head, only what differs
    };
    const std::string quiet = "restore - rps 0 moh - plan  im 0";
    const std::string a0 = std::to_string(accounts[0]);
    const std::string d = std::to_string(domain);
    const post_case cases[] = {
        {web_level_administrator, -1, {{"savetar", "1"}, {"tar", "abcd"}}, "restore refused rps 0 moh - plan  im 0"},
        {web_level_domain, -1, {{"savetar", "1"}, {"tar", "abcd"}}, quiet},
        {web_level_administrator, -1, {{"savetar", "1"}}, quiet},
        {web_level_administrator, -1, {{"syncmacs.x", "2"}}, "restore - rps 1 moh - plan  im 0"},
        {web_level_user, 0, {{"syncmacs", "1"}}, quiet},
        {web_level_admin, -1, {{"newmoh", "1"}}, "restore - rps 0 moh  plan  im 0"},
        {web_level_admin, -1, {{"editmoh", "4"}}, "restore - rps 0 moh 4 plan  im 0"},
        {web_level_domain, -1, {{"adddialplan", "1"}, {"name", "Night"}}, "restore - rps 0 moh - plan Night/ im 0"},
        {web_level_user, 0,
         {{"addconf", "1"}, {"room", "800"}, {"date", "2027-01-02"}, {"name", "Weekly"}, {"record", "true"}},
         "restore - rps 0 moh - plan  conf Conference room 800 not found im 0"},
        {web_level_domain, -1, {{"addconf", "1"}, {"room", "800"}}, quiet},
        {web_level_user, 0, {{"activesync", "1"}},
         "restore - rps 0 moh - plan  sync " + d + ":" + a0 + "/cert/0 im 0"},
        {web_level_user, 2, {{"activesync", "1"}}, quiet},
        {web_level_domain, -1, {{"send_cdr", "1"}},
         "restore - rps 0 moh - plan  cdr <boss@forms.example> im 0"},
        {web_level_user, 0, {{"send_cdr", "1"}}, quiet},
        {web_level_user, 0, {{"sendim", "1"}, {"im_dest", "*"}, {"im_msg", "hi"}},
         "restore - rps 0 moh - plan  im 1"},
        {web_level_user, 0, {{"sendim", "1"}, {"im_dest", " "}, {"im_msg", "hi"}}, quiet},
    };
    for (const post_case& k : cases) {
        reset_seams();
        web_sessions.clear();
        const int account = k.account >= 0 ? accounts[k.account] : 0;
        const int session_domain = k.account >= 0 ? tbl_users.get(account, col::users::domain).to_int() : domain;
        bind(k.level, session_domain, account);
        // The user of the other domain posts through this domain's host.
        if (k.account == 2)
            c.domain_id = domain;
        c.params.clear();
        for (const auto& [name, value] : k.fields)
            c.params[str(name.c_str())] = str(value.c_str());
        post_file(c, str("page.htm"));
        EXPECT_EQ(seams(), k.expected) << k.level << " " << k.fields.begin()->first;
    }
}

TEST_F(system_and_user_forms_test, instant_messages_count_the_other_matching_extensions)
{
    web_session& s = bind(web_level_user, domain, accounts[0]);
    c.params = {{str("sendim"), str("1")}, {str("im_dest"), str("*")}, {str("im_msg"), str("hi")}};
    post_file(c, str("page.htm"));
    EXPECT_EQ(s.value(str("im_delivered")), str("1"));
    ASSERT_FALSE(instant_messages_in_flight.empty());
    const instant_message& m = instant_messages_in_flight.back();
    EXPECT_EQ(m.sender, accounts[0]);
    EXPECT_EQ(m.recipient, accounts[1]);
    EXPECT_EQ(m.from, get_account_name_addr(accounts[0]));
    EXPECT_EQ(m.body, str("hi"));
    EXPECT_EQ(m.content_type, str("text/plain"));
    ASSERT_EQ(m.headers.count(str("Subject")), 1u);
    EXPECT_EQ(m.headers.at(str("Subject")).length(), 10);

    // A disabled extension gets nothing.
    tbl_users.set(accounts[1], col::users::disabled, str("true"), save::later);
    post_file(c, str("page.htm"));
    EXPECT_EQ(s.value(str("im_delivered")), str("0"));
    tbl_users.set(accounts[1], col::users::disabled, str(), save::later);
}

TEST_F(system_and_user_forms_test, the_rest_form_save_runs_one_kind_for_the_named_account)
{
    web_session& s = bind(web_level_user, domain, accounts[1]);
    const str d(domain, 1), a(accounts[1], 1);
    struct save_case {
        std::map<std::string, std::string> fields;
        std::string expected;
    };
    const std::string quiet = "restore - rps 0 moh - plan  im 0";
    const save_case cases[] = {
        {{{"activesync", "1"}, {"sendim", "1"}, {"im_dest", "*"}},
         "restore - rps 0 moh - plan  sync " + std::to_string(domain) + ":" + std::to_string(accounts[1]) +
             "/cert/0 im 0"},
        {{{"sendim", "1"}, {"im_dest", "*"}, {"im_msg", "x"}}, "restore - rps 0 moh - plan  im 1"},
        {{{"addconf", "1"}, {"room", "9"}},
         "restore - rps 0 moh - plan  conf Conference room 9 not found im 0"},
        {{{"savetar", "1"}, {"tar", "x"}}, quiet},
        {{{"nothing", "1"}}, quiet},
    };
    for (const save_case& k : cases) {
        reset_seams();
        std::map<str, str> fields;
        for (const auto& [name, value] : k.fields)
            fields[str(name.c_str())] = str(value.c_str());
        save_form_data(c, fields, d, a);
        EXPECT_EQ(seams(), k.expected) << k.fields.begin()->first;
    }
    // The instant message went from the named account to the other one.
    EXPECT_EQ(s.value(str("im_delivered")), str("1"));

    // The search fields go to the connection's session.
    save_form_data(c, {{str("searchadrbook"), str("1")}, {str("search"), str("Lee")}, {str("maxlen"), str("5")}}, d,
                   a);
    EXPECT_EQ(s.value(str("search")), str("Lee"));
    EXPECT_EQ(s.value(str("maxlen")), str("5"));
}

} // namespace

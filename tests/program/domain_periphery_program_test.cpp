// What a tenant's administrators and users read and trigger around their
// accounts, with curl against the started program: the account counts and
// lists, the password rules, the bulk actions of the list pages, the
// call-record marks, the hotel room commands, the change log, the password
// history, plug-and-play, the service accounts' settings and schedules.
// Two tenants: nothing that one tenant's administrator does may reach the
// other's rows.
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/domains.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

std::string text_of(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

class domain_periphery_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    // A service account of the type with a per-type row of the cells.
    static int service(int in_domain, const char* name, const char* type, table& per_type,
                       const std::map<std::string, std::string>& cells)
    {
        const str id = create_user(in_domain, 0, {str(name)}, str(type), true, false);
        if (!id.is_integer())
            return 0;
        const int row = per_type.new_row(true);
        for (const auto& [column, value] : cells)
            per_type.set(row, str(column.c_str()), str(value.c_str()), save::now);
        tbl_users.set(id.to_int(), col::users::id, str(row, 0), save::now);
        return id.to_int();
    }

    static int cdr(const char* domain_text, const char* id, const char* from, const char* to)
    {
        const int row = tbl_cdr.new_row(false);
        tbl_cdr.set(row, col::cdr::i, str(id), false);
        tbl_cdr.set(row, col::cdr::d, str(domain_text), false);
        tbl_cdr.set(row, col::cdr::f, str(from), false);
        tbl_cdr.set(row, col::cdr::t, str(to), true);
        return row;
    }

    // more: further rows, written with the others before the start.
    void start(const std::function<void()>& more = {})
    {
        // The synchronised contacts are never stored: the program holds
        // 41's contact from its start, as a synchronisation would give it.
        server = std::make_unique<served_pbx>([] {
            start_child_thread([] {
                ctrl_run_mutex.lock("domain_periphery_contact", 1);
                const int account = find_account(find_domain(str("example.com")), str("41"));
                const int contact = tbl_syncedcontacts.new_row(false);
                tbl_syncedcontacts.set(contact, col::syncedcontacts::user, str(account, 0), save::later);
                tbl_syncedcontacts.set(contact, col::syncedcontacts::first, str("Carla"), save::later);
                tbl_syncedcontacts.set(contact, col::syncedcontacts::number, str("+4930555"), save::later);
                ctrl_run_mutex.unlock("domain_periphery_contact", 2);
            });
        });
        domain = prepare_call_tables("example.com",
                                     {{"40", "secret-40", ""},
                                      {"41", "secret-41", ""},
                                      {"42", "secret-42", ""},
                                      {"43", "secret-43", "hotel"},
                                      {"44", "secret-44", ""}},
                                     {{"ta", "127.0.0.1:5999", "", "<dis>true</dis>"}},
                                     {{"max_hunts", "5"}, {"max_extensions", "10"}});
        ASSERT_NE(domain, 0);
        ctrl_run_mutex.lock("domain_periphery", 1);
        create_domain({str("other.test")});
        other = find_domain_alias(str("other.test"));
        const str other_text(other, 0);
        const int b40 = text_of(create_user(other, 0, {str("40")}, str("extensions"), true, false)).empty()
                            ? 0
                            : find_account(other, str("40"));
        tbl_users.set(b40, col::users::id, str(tbl_extensions.new_row(true), 0), save::now);
        const int trunk_b = tbl_trunks.new_row(true);
        tbl_trunks.set(trunk_b, str("name"), str("tb"), save::now);
        tbl_trunks.set(trunk_b, str("domain"), other_text, save::now);
        tbl_trunks.set(trunk_b, str("dis"), str("true"), save::now);
        trunk_a = tbl_trunks.find_first(str("name"), str("ta"));
        trunk_b_row = trunk_b;
        plan_b = tbl_dial_plan.new_row(true);
        tbl_dial_plan.set(plan_b, col::dial_plan::name, str("plan-b"), save::now);
        tbl_dial_plan.set(plan_b, col::dial_plan::domain, other_text, save::now);
        plan_a = tbl_dial_plan.new_row(true);
        tbl_dial_plan.set(plan_a, col::dial_plan::name, str("plan-a"), save::now);
        tbl_dial_plan.set(plan_a, col::dial_plan::domain, str(domain, 0), save::now);

        const char* departments[] = {"b", "B", "", "ba", "b"};
        const char* names[] = {"40", "41", "42", "43", "44"};
        for (int i = 0; i < 5; i++) {
            const int account = find_account(domain, str(names[i]));
            tbl_users.set(account, col::users::department, str(departments[i]), save::now);
        }
        a40 = find_account(domain, str("40"));
        a41 = find_account(domain, str("41"));
        a44 = find_account(domain, str("44"));
        tbl_users.set(a40, col::users::ani, str(" +12125550100:home  +12125550101 "), save::now);
        tbl_users.set(a44, col::users::disabled, str("true"), save::now);
        tbl_users.set(a44, col::users::visible, str("false"), save::now);
        ext41 = tbl_users.get(a41, col::users::id).to_int();
        ext44 = tbl_users.get(a44, col::users::id).to_int();
        ctrl_write_registry(setting::password_history, str("5"), false);
        add_password_history(ext41, str("sip_hist"), str("Former-sip-1x"));
        tbl_extensions.set(tbl_users.get(a41, col::users::id).to_int(), col::extensions::web_pass,
                           str("Web-41-pass-x"), save::now);
        tbl_extensions.set(tbl_users.get(a41, col::users::id).to_int(), col::extensions::mb_pin, str("4141"),
                           save::now);
        tbl_extensions.set(tbl_users.get(a44, col::users::id).to_int(), col::extensions::mb_pin, str("4444"),
                           save::now);
        const int sales = service(domain, "60", "hunts", tbl_hunts, {});
        tbl_users.set(sales, col::users::department, str("Sales"), save::now);
        service(domain, "61", "hunts", tbl_hunts, {});
        service(domain, "70", "attendants", tbl_attendants, {{"digit_timeout", "5"}});
        service(domain, "75", "ivrnodes", tbl_ivrnodes, {});
        const int room = service(domain, "80", "conferences", tbl_conferences, {});
        const int schedule = tbl_schedules.new_row(true);
        tbl_schedules.set(schedule, col::schedules::id, str(room, 0), save::now);
        tbl_schedules.set(schedule, col::schedules::name, str("Weekly"), save::now);
        tbl_schedules.set(schedule, col::schedules::moderator, str(a41, 0), save::now);
        tbl_schedules.set(schedule, col::schedules::start, str("1700000000"), save::now);
        // No end: the keep-alive that marks passed schedules "expired" leaves
        // it alone, however late the listing below runs.
        tbl_schedules.set(schedule, col::schedules::end, str(), save::now);
        tbl_schedules.set(schedule, col::schedules::status, str("planned"), save::now);
        const int night = service(domain, "90", "srvflags", tbl_srvflags, {{"display", "Night"}});
        tbl_extensions.set(ext41, col::extensions::dndflag, str(night, 0), save::now);
        tbl_extensions.set(ext41, col::extensions::lang_web, str("de"), save::now);
        flag90 = night;
        const char* moh_names[] = {"Global music", "Music of A", "Music of B"};
        for (int i = 0; i < 3; i++) {
            const int moh = tbl_mohs.new_row(true);
            tbl_mohs.set(moh, col::mohs::name, str(moh_names[i]), save::now);
            const str owner = i == 0 ? str() : str(i == 1 ? domain : other, 0);
            tbl_mohs.set(moh, col::mohs::domain, owner, save::now);
        }
        const char* ends[] = {"1000", "1000"};
        const char* records[] = {"", "true"};
        const char* titles[] = {"Expired", "Recorded"};
        for (int i = 0; i < 2; i++) {
            const int old = tbl_schedules.new_row(true);
            tbl_schedules.set(old, col::schedules::id, str(room, 0), save::now);
            tbl_schedules.set(old, col::schedules::name, str(titles[i]), save::now);
            tbl_schedules.set(old, col::schedules::moderator, str(a41, 0), save::now);
            tbl_schedules.set(old, col::schedules::start, str("900"), save::now);
            tbl_schedules.set(old, col::schedules::end, str(ends[i]), save::now);
            tbl_schedules.set(old, col::schedules::record, str(records[i]), save::now);
        }
        cdr(text_of(str(domain, 0)).c_str(), "call-a1", "40", "41");
        cdr(text_of(str(domain, 0)).c_str(), "call-a2", "40", "41");
        cdr(text_of(other_text).c_str(), "call-b1", "40", "41");
        if (more)
            more();
        ctrl_run_mutex.unlock("domain_periphery", 2);

        std::string why;
        ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why)) << why;
        ASSERT_EQ(curl("admin:", "POST", "rest/system/config", "{\"pw_pass\":\"Root-pw-1234\"}"), "200");
        ASSERT_EQ(curl(root, "POST", "rest/domain/example.com/config",
                       "{\"admins\":[{\"name\":\"anna\",\"password\":\"Anna-pw-1234\"}]}"),
                  "200");
        ASSERT_EQ(curl(root, "POST", "rest/domain/other.test/config",
                       "{\"admins\":[{\"name\":\"olga\",\"password\":\"Olga-pw-1234\"}]}"),
                  "200");
    }

    // The answer's status code; its body goes to body.txt.
    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body)
    {
        return rest_curl(http_port, {.credentials = credentials, .method = method, .path = path, .body = body});
    }
    std::string answer() { return rest_answer(); }

    // The cell of the first row of the table whose column holds the value.
    std::string cell(const std::string& table, const std::string& column, const std::string& value,
                     const std::string& wanted)
    {
        for (const auto& row : server->records(table)) {
            auto it = row.find(column);
            if (it != row.end() && it->second == value) {
                auto w = row.find(wanted);
                return w == row.end() ? "" : w->second;
            }
        }
        return "<no row>";
    }

    const std::string root = "admin:Root-pw-1234";
    const std::string anna = "anna:Anna-pw-1234";
    const std::string olga = "olga:Olga-pw-1234";
    const std::string u41 = "41:Web-41-pass-x";
    std::unique_ptr<served_pbx> server;
    int domain = 0, other = 0, http_port = 0, a40 = 0, a41 = 0, a44 = 0;
    int ext41 = 0, ext44 = 0, flag90 = 0;
    int trunk_a = 0, trunk_b_row = 0, plan_a = 0, plan_b = 0, sip_port = 0;

    // Stops the program with SIGTERM and starts it again in the same
    // folder, from what it stored.
    void restart()
    {
        ASSERT_EQ(server->stop_with(SIGTERM, 60000), 0) << read_whole("output.txt");
        server = std::make_unique<served_pbx>([] {});
        std::string why;
        ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why))
            << why;
        ASSERT_TRUE(wait_until([&] { return curl("", "GET", "rest/system/config", "") != "000"; }, 60000))
            << "the HTTP port never answered after the restart";
    }

    // A session of the login (name@domain or "admin") with the password:
    // its cookie header value, empty when the login failed.
    std::string login(const std::string& user, const std::string& password)
    {
        const std::string hash = run_command("printf %s '" + password + "' | md5sum | cut -c1-32 | tr -d '\\n'");
        write_whole("request.json", "{\"name\":\"auth\",\"value\":\"" + user + " " + hash + "\"}");
        run_command("curl -s -D head.txt -o body.txt --max-time 30 -X POST --data-binary @request.json "
                    "'http://127.0.0.1:" + std::to_string(http_port) + "/rest/system/session'");
        const std::string head = read_whole("head.txt");
        const size_t at = head.find("Set-Cookie: session=");
        return at == std::string::npos ? std::string() : head.substr(at + 12, 28);
    }

    // The status of a request made with the session cookie; body.txt
    // holds the body.
    std::string with_cookie(const std::string& cookie, const std::string& method, const std::string& path,
                            const std::string& body, const std::string& type = "application/json")
    {
        return rest_curl(http_port, {.method = method,
                                     .path = path,
                                     .body = body,
                                     .options = "-H 'Cookie: " + cookie + "' -H 'Content-Type: " + type + "'"});
    }
};

TEST_F(domain_periphery_program, each_route_answers_only_the_tenant_it_belongs_to)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string d = "rest/domain/example.com/";
    struct route {
        std::string method, path;
        const char *root, *anna, *olga, *u41, *nobody;
    };
    const route routes[] = {
        {"GET", d + "status/extensions", "200", "200", "403", "403", "403"},
        {"GET", d + "userlist", "200", "200", "403", "403", "403"},
        {"GET", d + "users", "200", "200", "403", "200", "403"},
        {"GET", d + "system_setting/password_policy", "200", "200", "403", "403", "403"},
        {"GET", d + "domain_action", "200", "200", "403", "403", "403"},
        {"GET", d + "room/41/checkin", "200", "200", "403", "403", "403"},
        {"GET", d + "account/41/update_cdrs", "200", "200", "403", "200", "403"},
        // A path naming what does not exist (41 is not other.test's) is a
        // 404 only for whoever may see that domain; anybody else gets the
        // 403 of an existing name.
        {"GET", "rest/domain/other.test/account/41/update_cdrs", "404", "403", "404", "403", "403"},
        {"GET", "rest/user/41@example.com/generated", "200", "200", "403", "403", "403"},
        {"GET", "rest/user/41@example.com/log", "200", "200", "403", "200", "403"},
        {"GET", "rest/user/41@example.com/pwhist?pool=sip", "200", "200", "403", "200", "403"},
        {"GET", "rest/user/41@example.com/pnp", "404", "404", "403", "404", "403"},
        {"GET", "rest/attendant/70@example.com/settings", "200", "200", "403", "403", "403"},
        {"GET", "rest/ivrnode/75@example.com/settings", "200", "200", "403", "403", "403"},
        {"GET", "rest/attendant/75@example.com/settings", "404", "404", "403", "403", "403"},
        {"GET", "rest/conference/80@example.com/list", "200", "200", "403", "403", "403"},
        {"POST", "rest/hunt/60@example.com/dial/42", "404", "404", "403", "403", "403"},
        {"POST", "rest/ivrnode/75@example.com/dial/42", "404", "404", "403", "403", "403"},
        {"DELETE", d + "status", "404", "404", "403", "403", "403"},
    };
    for (const route& r : routes) {
        const std::string who[] = {root, anna, olga, u41, ""};
        const char* want[] = {r.root, r.anna, r.olga, r.u41, r.nobody};
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(curl(who[i], r.method, r.path, ""), want[i]) << r.method << " " << r.path << " as " << who[i];
    }

    // Another tenant's administrator changes nothing here, and this
    // tenant's administrator nothing there.
    EXPECT_EQ(curl(olga, "POST", d + "domain_action",
                   "{\"type\":\"trunks\",\"action\":\"enable_selected\",\"selected\":\"" + std::to_string(trunk_a) +
                       "\"}"),
              "403");
    EXPECT_EQ(curl(anna, "POST", d + "domain_action",
                   "{\"type\":\"trunks\",\"action\":\"enable_selected\",\"selected\":\"" + std::to_string(trunk_a) +
                       " " + std::to_string(trunk_b_row) + "\"}"),
              "200");
    EXPECT_EQ(answer(), "{}");
    EXPECT_EQ(cell("trunks", "name", "ta", "dis"), "false");
    EXPECT_EQ(cell("trunks", "name", "tb", "dis"), "true");

    EXPECT_EQ(curl(u41, "POST", d + "account/41/update_cdrs", "{\"from\":\"40\",\"to\":\"41\",\"calledback\":\"yes\"}"),
              "200");
    EXPECT_EQ(answer(), "true");
    EXPECT_EQ(curl(u41, "POST", d + "account/41/update_cdrs", "{\"viewedcdrs\":[\"call-b1\",5,\"call-a2\"]}"), "200");
    EXPECT_EQ(cell("cdr", "i", "call-a1", "calledback"), "yes");
    EXPECT_EQ(cell("cdr", "i", "call-a2", "calledback"), "true");
    EXPECT_EQ(cell("cdr", "i", "call-b1", "calledback"), "");
    EXPECT_EQ(curl(u41, "DELETE", d + "account/41/update_cdrs", ""), "404");
}

TEST_F(domain_periphery_program, counts_lists_settings_and_bulk_actions)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string d = "rest/domain/example.com/";
    struct status_case {
        const char* selector;
        const char* body;
    };
    const status_case cases[] = {
        {"", "{\"\":0,\"limit\":false,\"department\":{}}"},
        {"/extensions", "{\"extensions\":1,\"limit\":false,\"department\":{\"B\":1,\"b\":1,\"ba\":1}}"},
        {"/extensions-full", "{\"extensions-full\":1,\"limit\":10,\"department\":{\"B\":1,\"b\":1}}"},
        {"/extensions-hotel", "{\"extensions-hotel\":0,\"limit\":false,\"department\":{\"ba\":1}}"},
        {"/hunts", "{\"hunts\":1,\"limit\":5,\"department\":{\"Sales\":1}}"},
        {"/attendants", "{\"attendants\":1,\"limit\":false,\"department\":{}}"},
        {"/total", "{\"total\":6,\"limit\":false,\"department\":{\"B\":1,\"Sales\":1,\"b\":1,\"ba\":1}}"},
        {"/registrations", "{\"registrations\":0,\"limit\":false}"},
        {"/nonsense", "{\"nonsense\":0,\"limit\":false,\"department\":{}}"},
    };
    for (const status_case& c : cases) {
        EXPECT_EQ(curl(anna, "GET", d + "status" + c.selector, ""), "200") << c.selector;
        EXPECT_EQ(answer(), c.body) << c.selector;
    }
    EXPECT_EQ(curl(anna, "PUT", d + "status/hunts", "{\"x\":1}"), "200");
    EXPECT_EQ(answer(), "{}");

    EXPECT_EQ(curl(u41, "GET", d + "users", ""), "200");
    const std::string users = answer();
    EXPECT_EQ(users.front(), '[');
    const std::string id40 = std::to_string(a40), id44 = std::to_string(a44);
    const size_t at40 = users.find("{\"id\":\"" + id40 + "\",\"name\":\"40\",\"alias\":[\"40\"],\"ani\":[\"+12125550100\",\"+12125550101\"],\"eani\":[]");
    EXPECT_NE(at40, std::string::npos) << users;
    EXPECT_EQ(users.find("home"), std::string::npos) << users;
    EXPECT_NE(users.find("\"disabled\":true,\"visible\":false,\"usertype\":\"extensions\""), std::string::npos) << users;
    EXPECT_NE(users.find("\"usertype\":\"hunts\",\"icon\":false,\"department\":\"Sales\",\"building\":\"\"}"),
              std::string::npos)
        << users;
    EXPECT_NE(users.find("\"department\":\"ba\",\"building\":\"\",\"euse\":\"hotel\"}"), std::string::npos) << users;

    EXPECT_EQ(curl(anna, "GET", d + "system_setting/password_policy", ""), "200");
    EXPECT_EQ(answer(), "{\"password_policy\":\"medium\"}");
    EXPECT_EQ(curl(anna, "GET", d + "system_setting/allow_empty_passwords", ""), "200");
    EXPECT_EQ(answer(), "{\"allow_empty_passwords\":\"false\"}");
    EXPECT_EQ(curl(anna, "GET", d + "system_setting", ""), "200");
    EXPECT_EQ(answer(), "{}");
    EXPECT_EQ(curl(anna, "GET", d + "system_setting/pw_pass", ""), "200");
    EXPECT_EQ(answer(), "{}");

    // A plan of another tenant is never set; one of the domain is.
    struct plan_case {
        std::string plan;
        std::string stored;
    };
    const plan_case plans[] = {
        {std::to_string(plan_b), ""},
        {"99", ""},
        {std::to_string(plan_a), std::to_string(plan_a)},
    };
    for (const plan_case& p : plans) {
        EXPECT_EQ(curl(anna, "POST", d + "domain_action",
                       "{\"type\":\"accounts\",\"action\":\"set_dialplan\",\"selected\":\"41\",\"set_dialplan\":\"" +
                           p.plan + "\"}"),
                  "200");
        std::string stored = "<none>";
        for (const auto& row : server->records("users"))
            if (row.count("dial_plan") && row.count("department") && row.at("department") == "B")
                stored = row.at("dial_plan");
        EXPECT_EQ(stored == "<none>" ? "" : stored, p.stored) << p.plan;
    }
    // "reset_pin" skips a disabled account.
    EXPECT_EQ(curl(anna, "POST", d + "domain_action", "{\"type\":\"accounts\",\"action\":\"reset_pin\",\"selected\":\"41 44\"}"),
              "200");
    EXPECT_EQ(cell("extensions", "row", std::to_string(ext41), "mb_pin"), "");
    EXPECT_NE(cell("extensions", "row", std::to_string(ext44), "mb_pin"), "");
    EXPECT_EQ(curl(anna, "POST", d + "domain_action", "{\"type\":\"accounts\",\"selected\":\"41\"}"), "200");
    EXPECT_EQ(answer(), "{}");
    EXPECT_TRUE(served_pbx::output_has("REST: domain action. No action found.", 30000));
}

TEST_F(domain_periphery_program, rooms_change_log_password_history_and_service_accounts)
{
    if (run_command("command -v curl").empty() || run_command("command -v sha256sum").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sha256sum is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    // The history holds a former SIP password (written at the start); the
    // current one is not in it.
    const std::string former = run_command("printf '%s' 'Former-sip-1x' | sha256sum | cut -c1-64").substr(0, 64);
    const std::string current = run_command("printf '%s' 'secret-41' | sha256sum | cut -c1-64").substr(0, 64);
    std::string upper = former;
    for (char& c : upper)
        c = char(toupper(c));
    struct hist_case {
        std::string query;
        const char* found;
    };
    const hist_case hist[] = {
        {"pool=sip&hash=" + former, "true"},
        {"pool=sip&hash=" + upper, "false"},
        {"pool=sip&hash=" + current, "false"},
        {"pool=http&hash=" + former, "false"},
        {"pool=other&hash=" + former, "false"},
        {"pool=sip&hash=" + former.substr(0, 63), "false"},
    };
    for (const hist_case& h : hist) {
        EXPECT_EQ(curl(u41, "GET", "rest/user/41@example.com/pwhist?" + h.query, ""), "200") << h.query;
        EXPECT_EQ(answer(), h.found) << h.query;
    }

    const std::string room = "rest/domain/example.com/room/41/";
    struct room_case {
        std::string path;
        std::string body;
        const char* envelope;
    };
    const room_case rooms[] = {
        {room + "checkin",
         "{\"parameters\":[{\"name\":\"name\",\"value\":\"Smith,Jane\"},{\"name\":\"email\",\"value\":"
         "\"jane@example.org\"},{\"name\":\"dialplan\",\"value\":\"no-such-plan\"}]}",
         "{\"status\":\"failed\",\"errors\":[{\"reason\":\"Requested dial plan not found.\"}]}"},
        // A credit that is no amount is not added, and the answer says so;
        // the parameters beside it still count.
        {room + "checkin",
         "{\"parameters\":[{\"name\":\"credit\",\"value\":\"ten\"},{\"name\":\"credit\",\"value\":\"2.5\"}]}",
         "{\"status\":\"failed\",\"errors\":[{\"reason\":\"Requested credit is no amount.\"}]}"},
        {room + "setdnd", "", "{\"status\":\"ok\"}"},
        {room + "setwakeup", "{}", "{\"status\":\"failed\",\"errors\":[{\"reason\":\"Could not find wakeuptime.\"}]}"},
        {room + "setwakeup", "{\"wakeuptime\":730}",
         "{\"status\":\"failed\",\"errors\":[{\"reason\":\"Could not find wakeuptime.\"}]}"},
        {room + "setwakeup", "{\"wakeuptime\":\"07:30\"}", "{\"status\":\"ok\"}"},
        {room + "dance", "", "{\"status\":\"failed\",\"errors\":[{\"reason\":\"Command not found.\"}]}"},
        {"rest/domain/example.com/room/99/checkin", "", "{\"status\":\"failed\",\"errors\":[{\"reason\":\"User not found.\"}]}"},
        {"rest/domain/example.com/room/60/checkin", "",
         "{\"status\":\"failed\",\"errors\":[{\"reason\":\"User is not extension.\"}]}"},
    };
    for (const room_case& r : rooms) {
        EXPECT_EQ(curl(anna, "POST", r.path, r.body), "200") << r.path;
        EXPECT_EQ(answer(), r.envelope) << r.path << " " << r.body;
    }
    const std::string row41 = std::to_string(ext41);
    EXPECT_EQ(cell("extensions", "row", row41, "display_name"), "Smith");
    EXPECT_EQ(cell("extensions", "row", row41, "first_name"), "Jane");
    EXPECT_EQ(cell("extensions", "row", row41, "email_address"), "jane@example.org");
    EXPECT_EQ(cell("extensions", "row", row41, "wakeup"), "07:30");
    std::string credit = "<no row>";
    for (const auto& row : server->records("users"))
        if (row.count("type") && row.at("type") == "extensions" && row.count("id") && row.at("id") == row41)
            credit = row.count("credit") ? row.at("credit") : "";
    EXPECT_EQ(credit, "2.5");
    EXPECT_EQ(curl(anna, "POST", room + "checkout", ""), "200");
    EXPECT_EQ(answer(), "{\"status\":\"ok\"}");

    const std::string log = "rest/user/41@example.com/log";
    EXPECT_EQ(curl(u41, "GET", log, ""), "200");
    const std::string entries = answer();
    EXPECT_NE(entries.find("\"msg\":\"Set DND to true\"}"), std::string::npos) << entries;
    EXPECT_NE(entries.find("\"msg\":\"Set wakeup time to 07:30\"}"), std::string::npos) << entries;
    EXPECT_EQ(entries.rfind("[{\"time\":", 0), 0u) << entries;
    EXPECT_EQ(curl(anna, "DELETE", log, ""), "200");
    EXPECT_EQ(answer(), "true");
    EXPECT_EQ(curl(anna, "GET", log, ""), "200");
    EXPECT_EQ(answer(), "[]");

    EXPECT_EQ(curl(u41, "POST", "rest/user/41@example.com/pnp", "{\"minutes\":\"30\"}"), "200");
    EXPECT_EQ(answer(), "true");

    // The attendant's row as one object, and written back.
    const std::string attendant = "rest/attendant/70@example.com/settings";
    EXPECT_EQ(curl(anna, "GET", attendant, ""), "200");
    const std::string row = answer();
    EXPECT_NE(row.find("\"digit_timeout\":\"5\""), std::string::npos) << row;
    EXPECT_NE(row.find("\"primary\":\"70\""), std::string::npos) << row;
    EXPECT_EQ(curl(anna, "POST", attendant, "{\"digit_timeout\":5,\"primary\":\"x\"}"), "200");
    EXPECT_EQ(answer(), "{}");
    EXPECT_EQ(curl(anna, "GET", attendant, ""), "200");
    EXPECT_NE(answer().find("\"digit_timeout\":\"\""), std::string::npos) << answer();
    EXPECT_EQ(curl(anna, "POST", attendant, "[1]"), "404");

    EXPECT_EQ(curl(anna, "GET", "rest/conference/80@example.com/list", ""), "200");
    EXPECT_EQ(answer().rfind("[{\"name\":\"Weekly\",\"mod\":\"41\",\"start\":1700000000,\"end\":0,\"status\":\"planned\",\"rec\":\"\"},", 0), 0u)
        << answer();

    EXPECT_EQ(curl(anna, "GET", "rest/user/41@example.com/generated", ""), "200");
    EXPECT_EQ(answer(), "{\"count\":0,\"history\":[]}");
    EXPECT_EQ(curl(anna, "GET", "rest/user/41@example.com/generated?reset=1", ""), "200");
    EXPECT_EQ(answer(), "true");
}

TEST_F(domain_periphery_program, user_page_lists_dictionary_and_help)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(curl(root, "POST", "rest/system/config", "{\"languages_web\":\"en  de fr\"}"), "200");
    const std::string list = "rest/domain/example.com/account/41/list/";
    const std::string flag = std::to_string(flag90);
    EXPECT_TRUE(wait_until(
        [&] { return curl(u41, "GET", list + "list_actsync,10,carl", "") == "200" && answer().find("Carla") != std::string::npos; },
        60000));
    struct list_case {
        std::string spec;
        std::string body;
    };
    const list_case cases[] = {
        {"list_languages,lang_web,languages_web,item,file.htm",
         "{\"list\":[{\"name\":\"\",\"value\":\"\",\"selected\":\"false\"},{\"name\":\"\",\"value\":\"en\","
         "\"selected\":\"false\"},{\"name\":\"\",\"value\":\"de\",\"selected\":\"true\"},{\"name\":\"\","
         "\"value\":\"fr\",\"selected\":\"false\"}]}"},
        {"list_languages,,lang_web,,languages_web,item,file.htm", ""},
        {"list_languages,web_pass,pw_pass,item,file.htm",
         "{\"list\":[{\"name\":\"\",\"value\":\"\",\"selected\":\"true\"}]}"},
        {"list_flags,dndflag,empty,spec,x,file",
         "{\"list\":[{\"name\":\"\",\"value\":\"\"},{\"name\":\"\",\"value\":\"specify\",\"selected\":"
         "\"false\"},{\"name\":\"Night\",\"value\":\"" + flag + "\",\"selected\":\"true\"}]}"},
        {"list_identity", "{\"user\":\"41\",\"userid\":\"" + std::to_string(a41) + "\"}"},
        {"list_actsync,10,carl",
         "{\"list\":[{\"id\":\"1\",\"firstname\":\"Carla\",\"lastname\":\"\",\"number\":\"+4930555\","
         "\"number2\":\"\",\"mobile\":\"\",\"type\":\"\"}]}"},
        {"list_actsync,10,nobody", "{\"list\":[]}"},
        {"list_greeting_files", "{\"list\":[]}"},
        {"list_confrooms,none,file", "{\"list\":[{\"name\":\"\",\"value\":\"-\",\"selected\":\"false\"}]}"},
        {"list_unknown", "{}"},
    };
    for (const list_case& c : cases) {
        EXPECT_EQ(curl(u41, "GET", list + c.spec, ""), "200") << c.spec;
        if (!c.body.empty()) {
            EXPECT_EQ(answer(), c.body) << c.spec;
        }
    }
    // An empty element does not count: the same list as the first.
    EXPECT_EQ(curl(u41, "GET", list + "list_languages,lang_web,,languages_web,item,file.htm", ""), "200");
    EXPECT_EQ(answer(), cases[0].body);

    EXPECT_EQ(curl(u41, "GET", list + "list_moh,pw_pass,x,item,file", ""), "200");
    const std::string moh = answer();
    EXPECT_NE(moh.find("Global music"), std::string::npos) << moh;
    EXPECT_NE(moh.find("Music of A"), std::string::npos) << moh;
    EXPECT_EQ(moh.find("Music of B"), std::string::npos) << moh;
    EXPECT_EQ(moh.find("Root-pw"), std::string::npos) << moh;
    EXPECT_EQ(curl(u41, "GET", list + "list_melodies,pw_pass", ""), "200");
    EXPECT_EQ(answer(), "{\"list\":[]}");
    EXPECT_EQ(curl(u41, "GET", list + "list_adrbook,true,5", ""), "200");
    EXPECT_EQ(answer().front(), '[') << answer();
    EXPECT_EQ(curl(olga, "GET", list + "list_identity", ""), "403");
    EXPECT_EQ(curl(u41, "DELETE", list + "list_identity", ""), "404");
    EXPECT_EQ(curl(u41, "POST", list + "list_identity", "{}"), "200");
    EXPECT_EQ(answer(), "{}");

    // Conferences that ended long ago without recording go; the recorded
    // one stays.
    EXPECT_EQ(curl(u41, "GET", list + "list_confs", ""), "200");
    const std::string confs = answer();
    EXPECT_EQ(confs.find("\"name\":\"Expired\""), std::string::npos) << confs;
    EXPECT_NE(confs.find("\"name\":\"Recorded\",\"recording\":\" (R)\""), std::string::npos) << confs;
    EXPECT_NE(confs.find("\"display\":\"01/01/1970 00:15:00\""), std::string::npos) << confs;
    EXPECT_TRUE(served_pbx::output_has("Deleting expired conference Expired", 30000));
    EXPECT_EQ(cell("schedules", "name", "Expired", "name"), "<no row>");

    // The dictionary: only the system administrator; names only.
    EXPECT_EQ(curl(anna, "GET", "rest/system/dict/en/item", ""), "403");
    EXPECT_EQ(curl(root, "PUT", "rest/system/dict/de/page.htm/greeting", "\"Hallo\""), "200");
    EXPECT_EQ(answer(), "{}");
    EXPECT_EQ(curl(root, "GET", "rest/system/dict/de/page.htm/greeting", ""), "200");
    EXPECT_EQ(answer(), "\"Hallo\"");
    EXPECT_EQ(curl(root, "POST", "rest/system/dict",
                   "{\"file\":\"../x\",\"item\":\"a\",\"lang\":\"de\",\"content\":\"bad\"}"),
              "200");
    EXPECT_EQ(curl(root, "GET", "rest/system/dict/de/..%2Fx/a", ""), "200");
    EXPECT_EQ(answer(), "\"\"");
    EXPECT_EQ(curl(root, "PUT", "rest/system/dict/de/timezones/gmt+1", "\"Mitteleuropa\""), "200");
    EXPECT_EQ(curl(root, "GET", "rest/system/dict/de/timezones.xml/gmt%201", ""), "200");
    EXPECT_EQ(answer(), "\"Mitteleuropa\"");
    EXPECT_EQ(curl(root, "DELETE", "rest/system/dict/de/page.htm/greeting", ""), "404");

    // Help addresses are public.
    EXPECT_EQ(curl("", "GET", "rest/system/help/en/nosuchtopic,other", ""), "200");
    EXPECT_EQ(answer().rfind("{\"#\":", 0), 0u) << answer();
    EXPECT_NE(answer().find(",\"nosuchtopic\":\"\",\"other\":\"\"}"), std::string::npos) << answer();
    EXPECT_EQ(curl("", "POST", "rest/system/help/en/a", ""), "404");
}

// What a user's saved search, a stored ring-tone and help-link file, the
// administrator's edit mode and a restart do to the lists, the help
// addresses and the dictionary.
TEST_F(domain_periphery_program, saved_searches_help_links_edit_marks_and_a_lasting_dictionary)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    // The stored copies of the help-link and ring-tone files.
    ASSERT_NO_FATAL_FAILURE(start([] {
        const char* files[][2] = {
            {"helplinks.txt", "# where the help pages are\n"
                              "path: https://help.example.test/docs/\n"
                              "path: https://hilfe.example.test/de/ de\n"
                              "Extensions: admin/ext.html\n"},
            {"ringtones.xml",
             "<ringtones><tone name=\"office\" type=\"internal\"><vendor>&lt;http://t/o.wav&gt;</vendor></tone>"
             "<tone name=\"pager\" type=\"intercom\"><vendor type=\"answer-mode\">Auto</vendor></tone>"
             "<tone name=\"alpha\" type=\"external\"><vendor>&lt;http://t/a.wav&gt;</vendor></tone></ringtones>"},
        };
        for (const auto& f : files) {
            const int row = tbl_webpages.new_row(true);
            tbl_webpages.set(row, col::webpages::name, str(f[0]), save::now);
            tbl_webpages.set(row, col::webpages::content, str(f[1]), save::now);
        }
    }));
    ctrl_run_mutex.lock("domain_periphery", 3);
    const int ext42 = tbl_users.get(find_account(domain, str("42")), col::users::id).to_int();
    ctrl_run_mutex.unlock("domain_periphery", 4);

    // Help addresses from the file: the language's base, else English's.
    struct help_case {
        const char* path;
        const char* body;
    } helps[] = {
        {"rest/system/help/de/Extensions,missing",
         "{\"#\":\"https://hilfe.example.test/de\",\"Extensions\":\"https://hilfe.example.test/de/admin/ext.html\","
         "\"missing\":\"\"}"},
        {"rest/system/help/fr/extensions",
         "{\"#\":\"https://help.example.test/docs\",\"extensions\":\"https://help.example.test/docs/admin/ext.html\"}"},
    };
    for (const help_case& h : helps) {
        EXPECT_EQ(curl("", "GET", h.path, ""), "200") << h.path;
        EXPECT_EQ(answer(), h.body) << h.path;
    }

    const std::string list = "rest/domain/example.com/account/41/list/";
    const std::string user = login("41@example.com", "Web-41-pass-x");
    ASSERT_FALSE(user.empty());
    ASSERT_TRUE(server->set_cell("extensions", ext41, "melody", "office"));
    ASSERT_TRUE(server->set_cell("extensions", ext41, "tz", "GMT"));
    ASSERT_TRUE(server->set_cell("extensions", ext42, "melody", "alpha"));

    // Melodies by name, without the intercom tone; the user's own cell
    // selects, a row that a saved form number names does not.
    EXPECT_EQ(with_cookie(user, "GET", list + "list_melodies,extensions:melody", ""), "200");
    EXPECT_EQ(answer(), "{\"list\":[{\"name\":\"alpha\",\"value\":\"alpha\",\"selected\":\"false\"},"
                        "{\"name\":\"office\",\"value\":\"office\",\"selected\":\"true\"}]}");
    EXPECT_EQ(with_cookie(user, "GET", list + "list_timezones,extensions:tz,item", ""), "200");
    const std::string zones = answer();
    EXPECT_EQ(zones.rfind("{\"list\":[{\"name\":", 0), 0u) << zones.substr(0, 200);
    EXPECT_NE(zones.find("\"value\":\"GMT\", \"selected\":\"true\""), std::string::npos)
        << zones.substr(0, 300);
    EXPECT_EQ(zones.find("\"selected\":\"true\"", zones.find("\"selected\":\"true\"") + 1), std::string::npos);
    // Every zone is offered by a name, not a blank before its local time.
    EXPECT_EQ(zones.find("\"name\":\" - "), std::string::npos) << zones.substr(0, 300);
    EXPECT_NE(zones.find("{ \"name\":\"GMT - "), std::string::npos) << zones.substr(0, 300);

    // Two entries of the user's own book, then a saved search that the
    // next book list without a count follows.
    const char* entries[][2] = {{"Zelda", "+493012345"}, {"Arne", "+493054321"}};
    for (const auto& e : entries)
        EXPECT_EQ(with_cookie(user, "POST", list + "saveform",
                              std::string("{\"list\":[{\"name\":\"addadrbook\",\"value\":\"1\"},{\"name\":\"first\","
                                          "\"value\":\"") + e[0] + "\"},{\"name\":\"number\",\"value\":\"" + e[1] + "\"}]}"),
                  "200");
    EXPECT_EQ(with_cookie(user, "GET", list + "list_adrbook,false,10", ""), "200");
    EXPECT_NE(answer().find("Zelda"), std::string::npos) << answer();
    EXPECT_NE(answer().find("Arne"), std::string::npos) << answer();
    EXPECT_EQ(with_cookie(user, "POST", list + "saveform",
                          "{\"list\":[{\"name\":\"searchadrbook\",\"value\":\"1\"},{\"name\":\"search\",\"value\":"
                          "\" zel \"},{\"name\":\"maxlen\",\"value\":\"" + std::to_string(ext42) + "\"}]}"),
              "200");
    EXPECT_EQ(answer(), "{}");
    EXPECT_EQ(with_cookie(user, "GET", list + "list_adrbook,false", ""), "200");
    EXPECT_NE(answer().find("Zelda"), std::string::npos) << answer();
    EXPECT_EQ(answer().find("Arne"), std::string::npos) << answer();
    // The saved page size is a number the user chose: as a row key it
    // reads nothing of 42's extension.
    EXPECT_EQ(with_cookie(user, "GET", list + "list_melodies,extensions:melody:maxlen", ""), "200");
    EXPECT_EQ(answer().find("\"selected\":\"true\""), std::string::npos) << answer();

    // In edit mode every translated label carries the key that made it.
    const std::string root_session = login("admin", "Root-pw-1234");
    ASSERT_FALSE(root_session.empty());
    // The form is taken whatever page it is posted to (here none).
    with_cookie(root_session, "POST", "index.htm", "edit_texts=1&editmode=true", "application/x-www-form-urlencoded");
    ASSERT_EQ(curl(root, "POST", "rest/system/config", "{\"languages_web\":\"en de\"}"), "200");
    EXPECT_EQ(with_cookie(root_session, "GET", list + "list_languages,lang_web,languages_web,item,file.htm", ""),
              "200");
    EXPECT_EQ(answer(), "{\"list\":[{\"name\":\":file.htm#item\",\"value\":\"\",\"selected\":\"false\"},{\"name\":"
                        "\":en\",\"value\":\"en\",\"selected\":\"false\"},{\"name\":\":de\",\"value\":\"de\",\"selected\":"
                        "\"true\"}]}");
    EXPECT_EQ(with_cookie(root_session, "GET", list + "list_flags,dndflag,empty,spec,x,file", ""), "200");
    EXPECT_EQ(answer(), "{\"list\":[{\"name\":\":file#empty\",\"value\":\"\"},{\"name\":\":file#spec\",\"value\":"
                        "\"specify\",\"selected\":\"false\"},{\"name\":\"Night\",\"value\":\"" + std::to_string(flag90) +
                        "\",\"selected\":\"true\"}]}");

    // A stored translation outlives the program.
    EXPECT_EQ(curl(root, "POST", "rest/system/dict",
                   "{\"file\":\"page.htm\",\"item\":\"farewell\",\"lang\":\"de\",\"content\":\"Tschuess\"}"),
              "200");
    EXPECT_EQ(curl(root, "PUT", "rest/system/dict/fr/page.htm/farewell", "\"Au revoir\""), "200");
    ASSERT_NO_FATAL_FAILURE(restart());
    struct kept {
        const char* path;
        const char* body;
    } kept_texts[] = {
        {"rest/system/dict/de/page.htm/farewell", "\"Tschuess\""},
        {"rest/system/dict/fr/page.htm/farewell", "\"Au revoir\""},
    };
    for (const kept& k : kept_texts) {
        EXPECT_EQ(curl(root, "GET", k.path, ""), "200") << k.path;
        EXPECT_EQ(answer(), k.body) << k.path;
    }
}

// A trunk made over REST with its From template left empty (the default
// From) keeps its identity, privacy and To templates across restarts.
TEST_F(domain_periphery_program, a_trunk_without_a_from_template_keeps_its_other_headers_across_a_restart)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(curl(root, "POST", "rest/domain/example.com/domain_trunks",
                   "{\"name\":\"carrier\",\"outbound_proxy\":\"127.0.0.1:5998\",\"hf\":\"\","
                   "\"hpai\":\"<sip:{from-number}@carrier.example>\",\"hpr\":\"id\","
                   "\"ht\":\"<sip:{number}@carrier.example>\"}"),
              "200");
    const std::string row = answer();
    ASSERT_FALSE(row.empty());
    for (int round = 0; round < 2; round++) {
        if (round > 0) {
            ASSERT_NO_FATAL_FAILURE(restart());
        }
        ASSERT_EQ(curl(root, "GET", "rest/domain/example.com/edit_trunk/" + row, ""), "200");
        const std::string trunk = answer();
        for (const char* cell : {"\"hf\":\"\"", "\"hpai\":\"<sip:{from-number}@carrier.example>\"",
                                 "\"hpr\":\"id\"", "\"ht\":\"<sip:{number}@carrier.example>\""})
            EXPECT_NE(trunk.find(cell), std::string::npos) << "round " << round << ": " << cell << " in " << trunk;
    }
}

} // namespace

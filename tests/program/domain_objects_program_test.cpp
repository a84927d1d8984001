// Two tenants' administrators, an extension and nobody read a domain's
// objects with curl against the started program: each sees what is his,
// the others get 403, and nothing of the other tenant changes. sipp
// registers an extension, whose binding then shows on the account's and
// the domain's registration lists.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "support/std_text.h"
#include "support/sipp_run.h"
#include "served_pbx.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class domain_objects_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    void start()
    {
        server = std::make_unique<served_pbx>([] {});
        domain = prepare_call_tables("example.com", {{"40", "Secret-40-pass", ""}}, {}, {});
        ASSERT_NE(domain, 0);
        if (with_plans) {
            foreign_plan = seed_plan(99, "foreign");
            own_plan = seed_plan(domain, "own");
        }
        // The access tables try many refused logins from this one address:
        // black-listing it, or locking the account they guess for, would
        // end the test before the table does.
        std::string why;
        ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why,
                                       "<blacklist_attempts>100000</blacklist_attempts>"
                                       "<blacklist_conthres>0</blacklist_conthres>"
                                       "<login_lock_attempts>0</login_lock_attempts>"))
            << why;
    }

    // The answer's status code; its body goes to body.txt.
    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body)
    {
        return rest_curl(http_port, {.credentials = credentials, .method = method, .path = path, .body = body});
    }
    std::string answer() { return rest_answer(); }

    // The values of a member in an answer, in order.
    static std::string members(const std::string& json, const std::string& name)
    {
        std::string out;
        const std::string key = "\"" + name + "\":";
        for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
            const size_t from = at + key.size();
            const size_t to = json.find_first_of(",}", from);
            out += json.substr(from, to - from) + " ";
        }
        return out;
    }

    // Names and bytes of the row files that hold accounts and bindings.
    static std::string stored_rows()
    {
        std::string out;
        for (const char* folder : {"users", "extensions", "registrations", "user_alias", "fcmregs"})
            out += run_command(std::string("cd ") + folder +
                               " 2>/dev/null && { ls -l --time-style=full-iso; cat * | md5sum; }");
        return out;
    }

    // A dial plan row written before the program starts.
    static int seed_plan(int owner, const char* name)
    {
        ctrl_run_mutex.lock("seed_plan", 1);
        const int row = tbl_dial_plan.new_row(true);
        tbl_dial_plan.set(row, col::dial_plan::domain, str(owner, 0), save::later);
        tbl_dial_plan.set(row, col::dial_plan::name, str(name), save::now);
        ctrl_run_mutex.unlock("seed_plan", 2);
        return row;
    }

    std::string registers(const std::string& user, const std::string& password)
    {
        const std::string data = std::string(PBX_TEST_DATA) + "/sipp/";
        return run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + data +
                           "registrar_register.xml -s " + user + " -au " + user + " -ap '" + password +
                           "' -m 1 -t u1 -i 127.0.0.1 -mp 0 -recv_timeout 30000 -timeout 60s -nostdin "
                           "-key expires 300 -key params '' 2>&1; echo \"exit=$?\"");
    }

    // Root's password; tenant A (example.com) with anna, extensions 41 to
    // 43 (41 with a web password) and tenant B (other.test) with olga and
    // extension 70.
    void set_up_tenants()
    {
        ASSERT_EQ(curl("admin:", "POST", "rest/system/config", "{\"pw_pass\":\"Root-pw-1234\"}"), "200");
        ASSERT_EQ(curl(root, "POST", "rest/system/domains", "[\"other.test\"]"), "200");
        ASSERT_EQ(curl(root, "POST", "rest/domain/example.com/config",
                       "{\"admins\":[{\"name\":\"anna\",\"password\":\"Anna-pw-1234\"}]}"),
                  "200");
        ASSERT_EQ(curl(root, "POST", "rest/domain/other.test/config",
                       "{\"admins\":[{\"name\":\"olga\",\"password\":\"Olga-pw-1234\"}]}"),
                  "200");
        for (const char* name : {"43", "41", "42"})
            ASSERT_EQ(curl(anna, "POST", "rest/domain/example.com/addacc",
                           std::string("{\"type\":\"extensions\",\"account_ext\":\"") + name +
                               "\",\"web_pass\":\"Web-" + name + "-pass-x\",\"first_name\":\"N" + name + "\"}"),
                      "200");
        ASSERT_EQ(curl(olga, "POST", "rest/domain/other.test/addacc",
                       "{\"type\":\"extensions\",\"account_ext\":\"70\",\"web_pass\":\"Web-70-pass-x\"}"),
                  "200");
        ASSERT_EQ(curl(olga, "POST", "rest/user/70@other.test/registration", "{\"adr\":\"sip:70@127.0.0.1:5070\"}"),
                  "200");
        ASSERT_EQ(answer(), "true");
    }

    const std::string root = "admin:Root-pw-1234";
    const std::string anna = "anna:Anna-pw-1234";
    const std::string olga = "olga:Olga-pw-1234";
    const std::string u41 = "41:Web-41-pass-x";
    const std::string u70 = "70:Web-70-pass-x";
    std::unique_ptr<served_pbx> server;
    int domain = 0, sip_port = 0, http_port = 0, foreign_plan = 0, own_plan = 0;
    bool with_plans = true;  // a dial plan of A and one of another domain
};

TEST_F(domain_objects_program, each_tenant_reads_only_its_own_objects)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();

    const char* const domain_routes[] = {"settings", "user_settings", "domain_trunks", "reghist", "dialplans", "macs", "check-sync", "log", "audiofiles", "pnp_dialplans", "adrbook", "stats?type=calls", "button_templates", "extensions", "registrations", "srvflags",   "paging",
                                         "callingcards", "orbits",      "acds",       "hunts",
                                         "conferences",  "attendants",  "ivrnodes",   "colines"};
    struct who {
        std::string name, credentials, on_a, on_b;
    };
    const who people[] = {
        {"root", root, "200", "200"}, {"anna", anna, "200", "403"}, {"olga", olga, "403", "200"},
        {"41", u41, "403", "403"},    {"nobody", "", "403", "403"}, {"wrong", "anna:wrong", "403", "403"},
    };
    const std::string before = stored_rows();
    for (const who& p : people)
        for (const char* route : domain_routes) {
            // Routes that name an account name one of the path's domain.
            const bool named = std::string(route) == "user_settings";
            EXPECT_EQ(curl(p.credentials, "GET", std::string("rest/domain/example.com/") + route + (named ? "/40" : ""), ""),
                      p.on_a)
                << p.name << " " << route;
            EXPECT_EQ(curl(p.credentials, "GET", std::string("rest/domain/other.test/") + route + (named ? "/70" : ""), ""),
                      p.on_b)
                << p.name << " " << route;
        }

    // The account route: the account itself and the administrators of its
    // domain, for reading and for changes.
    struct attempt {
        std::string who, credentials, method, path, body, status;
    };
    const std::string reg70 = "rest/user/70@other.test/registration";
    const std::string reg41 = "rest/user/41@example.com/registration";
    const attempt attempts[] = {
        {"anna", anna, "GET", reg70, "", "403"},
        {"anna", anna, "POST", reg70, "{\"adr\":\"sip:x@127.0.0.1\"}", "403"},
        {"anna", anna, "DELETE", reg70 + "?id=1", "", "403"},
        {"41", u41, "GET", reg70, "", "403"},
        {"41", u41, "POST", reg70, "{\"adr\":\"sip:x@127.0.0.1\"}", "403"},
        {"41", u41, "DELETE", reg70 + "?id=1", "", "403"},
        {"nobody", "", "GET", reg70, "", "403"},
        {"olga", olga, "GET", reg41, "", "403"},
        {"70", u70, "GET", reg41, "", "403"},
        {"olga", olga, "POST", "rest/domain/example.com/extensions", "{}", "403"},
        {"anna", anna, "POST", "rest/domain/example.com/extensions", "{}", "404"},
        {"anna", anna, "DELETE", "rest/domain/example.com/registrations", "", "404"},
        {"anna", anna, "POST", "rest/domain/example.com/acds", "{}", "404"},
        {"41", u41, "PUT", reg41, "{}", "404"},
        {"olga", olga, "POST", "rest/domain/example.com/settings", "{\"display\":\"x\"}", "403"},
        {"41", u41, "POST", "rest/domain/example.com/settings", "{\"display\":\"x\"}", "403"},
        {"anna", anna, "POST", "rest/domain/other.test/settings", "{\"display\":\"x\"}", "403"},
        {"olga", olga, "GET", "rest/user/41@example.com/starcodes", "", "403"},
        {"olga", olga, "GET", "rest/domain/other.test/user_settings/41", "", "404"},
        {"olga", olga, "GET", "rest/user/41@example.com/acd", "", "403"},
        {"olga", olga, "GET", "rest/user/41@example.com/orbits", "", "403"},
        {"olga", olga, "GET", "rest/user/41@example.com/srvflags", "", "403"},
        {"70", u70, "POST", "rest/user/41@example.com/srvflags?name=x", "{\"state\":\"true\"}", "403"},
        {"70", u70, "GET", "rest/user/41@example.com/check-sync", "", "403"},
        {"anna", anna, "GET", "rest/user/41@example.com/syslog", "", "403"},
        {"anna", anna, "GET", "rest/system/audiofiles", "", "403"},
        {"olga", olga, "DELETE", "rest/domain/example.com/log", "", "403"},
        {"olga", olga, "POST", "rest/domain/example.com/domain_trunks", "{\"name\":\"x\"}", "403"},
        {"41", u41, "POST", "rest/domain/example.com/domain_trunks", "{\"name\":\"x\"}", "403"},
        {"41", u41, "GET", "rest/user/40@example.com/reghist", "", "403"},
        {"70", u70, "GET", "rest/user/41@example.com/reghist?format=summary", "", "403"},
        {"olga", olga, "GET", "rest/domain/example.com/edit_trunk/1", "", "403"},
        {"anna", anna, "GET", "rest/domain/example.com/user_settings/70", "", "404"},
        {"anna", anna, "POST", "rest/domain/other.test/user_settings/70", "{\"first_name\":\"x\"}", "403"},
        {"41", u41, "POST", "rest/domain/example.com/user_settings/41", "{\"first_name\":\"x\"}", "403"},
        {"70", u70, "GET", "rest/user/41@example.com/starcodes", "", "403"},
    };
    for (const attempt& a : attempts)
        EXPECT_EQ(curl(a.credentials, a.method, a.path, a.body), a.status) << a.who << " " << a.method << " " << a.path;
    EXPECT_EQ(stored_rows(), before);

    // A row of B named by its id from A's account route stays.
    struct allowed {
        std::string credentials, path, answer;
    };
    const allowed allowed_reads[] = {
        {u41, "rest/user/41@example.com/acd", "[]"},
        {u41, "rest/user/41@example.com/orbits", "[]"},
        {u41, "rest/user/41@example.com/srvflags?size=0", "0"},
        {root, "rest/user/41@example.com/syslog", "[]"},
        {root, "rest/system/audiofiles", "[]"},
        {anna, "rest/domain/example.com/audiofiles", "[]"},
        {anna, "rest/domain/example.com/pnp_dialplans/de", "[]"},
    };
    for (const allowed& a : allowed_reads) {
        EXPECT_EQ(curl(a.credentials, "GET", a.path, ""), "200") << a.path;
        EXPECT_EQ(answer(), a.answer) << a.path;
    }
    ASSERT_EQ(curl(anna, "DELETE", "rest/domain/example.com/log", ""), "200");
    EXPECT_EQ(answer(), "{}");
    ASSERT_EQ(curl(u70, "GET", reg70, ""), "200");
    const std::string id70 = members(answer(), "id");
    ASSERT_FALSE(id70.empty()) << answer();
    EXPECT_EQ(curl(u41, "DELETE", reg41 + "?id=" + id70.substr(0, id70.size() - 1), ""), "200");
    EXPECT_EQ(answer(), "true");
    EXPECT_EQ(stored_rows(), before);
    ASSERT_EQ(curl(olga, "GET", "rest/domain/other.test/registrations", ""), "200");
    EXPECT_EQ(members(answer(), "user"), "\"70\" ") << answer();
    EXPECT_EQ(members(answer(), "contact"), "\"sip:70@127.0.0.1:5070\" ") << answer();
    EXPECT_EQ(members(answer(), "duration"), "0 ") << answer();
}

TEST_F(domain_objects_program, the_extension_list_pages_in_name_order)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    const std::string list = "rest/domain/example.com/extensions";
    struct page {
        const char* query;
        const char* names;
    };
    const page pages[] = {
        {"", "\"40\" \"41\" \"42\" \"43\" "},
        {"?page=2&size=2", "\"42\" \"43\" "},
        {"?page=3&size=2", ""},
        {"?page=99999999&size=99999999", ""},
        {"?size=-1", ""},
        {"?account=42", "\"42\" "},
        {"?account=70", ""},
    };
    for (const page& p : pages) {
        ASSERT_EQ(curl(anna, "GET", list + p.query, ""), "200") << p.query;
        EXPECT_EQ(members(answer(), "name"), p.names) << p.query << " " << answer();
    }
    ASSERT_EQ(curl(anna, "GET", list + "?size=0", ""), "200");
    EXPECT_EQ(answer(), "4");
    ASSERT_EQ(curl(root, "GET", "rest/domain/other.test/extensions?size=0", ""), "200");
    EXPECT_EQ(answer(), "1");

    ASSERT_EQ(curl(anna, "GET", list + "?account=41", ""), "200");
    const std::string one = answer();
    EXPECT_EQ(one.rfind("[{\"id\":", 0), 0u) << one;
    EXPECT_NE(one.find("\"first_name\":\"N41\""), std::string::npos) << one;
    EXPECT_NE(one.find("\"alias\":[\"41\"],\"cells\":[],\"macs\":[]"), std::string::npos) << one;
    EXPECT_NE(one.find("\"regs\":0,"), std::string::npos) << one;
    EXPECT_NE(one.find("\"pnp\":0,"), std::string::npos) << one;
    EXPECT_EQ(one.find("checkedin"), std::string::npos) << one;
    EXPECT_EQ(one.find("\"dialplan\""), std::string::npos) << one;
    // Strong passwords and no PIN: no warning.
    EXPECT_EQ(one.find("\"secure_"), std::string::npos) << one;
}

// The list is built from many tables; each change of one of them, made
// through the program's own routes, shows in the next answer asked the same
// way as the one before it.
TEST_F(domain_objects_program, the_extension_list_follows_every_change_of_what_it_shows)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    start();
    set_up_tenants();
    const std::string list = "rest/domain/example.com/extensions";
    const std::string s41 = "rest/domain/example.com/user_settings/41";
    const std::string plan = std::to_string(own_plan);
    ASSERT_EQ(curl(anna, "GET", list, ""), "200");
    ASSERT_EQ(curl(anna, "GET", list + "?account=41", ""), "200");

    struct change {
        const char* what;
        std::string credentials, path, body, shown;
    };
    const change changes[] = {
        {"a first name", anna, s41, "{\"first_name\":\"M41\"}", "\"first_name\":\"M41\""},
        {"an alias", anna, s41, "{\"alias\":[\"41\",\"4100\"]}", "\"alias\":[\"41\",\"4100\"]"},
        {"a phone", anna, s41, "{\"mac\":\"001122334455\"}", "\"macs\":[\"001122334455\"]"},
        {"an own dial plan", anna, s41, "{\"dial_plan\":\"" + plan + "\"}", "\"dialplan\":\"own\""},
        {"the plan's name", anna, "rest/domain/example.com/edit_dialplan?dialplan=" + plan, "{\"name\":\"renamed\"}",
         "\"dialplan\":\"renamed\""},
        {"do not disturb", anna, s41, "{\"dnd\":\"true\"}", "\"dnd\":true"},
        {"a weak PIN", anna, s41, "{\"mb_pin\":\"135\"}", "\"vm\":\"\",\"secure_pin\":false}"},
        // No policy lets every PIN pass: one that is no policy is refused.
        {"a password policy that is no policy", root, "rest/system/config", "{\"password_policy\":\"low\"}",
         "\"vm\":\"\",\"secure_pin\":false}"},
        {"a binding", u41, "rest/user/41@example.com/registration", "{\"adr\":\"sip:41@127.0.0.1:5099\"}",
         "\"regs\":1,"},
    };
    for (const change& c : changes) {
        ASSERT_EQ(curl(c.credentials, "POST", c.path, c.body), "200") << c.what << ": " << answer();
        for (const char* query : {"", "?account=41"}) {
            ASSERT_EQ(curl(anna, "GET", list + query, ""), "200") << c.what;
            EXPECT_NE(answer().find(c.shown), std::string::npos) << c.what << " " << query << ": " << answer();
        }
    }

    // An open provisioning window counts down with the clock alone, with no
    // table changing: the seconds left go down between two answers.
    ASSERT_EQ(curl(anna, "POST", "rest/user/41@example.com/pnp", "{\"minutes\":\"10\"}"), "200") << answer();
    ASSERT_EQ(curl(anna, "GET", list + "?account=41", ""), "200");
    const std::string first = members(answer(), "pnp");
    ASSERT_GE(first.size(), 4u) << answer();
    EXPECT_GT(std::stoi(first), 500) << answer();
    std::string later = first;
    // Waits for the clock to move on by a second, within a generous limit.
    for (int tries = 0; tries < 600 && later == first; tries++) {
        run_command("sleep 0.1");
        ASSERT_EQ(curl(anna, "GET", list + "?account=41", ""), "200");
        later = members(answer(), "pnp");
    }
    EXPECT_LT(std::stoi(later), std::stoi(first)) << answer();
}

TEST_F(domain_objects_program, a_registered_phone_shows_on_the_account_and_the_domain)
{
    if (run_command("command -v curl").empty() || run_command("command -v sipp").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sipp is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    const std::string out = registers("40", "Secret-40-pass");
    ASSERT_NE(out.find("exit=0"), std::string::npos) << out;

    const std::string reg40 = "rest/user/40@example.com/registration";
    ASSERT_EQ(curl(anna, "GET", reg40, ""), "200");
    std::string list = answer();
    EXPECT_EQ(members(list, "event"), "\"REGISTER\" ") << list;
    EXPECT_EQ(members(list, "to"), "\"40\" ") << list;
    const std::string duration = members(list, "duration");
    ASSERT_GE(duration.size(), 4u) << list;
    const int left = std::stoi(duration.substr(1));
    EXPECT_GT(left, 200) << list;
    EXPECT_LE(left, 400) << list;
    ASSERT_EQ(curl(anna, "GET", "rest/domain/example.com/registrations", ""), "200");
    EXPECT_EQ(members(answer(), "user"), "\"40\" ") << answer();
    ASSERT_EQ(curl(anna, "GET", "rest/domain/example.com/extensions?account=40", ""), "200");
    EXPECT_NE(answer().find("\"regs\":1,"), std::string::npos) << answer();
    // The history summarises the registration.
    ASSERT_EQ(curl(anna, "GET", "rest/user/40@example.com/reghist?format=summary&duration=3600", ""), "200");
    EXPECT_NE(answer().find("\"registered\":"), std::string::npos) << answer();
    EXPECT_NE(answer().find("\"percent\":"), std::string::npos) << answer();
    ASSERT_EQ(curl(anna, "GET", "rest/domain/example.com/reghist?ext=40,41,70,nobody&duration=3600", ""), "200");
    EXPECT_NE(answer().find("\"extensions\":{\"40\":"), std::string::npos) << answer();
    EXPECT_EQ(answer().find("\"70\""), std::string::npos) << answer();
    EXPECT_EQ(curl(olga, "GET", "rest/domain/example.com/reghist?ext=40", ""), "403");

    // A static binding: no expiry, listed after the phone, then deleted.
    const std::string reg41 = "rest/user/41@example.com/registration";
    ASSERT_EQ(curl(u41, "POST", reg41, "{\"adr\":\"sip:41@127.0.0.1:5099\"}"), "200");
    EXPECT_EQ(answer(), "true");
    ASSERT_EQ(curl(u41, "POST", reg41, "{\"adr\":\"sip:41@127.0.0.1:5098\",\"event\":\"Dialog\"}"), "200");
    ASSERT_EQ(curl(u41, "POST", reg41, "{\"event\":\"dialog\"}"), "200");
    EXPECT_EQ(answer(), "false");
    ASSERT_EQ(curl(u41, "GET", reg41, ""), "200");
    list = answer();
    EXPECT_EQ(members(list, "event"), "\"REGISTER\" \"dialog\" ") << list;
    EXPECT_EQ(members(list, "duration"), "\"\" \"\" ") << list;
    ASSERT_EQ(curl(anna, "GET", "rest/domain/example.com/registrations", ""), "200");
    EXPECT_EQ(members(answer(), "user"), "\"40\" \"41\" ") << answer();
    const std::string ids = members(list, "id");
    const std::string first = ids.substr(0, ids.find(' '));
    ASSERT_EQ(curl(u41, "DELETE", reg41 + "?id=" + first, ""), "200");
    EXPECT_EQ(answer(), "true");
    ASSERT_EQ(curl(u41, "GET", reg41, ""), "200");
    EXPECT_EQ(members(answer(), "event"), "\"dialog\" ") << answer();
    ASSERT_EQ(curl(anna, "GET", "rest/domain/example.com/registrations", ""), "200");
    EXPECT_EQ(members(answer(), "user"), "\"40\" ") << answer();
}

TEST_F(domain_objects_program, domain_settings_keep_secrets_limits_and_other_tenants_apart)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    const std::string settings = "rest/domain/example.com/settings";
    ASSERT_EQ(curl(root, "POST", settings,
                   "{\"max_calls\":\"7\",\"email_pass\":\"mail-secret\",\"bill_plan\":\"gold\","
                   "\"code_park\":\"*85\"}"),
              "200");
    EXPECT_EQ(answer(), "{}");

    // The administrator's own view: no encrypted or billing column, the two
    // system settings last.
    ASSERT_EQ(curl(anna, "GET", settings, ""), "200");
    std::string view = answer();
    for (const char* hidden : {"\"email_pass\"", "\"bill_plan\"", "\"bill_admin\"", "\"acturl_call\"",
                               "mail-secret", "\"csta_password\""})
        EXPECT_EQ(view.find(hidden), std::string::npos) << hidden << " " << view;
    EXPECT_NE(view.find("\"max_calls\":\"7\""), std::string::npos) << view;
    const size_t global = view.find("\"email_global\":");
    ASSERT_NE(global, std::string::npos) << view;
    const std::string tail = view.substr(global);
    EXPECT_EQ(tail.find("\"spam_provider\":"), tail.find(',') + 1) << tail;
    EXPECT_EQ(tail.back(), '}');
    EXPECT_EQ(std::count(tail.begin(), tail.end(), ','), 1) << tail;
    ASSERT_EQ(curl(root, "GET", settings, ""), "200");
    EXPECT_NE(answer().find("\"bill_plan\":\"gold\""), std::string::npos) << answer();

    // What a domain administrator may not change is skipped, the rest kept.
    ASSERT_EQ(curl(anna, "POST", settings,
                   "{\"max_calls\":\"99\",\"name\":\"other.test\",\"default_dialplan\":\"" +
                       std::to_string(foreign_plan) + "\",\"display\":\"Tenant A\"}"),
              "200");
    EXPECT_EQ(answer(), "{}");
    ASSERT_EQ(curl(anna, "GET", settings, ""), "200");
    view = answer();
    EXPECT_NE(view.find("\"max_calls\":\"7\""), std::string::npos) << view;
    EXPECT_NE(view.find("\"name\":\"example.com\""), std::string::npos) << view;
    EXPECT_NE(view.find("\"display\":\"Tenant A\""), std::string::npos) << view;
    EXPECT_EQ(view.find("\"default_dialplan\":\"" + std::to_string(foreign_plan) + "\""), std::string::npos) << view;
    ASSERT_EQ(curl(anna, "POST", settings, "{\"default_dialplan\":\"" + std::to_string(own_plan) + "\"}"), "200");
    ASSERT_EQ(curl(anna, "GET", settings, ""), "200");
    EXPECT_NE(answer().find("\"default_dialplan\":\"" + std::to_string(own_plan) + "\""), std::string::npos)
        << answer();
    ASSERT_EQ(curl(root, "GET", "rest/domain/other.test/settings", ""), "200");
    EXPECT_EQ(answer().find("Tenant A"), std::string::npos) << answer();
    EXPECT_EQ(curl(anna, "DELETE", settings, ""), "404");

    // The star codes of the extension's domain: 62, in their order.
    ASSERT_EQ(curl(u41, "GET", "rest/user/41@example.com/starcodes", ""), "200");
    const std::string codes = answer();
    EXPECT_EQ(codes.rfind("{\"code_park\":\"*85\",\"code_retrieve\":", 0), 0u) << codes;
    EXPECT_EQ(std::count(codes.begin(), codes.end(), ':'), 62) << codes;
    EXPECT_NE(codes.find("\"code_ob\":\"*55\",\"code_echo\":\"*56\"}"), std::string::npos) << codes;
}

// The domain's name, from which its accounts' addresses are made, stays
// one of its own names: a name outside its alias list left the accounts
// reachable by no address, and by another tenant's once a domain of that
// name was made.
TEST_F(domain_objects_program, a_domain_is_named_only_by_one_of_its_own_names)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    ASSERT_EQ(curl(root, "POST", "rest/domain/example.com/config", "{\"alias\":[\"example.com\",\"example.net\"]}"),
              "200");
    ASSERT_EQ(answer(), "\"ok\"");
    const std::string settings = "rest/domain/example.com/settings";
    auto primary = [&] {
        EXPECT_EQ(curl(root, "GET", "rest/domain/example.com/config", ""), "200");
        const std::string config = answer();
        return config.substr(0, config.find(','));
    };
    for (const std::string& who : {anna, root})
        for (const char* name : {"fresh.test", "other.test", ""}) {
            ASSERT_EQ(curl(who, "POST", settings, std::string("{\"name\":\"") + name + "\",\"display\":\"A\"}"),
                      "200");
            EXPECT_EQ(answer(), "{}");
            EXPECT_EQ(primary(), "{\"primary\":\"example.com\"") << who << " " << name;
        }
    EXPECT_TRUE(served_pbx::output_has(
        "REST: POST rest/domain/example.com/settings: \"name\": \"fresh.test\" is none of the domain's names "
        "(its alias list); ignored",
        30000));
    // A domain made later under the refused name is the only one of it.
    ASSERT_EQ(curl(root, "POST", "rest/system/domains", "[\"fresh.test\"]"), "200");
    ASSERT_EQ(curl(root, "GET", "rest/system/domains", ""), "200");
    const std::string domains = answer();
    EXPECT_EQ(domains.find("\"name\":\"fresh.test\""), domains.rfind("\"name\":\"fresh.test\"")) << domains;
    EXPECT_NE(domains.find("\"name\":\"example.com\""), std::string::npos) << domains;

    // One of its own names is taken, and its accounts answer to it.
    ASSERT_EQ(curl(anna, "POST", settings, "{\"name\":\"example.net\"}"), "200");
    EXPECT_EQ(primary(), "{\"primary\":\"example.net\"");
    EXPECT_EQ(curl(u41, "GET", "rest/user/41@example.net/dnd", ""), "200");
}

// The alias list of an account's settings takes no name that the account's
// creation refuses: such a name, once the primary one, gave the account an
// address that no request found (the account was lost to its users).
TEST_F(domain_objects_program, account_settings_take_no_alias_that_creation_refuses)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    const std::string s42 = "rest/domain/example.com/user_settings/42";
    ASSERT_EQ(curl(anna, "POST", s42, "{\"alias\":[\"42\",\"x<y\",\"a@b\",\"q;r\",\"k\\\"l\",\"4\\u00012\",\"420\"]}"), "200");
    EXPECT_EQ(answer(), "{}");
    ASSERT_EQ(curl(anna, "GET", s42, ""), "200");
    EXPECT_NE(answer().find("\"alias\":[\"42\",\"420\"]"), std::string::npos) << answer();
    // Alone, such a name changes nothing: the account keeps its name.
    ASSERT_EQ(curl(anna, "POST", s42, "{\"alias\":[\"a@b\"]}"), "200");
    ASSERT_EQ(curl(anna, "GET", s42, ""), "200");
    EXPECT_NE(answer().find("\"alias\":[\"42\",\"420\"]"), std::string::npos) << answer();
    EXPECT_EQ(curl(anna, "GET", "rest/user/42@example.com/dnd", ""), "200");
    EXPECT_TRUE(served_pbx::output_has(
        "Aliases: the name \"a@b\" holds a control byte or one of \" ' < > @ ; (skipped)", 30000));
}

// Credit is money that calls spend: the credit route refuses a domain
// administrator, and so do the settings of the domain and of its accounts,
// where he could write himself any credit; a system administrator sets it
// on each of the three.
TEST_F(domain_objects_program, a_domain_administrator_gives_no_credit_through_the_settings)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    const std::string credit = "rest/domain/example.com/credit";
    EXPECT_EQ(curl(anna, "POST", credit, "{\"value\":\"5\"}"), "403");
    ASSERT_EQ(curl(root, "POST", credit, "{\"value\":\"5\"}"), "200");
    ASSERT_EQ(curl(root, "POST", credit + "?account=41", "{\"value\":\"2\"}"), "200");
    auto credits = [&] {
        std::string both;
        EXPECT_EQ(curl(root, "GET", credit, ""), "200");
        both = answer();
        EXPECT_EQ(curl(root, "GET", credit + "?account=41", ""), "200");
        return both + " " + answer();
    };
    ASSERT_EQ(credits(), "\"5\" \"2\"");
    ASSERT_EQ(curl(anna, "POST", "rest/domain/example.com/settings", "{\"credit\":\"5000\",\"display\":\"A\"}"),
              "200");
    ASSERT_EQ(curl(anna, "POST", "rest/domain/example.com/user_settings/41", "{\"credit\":\"1000\"}"), "200");
    EXPECT_EQ(credits(), "\"5\" \"2\"");
    EXPECT_TRUE(served_pbx::output_has("\"credit\" is changed by system administrators only; ignored", 30000));
    EXPECT_TRUE(served_pbx::output_has("\"credit\" not changed: only a system administrator sets the credit", 30000));
    ASSERT_EQ(curl(root, "POST", "rest/domain/example.com/settings", "{\"credit\":\"6\"}"), "200");
    ASSERT_EQ(curl(root, "POST", "rest/domain/example.com/user_settings/41", "{\"credit\":\"3\"}"), "200");
    EXPECT_EQ(credits(), "\"6\" \"3\"");
}

// A user stores copies of web files for his own account (rest/user/U/
// webtempl), a domain administrator for his domain; their own logins are
// served them, but an administrator above them who views the account or
// the domain in a browser session is not: the page and its script would
// run with that administrator's session.
TEST_F(domain_objects_program, a_stored_page_runs_in_no_session_above_its_writer)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    const std::string planted = "<html><script>/* written by 41 */</script></html>";
    ASSERT_EQ(curl(u41, "POST", "rest/user/41@example.com/webtempl?name=planted.htm",
                   "{\"content\":\"" + std::string("<html><script>/* written by 41 */</script></html>") +
                       "\",\"comment\":\"\"}"),
              "200");
    ASSERT_EQ(answer(), "true");
    // A browser's session: the login's cookie kept in its own jar.
    auto session_call = [&](const std::string& jar, const std::string& method, const std::string& path,
                            const std::string& body) {
        return rest_curl(http_port,
                         {.method = method, .path = path, .body = body, .options = "-c " + jar + " -b " + jar});
    };
    auto log_in = [&](const std::string& jar, const std::string& login, const std::string& password) {
        const std::string hash = to_std(md5_hex(str(password.c_str())));
        ASSERT_EQ(session_call(jar, "POST", "rest/system/session",
                               "{\"name\":\"auth\",\"value\":\"" + login + " " + hash + "\"}"),
                  "200");
        ASSERT_EQ(answer().size(), 22u) << answer();  // the session id, quoted
    };
    ASSERT_NO_FATAL_FAILURE(log_in("user.jar", "41@example.com", "Web-41-pass-x"));
    EXPECT_EQ(session_call("user.jar", "GET", "planted.htm", ""), "200");
    EXPECT_EQ(answer(), planted);

    ASSERT_NO_FATAL_FAILURE(log_in("admin.jar", "anna@example.com", "Anna-pw-1234"));
    ASSERT_EQ(session_call("admin.jar", "POST", "rest/system/session", "{\"name\":\"id\",\"value\":\"41\"}"), "200");
    ASSERT_EQ(answer(), "true");
    EXPECT_EQ(session_call("admin.jar", "GET", "planted.htm", ""), "404");
    EXPECT_EQ(answer().find("written by 41"), std::string::npos) << answer();
    // A copy of the domain is the administrator's as before.
    ASSERT_EQ(curl(anna, "POST", "rest/domain/example.com/webtempl?name=planted.htm",
                   "{\"content\":\"<html>domain</html>\",\"comment\":\"\"}"),
              "200");
    EXPECT_EQ(session_call("admin.jar", "GET", "planted.htm", ""), "200");
    EXPECT_EQ(answer(), "<html>domain</html>");
    // So is the domain's copy to the system's administrator viewing the domain.
    ASSERT_NO_FATAL_FAILURE(log_in("root.jar", "admin", "Root-pw-1234"));
    ASSERT_EQ(session_call("root.jar", "POST", "rest/system/session",
                           "{\"name\":\"domain\",\"value\":\"example.com\"}"),
              "200");
    ASSERT_EQ(answer(), "true");
    EXPECT_EQ(session_call("root.jar", "GET", "planted.htm", ""), "404");
    EXPECT_EQ(answer().find("<html>domain</html>"), std::string::npos) << answer();
}

TEST_F(domain_objects_program, account_settings_keep_aliases_and_plans_inside_the_tenant)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    ASSERT_EQ(curl(olga, "POST", "rest/domain/other.test/user_settings/70", "{\"alias\":[\"70\",\"+4930999\"]}"),
              "200");
    const std::string before_b = run_command("grep -lF '+4930999' user_alias/* | xargs md5sum");
    const std::string s41 = "rest/domain/example.com/user_settings/41";
    ASSERT_EQ(curl(anna, "GET", s41, ""), "200");
    std::string view = answer();
    EXPECT_NE(view.find("\"alias\":[\"41\"]"), std::string::npos) << view;
    EXPECT_NE(view.find("\"mac\":\"\""), std::string::npos) << view;
    EXPECT_EQ(view.find("\"web_pass\""), std::string::npos) << view;
    EXPECT_EQ(view.find("\"password\""), std::string::npos) << view;
    EXPECT_NE(view.find("\"first_name\":\"N41\""), std::string::npos) << view;

    // A "+" name of the other tenant is dropped; the rest get their kinds.
    ASSERT_EQ(curl(anna, "POST", s41,
                   "{\"alias\":[\" 41 \",\"+4930123\",\"+4930999\",\"123456\",\"12345\",\"40\"],"
                   "\"password\":\"New-Pass-41-x\",\"dial_plan\":\"" +
                       std::to_string(foreign_plan) + "\"}"),
              "200");
    EXPECT_EQ(answer(), "{}");
    ASSERT_EQ(curl(anna, "GET", s41, ""), "200");
    view = answer();
    EXPECT_NE(view.find("\"alias\":[\"41\",\"+4930123\",\"123456\",\"12345\"]"), std::string::npos) << view;
    EXPECT_EQ(view.find("\"dial_plan\":\"" + std::to_string(foreign_plan) + "\""), std::string::npos) << view;
    struct kind {
        const char* name;
        const char* type;
    };
    for (const kind& k : {kind{"+4930123", "did"}, kind{"123456", "did"}, kind{"12345", "acc"}}) {
        const std::string file = run_command(std::string("grep -lF '>") + k.name + "<' user_alias/* | head -1");
        ASSERT_FALSE(file.empty()) << k.name;
        EXPECT_NE(read_whole(file.substr(0, file.find('\n'))).find(std::string(">") + k.type + "<"), std::string::npos)
            << k.name;
    }
    EXPECT_EQ(run_command("grep -lF '+4930999' user_alias/* | xargs md5sum"), before_b);
    EXPECT_NE(run_command("grep -raF 'Change password: ********' extlog | head -1"), "");
    EXPECT_EQ(run_command("grep -ra 'New-Pass-41-x' extlog | head -1"), "");

    ASSERT_EQ(curl(anna, "POST", s41, "{\"dial_plan\":\"" + std::to_string(own_plan) + "\"}"), "200");
    ASSERT_EQ(curl(anna, "GET", s41, ""), "200");
    EXPECT_NE(answer().find("\"dial_plan\":\"" + std::to_string(own_plan) + "\""), std::string::npos) << answer();
    // Aliases are never reduced to none.
    ASSERT_EQ(curl(anna, "POST", s41, "{\"alias\":[]}"), "200");
    ASSERT_EQ(curl(anna, "GET", s41, ""), "200");
    EXPECT_NE(answer().find("\"alias\":[\"41\",\"+4930123\",\"123456\",\"12345\"]"), std::string::npos)
        << answer();
}

// A number given as an alias in national or local form is kept in the
// global form that incoming calls are matched against (what the start-up
// pass over a domain's numbers makes of it, too), with its kind: the DID
// list names it so, a call to it in national or local form reaches the
// account, and another tenant cannot take the same number in its global
// form. Short names and names that are no numbers stay as given.
TEST_F(domain_objects_program, aliases_in_national_form_are_kept_in_the_global_form)
{
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    ASSERT_EQ(curl(anna, "POST", "rest/domain/example.com/settings", "{\"country_code\":\"49\",\"area_code\":\"030\"}"),
              "200");
    const std::string s41 = "rest/domain/example.com/user_settings/41";
    // 41 is given the names and keeps them in their global form.
    auto post_aliases = [&](const char* when) {
        ASSERT_EQ(curl(anna, "POST", s41,
                       "{\"alias\":[\"41\",\"030 111-2223\",\"0891234567\",\"7654321\",\"4101\",\"Desk\"]}"),
                  "200")
            << when;
        ASSERT_EQ(curl(anna, "GET", s41, ""), "200") << when;
        EXPECT_NE(
            answer().find("\"alias\":[\"41\",\"+49301112223\",\"+49891234567\",\"+49307654321\",\"4101\",\"desk\"]"),
            std::string::npos)
            << when << ": " << answer();
    };
    ASSERT_NO_FATAL_FAILURE(post_aliases("first post"));
    ASSERT_EQ(curl(anna, "GET", "rest/domain/example.com/did", ""), "200");
    const std::string dids = answer();
    for (const char* did : {"\"did\":\"+49301112223\",\"name\":\"030 111-2223\"", "\"did\":\"+49891234567\"",
                            "\"did\":\"+49307654321\""})
        EXPECT_NE(dids.find(did), std::string::npos) << did << " in " << dids;
    // Posting the same names again changes nothing.
    ASSERT_NO_FATAL_FAILURE(post_aliases("posted again"));
    // 40 dials the number in national and in local form and reaches 41,
    // whose refusal (no phone, no mailbox) comes back rather than a 404.
    ASSERT_EQ(curl(anna, "POST", s41, "{\"mb_enable\":\"false\"}"), "200");
    for (const std::string number : {"0301112223", "1112223"}) {
        const std::string log = "call-" + number + ".log";
        const std::string out = run_command(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + std::string(PBX_TEST_DATA) +
            "/sipp/phone_call.xml -s " + number + " -key to_user " + number +
            " -key from 40 -key from_host example.com -key to_host example.com -key extra 'Subject: call' -au 40"
            " -ap Secret-40-pass -auth_uri " + number + "@example.com -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " +
            std::to_string(free_udp_port()) + " -recv_timeout 60000 -timeout 90s -nostdin -trace_logs -log_file " +
            log + " 2>&1; echo \"exit=$?\"");
        EXPECT_NE(read_whole(log).find("final=480"), std::string::npos) << number << ": " << out << read_whole(log);
    }
    // The global number is one tenant's.
    ASSERT_EQ(curl(olga, "POST", "rest/domain/other.test/user_settings/70", "{\"alias\":[\"70\",\"+49891234567\"]}"),
              "200");
    ASSERT_EQ(curl(olga, "GET", "rest/domain/other.test/user_settings/70", ""), "200");
    EXPECT_NE(answer().find("\"alias\":[\"70\"]"), std::string::npos) << answer();
}

TEST_F(domain_objects_program, a_domain_trunk_registers_routes_and_goes_with_what_points_to_it)
{
    if (run_command("command -v curl").empty() || run_command("command -v sipp").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sipp is not installed";
    with_plans = false;
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    const int registrar_port = free_udp_port();
    auto registrar = sipp_trunk_peer("trunk_registrar_digest.xml", "127.0.0.1", registrar_port, 1, "registrar.log",
                                     120, 180);
    // Tenant B holds a "+" number the new trunk also asks for.
    ASSERT_EQ(curl(root, "POST", "rest/domain/other.test/domain_trunks", "{\"name\":\"b\",\"dids\":[\"+4940777\"]}"),
              "200");
    const std::string b_trunk = answer();
    ASSERT_NE(b_trunk, "0");
    const std::string before_b = run_command("grep -lF '+4940777' user_alias/* | xargs md5sum");

    const std::string trunks = "rest/domain/example.com/domain_trunks";
    ASSERT_EQ(curl(anna, "POST", trunks,
                   "{\"name\":\"carrier\",\"type\":\"register\",\"reg_account\":\"4930\",\"reg_pass\":"
                   "\"trunk-secret\",\"reg_registrar\":\"127.0.0.1:" +
                       std::to_string(registrar_port) +
                       "\",\"global\":\"true\",\"domain\":\"7\",\"dids\":[\"+4930500\",\"+4940777\",\"2125550100\"]}"),
              "200");
    const std::string trunk = answer();
    ASSERT_NE(trunk, "0");
    registrar->join();
    const std::string trace = read_whole("registrar.log");
    EXPECT_NE(trace.find("SIP/2.0 200 OK"), std::string::npos) << registrar->output << trace;
    EXPECT_EQ(trace.find("SIP/2.0 403"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Authorization: Digest"), std::string::npos) << trace;

    // The list shows the domain's own trunk, not global: only root makes
    // one global.
    ASSERT_EQ(curl(anna, "GET", trunks, ""), "200");
    EXPECT_EQ(members(answer(), "id"), "\"" + trunk + "\" ") << answer();
    EXPECT_EQ(members(answer(), "global"), "\"\" ") << answer();
    EXPECT_EQ(members(answer(), "own"), "true ") << answer();
    // The domain got "Default" routing every number there.
    EXPECT_NE(run_command("grep -lF '>Default<' dial_plan/*"), "");
    EXPECT_NE(run_command("grep -lF '>" + trunk + "<' dial_plan_entry/* | xargs grep -lF '>*<'"), "");
    // DIDs: the free ones only; B's number stays B's.
    EXPECT_NE(run_command("grep -lF '>+4930500<' user_alias/*"), "");
    EXPECT_NE(run_command("grep -lF '>2125550100<' user_alias/*"), "");
    EXPECT_EQ(run_command("grep -lF '+4940777' user_alias/* | xargs md5sum"), before_b);

    // One trunk's row: no password, defaults shown.
    const std::string edit = "rest/domain/example.com/edit_trunk/" + trunk;
    ASSERT_EQ(curl(anna, "GET", edit, ""), "200");
    std::string row = answer();
    EXPECT_EQ(row.find("reg_pass"), std::string::npos) << row;
    EXPECT_EQ(row.find("trunk-secret"), std::string::npos) << row;
    EXPECT_NE(row.find("\"expires\":\"3600\""), std::string::npos) << row;
    EXPECT_NE(row.find("\"cobusy\":\"500 Line Unavailable\""), std::string::npos) << row;
    ASSERT_EQ(curl(anna, "POST", edit, "{\"dis\":false,\"minimum\":\"20\"}"), "200");
    EXPECT_EQ(answer(), "{}");
    ASSERT_EQ(curl(anna, "GET", edit, ""), "200");
    EXPECT_NE(answer().find("\"minimum\":\"20\""), std::string::npos) << answer();

    // The other tenant's trunk cannot be named from A.
    // (A's own trunk row takes the registration's state as it goes.)
    const std::string before = stored_rows() + read_whole("trunks/" + b_trunk + ".xml");
    struct attempt {
        std::string method, path, body, status, answer;
    };
    const attempt attempts[] = {
        {"GET", "rest/domain/example.com/edit_trunk/" + b_trunk, "", "403", ""},
        {"POST", "rest/domain/example.com/edit_trunk/" + b_trunk, "{\"name\":\"x\"}", "403", ""},
        {"GET", trunks + "?do=register&trunk=" + b_trunk, "", "403", ""},
        {"POST", trunks + "?trunk=" + b_trunk, "{\"name\":\"x\"}", "200", "0"},
        {"DELETE", trunks + "?trunk=" + b_trunk, "", "200", "true"},
        {"PATCH", trunks, "{}", "404", ""},
    };
    for (const attempt& a : attempts) {
        EXPECT_EQ(curl(anna, a.method, a.path, a.body), a.status) << a.method << " " << a.path;
        EXPECT_EQ(answer(), a.answer) << a.method << " " << a.path;
    }
    EXPECT_EQ(stored_rows() + read_whole("trunks/" + b_trunk + ".xml"), before);
    ASSERT_EQ(curl(anna, "GET", trunks + "?do=register&trunk=" + trunk, ""), "200");
    EXPECT_EQ(answer(), "true");

    // Delete: its CO line account, dial plan entries and DIDs go with it.
    ASSERT_EQ(curl(anna, "POST", "rest/domain/example.com/addacc",
                   "{\"type\":\"colines\",\"account\":\"77\",\"trunk\":\"" + trunk + "\"}"),
              "200");
    ASSERT_EQ(curl(anna, "GET", "rest/domain/example.com/colines", ""), "200");
    EXPECT_EQ(members(answer(), "trunk"), "\"" + trunk + "\" ") << answer();
    EXPECT_NE(run_command("grep -lF '>" + trunk + "<' colines/* 2>/dev/null"), "");
    ASSERT_EQ(curl(anna, "DELETE", trunks + "?trunk=" + trunk, ""), "200");
    EXPECT_EQ(answer(), "true");
    ASSERT_EQ(curl(anna, "GET", "rest/domain/example.com/colines?size=0", ""), "200");
    EXPECT_EQ(answer(), "0");
    ASSERT_EQ(curl(anna, "GET", trunks, ""), "200");
    EXPECT_EQ(answer(), "[]");
    EXPECT_EQ(run_command("grep -lF '>+4930500<' user_alias/*"), "");
    EXPECT_EQ(run_command("grep -lF '>" + trunk + "<' dial_plan_entry/*"), "");
    // The CO line's own row goes with its account, as the page's delete takes it.
    EXPECT_EQ(run_command("grep -lF '>" + trunk + "<' colines/* 2>/dev/null"), "");
    EXPECT_EQ(run_command("grep -lF '+4940777' user_alias/* | xargs md5sum"), before_b);
}

TEST_F(domain_objects_program, dial_plans_and_their_entries_stay_inside_the_tenant)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    ASSERT_EQ(curl(olga, "POST", "rest/domain/other.test/dialplans", "{\"name\":\"bplan\"}"), "200");
    const std::string b_plan = answer();
    ASSERT_EQ(curl(olga, "POST", "rest/domain/other.test/domain_trunks", "{\"name\":\"btrunk\"}"), "200");
    const std::string b_trunk = answer();
    ASSERT_EQ(curl(anna, "POST", "rest/domain/example.com/domain_trunks", "{\"name\":\"atrunk\"}"), "200");
    const std::string a_trunk = answer();

    const std::string plans = "rest/domain/example.com/dialplans";
    ASSERT_EQ(curl(anna, "POST", plans, "{\"name\":\"Out\"}"), "200");
    const std::string plan = answer();
    EXPECT_EQ(curl(anna, "POST", plans, "{\"name\":\"Out\"}"), "404");
    EXPECT_EQ(curl(anna, "POST", plans, "{\"name\":\"\"}"), "404");

    // B's plan cannot be read, changed or deleted from A.
    const std::string before = read_whole("dial_plan/" + b_plan + ".xml");
    const std::string b_edit = "rest/domain/example.com/edit_dialplan?dialplan=" + b_plan;
    EXPECT_EQ(curl(anna, "GET", b_edit, ""), "404");
    EXPECT_EQ(curl(anna, "POST", b_edit, "{\"name\":\"taken\"}"), "404");
    EXPECT_EQ(curl(anna, "DELETE", plans + "?id=" + b_plan, ""), "404");
    EXPECT_EQ(curl(olga, "GET", "rest/domain/example.com/edit_dialplan?dialplan=" + plan, ""), "403");
    EXPECT_EQ(read_whole("dial_plan/" + b_plan + ".xml"), before);
    ASSERT_EQ(curl(anna, "GET", plans, ""), "200");
    EXPECT_EQ(members(answer(), "name"), "\"own\" \"Out\" ") << answer();

    // Entries: the domain's trunk and "*" are taken; an entry naming B's
    // trunk refuses the whole change, and nothing of it is written.
    const std::string edit = "rest/domain/example.com/edit_dialplan?dialplan=" + plan;
    const std::string own_entries = "{\"preference\":\"10\",\"trunk\":\"" + a_trunk +
                                    "\",\"pattern\":\"1*\"},{\"preference\":30,\"trunk\":\"*\",\"pattern\":\"3*\"}";
    EXPECT_EQ(curl(anna, "POST", edit,
                   "{\"dnc\":false,\"name\":\"Taken\",\"dps\":[" + own_entries +
                       ",{\"preference\":\"20\",\"trunk\":\"" + b_trunk + "\",\"pattern\":\"2*\"}]}"),
              "403");
    ASSERT_EQ(curl(anna, "GET", edit, ""), "200");
    EXPECT_EQ(answer().rfind("{\"name\":\"Out\",", 0), 0u) << answer();
    EXPECT_NE(answer().find("\"dps\":[]"), std::string::npos) << answer();
    EXPECT_TRUE(served_pbx::output_has("Dial plan entry refused, the domain may not use trunk " + b_trunk, 60000));
    ASSERT_EQ(curl(anna, "POST", edit, "{\"dnc\":false,\"dps\":[" + own_entries + "]}"), "200");
    EXPECT_EQ(answer(), "true");
    ASSERT_EQ(curl(anna, "GET", edit, ""), "200");
    std::string view = answer();
    EXPECT_EQ(view.rfind("{\"name\":\"Out\",\"global\":false,\"glob\":\"\",\"dnc\":false,", 0), 0u) << view;
    EXPECT_EQ(members(view, "pattern"), "\"1*\" \"3*\" ") << view;
    EXPECT_EQ(members(view, "preference"), "\"10\" \"\" ") << view;
    // Without "dps" every entry goes.
    ASSERT_EQ(curl(anna, "POST", edit, "{}"), "200");
    ASSERT_EQ(curl(anna, "GET", edit, ""), "200");
    EXPECT_NE(answer().find("\"dps\":[]"), std::string::npos) << answer();
    ASSERT_EQ(curl(anna, "DELETE", plans + "?id=" + plan, ""), "200");
    EXPECT_EQ(answer(), "true");
}

namespace {

// The session cookie that the head of a login's answer sets; empty when
// it sets none.
std::string session_cookie(const std::string& head)
{
    const size_t at = head.find("Set-Cookie: session=");
    return at == std::string::npos ? std::string() : head.substr(at + 12, 28);
}

// The session cookie of a login as user@domain with the password, through
// the session route of the program on the port; its answer's head is left
// in head.txt.
std::string login_session(int http_port, const std::string& user, const std::string& password)
{
    const std::string hash = run_command("printf %s '" + password + "' | md5sum | cut -c1-32 | tr -d '\\n'");
    write_whole("request.json", "{\"name\":\"auth\",\"value\":\"" + user + " " + hash + "\"}");
    run_command("curl -s -D head.txt -o body.txt --max-time 30 -X POST --data-binary @request.json "
                "'http://127.0.0.1:" + std::to_string(http_port) + "/rest/system/session'");
    return session_cookie(read_whole("head.txt"));
}

}  // namespace

TEST_F(domain_objects_program, the_dial_plan_page_routes_to_no_trunk_of_another_tenant)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    // A form of the pages, posted as the browser posts it (this folder
    // holds no page files: the form is taken, the page then not found).
    auto post = [&](const std::string& cookie, const std::string& fields) {
        return run_command("curl -s -o body.txt -w '%{http_code}' --max-time 30 -H 'Cookie: " + cookie + "' " +
                           fields + " 'http://127.0.0.1:" + std::to_string(http_port) + "/page.htm'") != "000";
    };
    const std::string olga_session = login_session(http_port, "olga@other.test", "Olga-pw-1234");
    const std::string anna_session = login_session(http_port, "anna@example.com", "Anna-pw-1234");
    ASSERT_FALSE(olga_session.empty()) << read_whole("head.txt");
    ASSERT_FALSE(anna_session.empty()) << read_whole("head.txt");

    // B's trunk, made on the trunk page without its "global" box ticked.
    ASSERT_TRUE(post(olga_session, "-d addtrunk=1 -d name=btrunk -d type=gateway"));
    ASSERT_EQ(curl(olga, "GET", "rest/domain/other.test/domain_trunks", ""), "200");
    const std::string trunks = answer();
    const size_t named = trunks.find("\"name\":\"btrunk\"");
    ASSERT_NE(named, std::string::npos) << trunks << read_whole("output.txt");
    const size_t id_at = trunks.rfind("\"id\":\"", named) + 6;
    const std::string b_trunk = trunks.substr(id_at, trunks.find('"', id_at) - id_at);
    ASSERT_EQ(curl(anna, "POST", "rest/domain/example.com/domain_trunks", "{\"name\":\"atrunk\"}"), "200");
    const std::string a_trunk = answer();

    const std::string plan = std::to_string(own_plan);
    const std::string edit = "rest/domain/example.com/edit_dialplan?dialplan=" + plan;
    // The entries of A's plan as "trunk/pattern", in row order.
    auto entries = [&] {
        EXPECT_EQ(curl(anna, "GET", edit, ""), "200");
        std::string out;
        const std::string view = answer();
        const std::string trunk_key = "\"trunk\":\"", pattern_key = "\"pattern\":\"";
        for (size_t at = view.find(trunk_key); at != std::string::npos; at = view.find(trunk_key, at + 1)) {
            const size_t t = at + trunk_key.size();
            const size_t p = view.find(pattern_key, t) + pattern_key.size();
            out += view.substr(t, view.find('"', t) - t) + "/" + view.substr(p, view.find('"', p) - p) + " ";
        }
        return out;
    };

    // Row by row: B's trunk by its id is not taken, A's own is.
    ASSERT_TRUE(post(anna_session, "-d savedial=1 -d dialplan=" + plan + " -d dpz0= -d dpa0=10 -d dpb0=" + a_trunk +
                                       " -d 'dpc0=1*' -d dpz1= -d dpa1=20 -d dpb1=" + b_trunk + " -d 'dpc1=2*'"));
    EXPECT_EQ(entries(), a_trunk + "/1* ");
    // As text: B's trunk by its name is not found, so its line is skipped.
    ASSERT_TRUE(post(anna_session, "-d savedial=1 -d dialplan=" + plan + " --data-urlencode 'csv=10;atrunk;;1*;;;\n"
                                       "20;btrunk;;2*;;;\n30;*;;3*;;;\n'"));
    EXPECT_EQ(entries(), a_trunk + "/1* */3* ");
}

TEST_F(domain_objects_program, web_json_actions_answer_by_the_session)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    ASSERT_EQ(curl(anna, "POST", "rest/domain/example.com/domain_trunks", "{\"name\":\"atrunk\"}"), "200");
    const std::string a_trunk = answer();
    ASSERT_EQ(curl(olga, "POST", "rest/domain/other.test/domain_trunks", "{\"name\":\"btrunk\"}"), "200");
    const std::string b_trunk = answer();

    auto action = [&](const std::string& cookie, const std::string& body) {
        write_whole("request.json", body);
        return run_command("curl -s -o body.txt -w '%{http_code}' --max-time 30 -X POST -H 'Content-Type: "
                           "application/json' -H 'Cookie: " + cookie + "' --data-binary @request.json "
                           "'http://127.0.0.1:" + std::to_string(http_port) + "/page.htm'");
    };
    const std::string anna_session = login_session(http_port, "anna@example.com", "Anna-pw-1234");
    ASSERT_FALSE(anna_session.empty()) << read_whole("head.txt") << answer();
    const std::string user_session = login_session(http_port, "41@example.com", "Web-41-pass-x");
    ASSERT_FALSE(user_session.empty()) << read_whole("head.txt") << answer();

    ASSERT_EQ(action(anna_session, "{\"action\":\"load-trunks\"}"), "200");
    EXPECT_EQ(members(answer(), "id"), a_trunk + " ") << answer();
    ASSERT_EQ(action(anna_session, "{\"action\":\"list-trunks\"}"), "200");
    EXPECT_EQ(answer(), "{\"lo\":{\"name\":\"Loopback\"},\"" + a_trunk + "\":{\"name\":\"atrunk\"}}");
    EXPECT_EQ(answer().find(b_trunk + "\""), std::string::npos) << answer();
    struct refusal {
        std::string who, cookie, body, status, answer;
    };
    const refusal refusals[] = {
        {"41", user_session, "{\"action\":\"load-trunks\"}", "200", ""},
        {"nobody", "session=none", "{\"action\":\"load-trunks\"}", "200", ""},
        {"anna", anna_session, "{\"action\":\"load-domains\"}", "200", ""},
        {"anna", anna_session, "{\"action\":\"dict-load\",\"id\":\"x\"}", "403", ""},
        {"anna", anna_session, "{\"action\":\"no-such\"}", "404", ""},
        {"anna", anna_session, "not json", "404", ""},
        {"41", user_session, "{\"action\":\"count-cdr-summary\"}", "200", "0"},
        {"41", user_session, "{\"action\":\"load-cdr-summary\",\"length\":10}", "200", "[]"},
        {"41", user_session, "{\"action\":\"load-recordings\",\"extension\":1}", "200", ""},
    };
    for (const refusal& r : refusals) {
        EXPECT_EQ(action(r.cookie, r.body), r.status) << r.who << " " << r.body;
        EXPECT_EQ(answer(), r.answer) << r.who << " " << r.body;
    }
}

TEST_F(domain_objects_program, devices_of_another_tenant_cannot_be_named)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    ASSERT_EQ(curl(anna, "POST", "rest/domain/example.com/addacc",
                   "{\"type\":\"extensions\",\"account_ext\":\"44\",\"mac\":\"0004F2000044\"}"),
              "200");
    ASSERT_EQ(curl(olga, "POST", "rest/domain/other.test/addacc",
                   "{\"type\":\"extensions\",\"account_ext\":\"71\",\"mac\":\"0004F2000071\"}"),
              "200");
    const std::string macs = "rest/domain/example.com/macs";
    ASSERT_EQ(curl(anna, "GET", macs, ""), "200");
    EXPECT_EQ(members(answer(), "address"), "\"0004F2000044\" ") << answer();
    EXPECT_NE(answer().find("\"extensions\":[\"44\"]"), std::string::npos) << answer();
    ASSERT_EQ(curl(anna, "GET", macs + "?adr=0004F2000071", ""), "200");
    EXPECT_EQ(members(answer(), "address"), "\"0004F2000044\" ") << answer();
    ASSERT_EQ(curl(root, "GET", macs + "?adr=0004F2000071", ""), "200");
    EXPECT_EQ(answer().rfind("{\"password\":", 0), 0u) << answer();
    EXPECT_EQ(curl(root, "GET", macs + "?adr=0004F2009999", ""), "404");

    const std::string b_row = run_command("grep -lF '0004F2000071' macs/* | head -1 | tr -d '\\n'");
    ASSERT_FALSE(b_row.empty());
    const std::string before = read_whole(b_row);
    for (const char* body : {"{\"mac\":\"0004F2000071\",\"model\":\"x\"}",
                             "{\"mac\":\"0004F2000071\",\"password\":true}",
                             "{\"mac\":\"0004F2000071\",\"password\":false}"}) {
        ASSERT_EQ(curl(anna, "POST", macs, body), "200") << body;
        EXPECT_EQ(answer(), "false") << body;
    }
    EXPECT_EQ(read_whole(b_row), before);
    EXPECT_EQ(curl(olga, "POST", macs, "{\"mac\":\"0004F2000044\",\"model\":\"x\"}"), "403");

    ASSERT_EQ(curl(anna, "POST", macs, "{\"mac\":\"0004F2000044\",\"model\":\"M1\",\"password\":true}"), "200");
    EXPECT_EQ(answer(), "true");
    ASSERT_EQ(curl(root, "GET", macs + "?adr=0004F2000044", ""), "200");
    const std::string device = answer();
    EXPECT_NE(device.find("\"model\":\"M1\""), std::string::npos) << device;
    const size_t at = device.find("\"password\":\"");
    ASSERT_NE(at, std::string::npos) << device;
    const std::string password = device.substr(at + 12, device.find('"', at + 12) - at - 12);
    EXPECT_EQ(password.size(), 16u) << device;
    EXPECT_EQ(password.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << device;
    ASSERT_EQ(curl(anna, "POST", macs, "{\"mac\":\"0004F2000044\",\"password\":false}"), "200");
    EXPECT_EQ(answer(), "true");
    ASSERT_EQ(curl(anna, "GET", macs, ""), "200");
    EXPECT_EQ(answer(), "[]");
}

TEST_F(domain_objects_program, background_xml_queries_answer_the_session_domain_only)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    const std::string hash = run_command("printf %s 'Anna-pw-1234' | md5sum | cut -c1-32 | tr -d '\\n'");
    write_whole("request.json", "{\"name\":\"auth\",\"value\":\"anna@example.com " + hash + "\"}");
    run_command("curl -s -D head.txt -o body.txt --max-time 30 -X POST --data-binary @request.json "
                "'http://127.0.0.1:" + std::to_string(http_port) + "/rest/system/session'");
    const std::string cookie = session_cookie(read_whole("head.txt"));
    ASSERT_FALSE(cookie.empty()) << read_whole("head.txt");
    auto ajax = [&](const std::string& query) {
        return run_command("curl -s -o body.txt -w '%{http_code} %{content_type}' --max-time 30 -H 'Cookie: " +
                           cookie + "' 'http://127.0.0.1:" + std::to_string(http_port) + "/ajax.htm?" + query + "'");
    };
    const std::string b_domain = run_command("grep -lF '>other.test<' domains/* | head -1 | xargs basename | "
                                             "cut -d. -f1 | tr -d '\\n'");
    ASSERT_FALSE(b_domain.empty());
    struct question {
        std::string query, answer;
    };
    const std::string head = "<?xml version=\"1.0\"?>\r\n";
    const question questions[] = {
        {"action=verify_extension&extension=41",
         head + "<params><code>200</code><explanation>Already Exists</explanation></params>\r\n"},
        {"action=verify_extension&extension=70",
         head + "<params><code>404</code><explanation>Not Found</explanation></params>\r\n"},
        {"action=verify_agents&accounts=41%2070%2042",
         head + "<params><code>404</code><explanation>Not Found</explanation><extension>70</extension></params>\r\n"},
        {"action=search_suggest&extension=4",
         head + "<ResultSet><L><N>40</N><F></F><D></D></L><L><N>43</N><F>N43</F><D></D></L><L><N>41</N><F>N41</F>"
                "<D></D></L><L><N>42</N><F>N42</F><D></D></L></ResultSet>\r\n"},
        {"action=search_suggest&speed=8", head + "<ResultSet><L><code>Codes in Use</code></L></ResultSet>\r\n"},
        {"action=load_template&page=x.htm&domain=" + b_domain, ""},
        {"action=load_translation&page=x.htm&lang=de", ""},
    };
    for (const question& q : questions) {
        const std::string got = ajax(q.query);
        EXPECT_EQ(got, "200 text/xml") << q.query;
        EXPECT_EQ(answer(), q.answer) << q.query;
        if (!q.answer.empty()) {
            const std::string parsed = run_command(
                "/usr/bin/python3 -c 'import xml.dom.minidom; xml.dom.minidom.parse(\"body.txt\"); print(\"ok\")' 2>&1");
            EXPECT_EQ(parsed, "ok\n") << q.query;
        }
    }
    // Plain-text lookups name accounts of the session's domain only.
    EXPECT_EQ(ajax("action=get_user_type&user=41"), "200 text/xml");
    EXPECT_EQ(answer(), "extensions");
    EXPECT_EQ(ajax("action=get_user_id&user=70"), "200 text/xml");
    EXPECT_EQ(answer(), "");
    ASSERT_FALSE(server->memory_report().empty());
    EXPECT_NE(server->memory_report().find("\"current_ajax_acd_calls\":0"), std::string::npos);
}

// A user's address book lists the domain's extensions by their names and
// departments: after the administrator renames one, moves one to another
// department, adds one and deletes one, the user's next list and search
// show the extensions as they now are.
TEST_F(domain_objects_program, a_users_address_book_follows_the_extensions)
{
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    const std::string book = "rest/user/41@example.com/adrbook";
    auto names = [&](const std::string& query) {
        EXPECT_EQ(curl(u41, "GET", book + query, ""), "200") << query;
        return members(answer(), "number");
    };
    // The first list makes the user's view.
    EXPECT_EQ(names(""), "\"40\" \"41\" \"42\" \"43\" ");
    EXPECT_EQ(names("?filter=n42"), "\"42\" ");
    auto setting = [&](const std::string& account, const std::string& name, const std::string& value) {
        ASSERT_EQ(curl(anna, "POST", "rest/domain/example.com/account/" + account + "/user_settings",
                       "{\"table\":\"users\",\"settings\":[{\"name\":\"" + name + "\",\"value\":\"" + value +
                           "\"}]}"),
                  "200");
    };
    setting("42", "first_name", "Quentin");
    setting("40", "department", "Stores");
    ASSERT_EQ(curl(anna, "POST", "rest/domain/example.com/addacc",
                   "{\"type\":\"extensions\",\"account_ext\":\"44\",\"first_name\":\"N44\"}"),
              "200");
    ASSERT_EQ(curl(anna, "DELETE", "rest/domain/example.com/addacc/43", ""), "200");
    EXPECT_EQ(answer(), "true");
    EXPECT_EQ(names("?filter=quentin"), "\"42\" ");
    EXPECT_EQ(names("?filter=n42"), "");
    EXPECT_EQ(names("?filter=stores"), "\"40\" ");
    EXPECT_EQ(names("?filter=n4"), "\"41\" \"44\" ");
    const std::string all = names("");
    EXPECT_EQ(all, "\"40\" \"41\" \"44\" \"42\" ") << answer();
}

// An entry's number is kept in the domain's global form and worked out
// again from the form shown when the domain's codes change (and at every
// start). An entry shown by a text that is no number ("Office (main)",
// which the REST API lets a client set beside the number) keeps its
// number; before, the change stored the lower-cased text as the number,
// so the entry was neither dialled nor found by it any more.
TEST_F(domain_objects_program, an_entry_shown_by_a_text_keeps_its_number_when_the_codes_change)
{
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    ASSERT_EQ(curl(anna, "POST", "rest/domain/example.com/settings", "{\"country_code\":\"49\",\"area_code\":\"30\"}"),
              "200");
    const std::string book = "rest/user/41@example.com/adrbook";
    ASSERT_EQ(curl(u41, "POST", book, "{\"first\":\"Dee\",\"number\":\"030 5557777\",\"display_number\":\"Office (main)\"}"),
              "200");
    const std::string shown_by_text = answer();
    ASSERT_EQ(curl(u41, "POST", book, "{\"first\":\"Loc\",\"number\":\"555 1234\",\"display_mobile\":\"Desk\"}"),
              "200");
    const std::string local = answer();
    auto number_of = [&](const std::string& id) {
        EXPECT_EQ(curl(u41, "GET", book + "?id=" + id, ""), "200") << id;
        return members(answer(), "number") + members(answer(), "display_number") + members(answer(), "mobile");
    };
    EXPECT_EQ(number_of(shown_by_text), "\"+49305557777\" \"Office (main)\" \"\" ");
    EXPECT_EQ(number_of(local), "\"+49305551234\" \"555 1234\" \"\" ");
    ASSERT_EQ(curl(anna, "POST", "rest/domain/example.com/settings", "{\"area_code\":\"89\"}"), "200");
    EXPECT_EQ(number_of(shown_by_text), "\"+49305557777\" \"Office (main)\" \"\" ");
    EXPECT_EQ(number_of(local), "\"+49895551234\" \"555 1234\" \"\" ");
    // The entry is still found by its number.
    ASSERT_EQ(curl(u41, "GET", book + "?number=%2B49305557777", ""), "200") << answer();
    EXPECT_EQ(members(answer(), "id"), shown_by_text + " ");
}

TEST_F(domain_objects_program, the_shared_address_book_stays_with_its_domain)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    const std::string book = "rest/domain/example.com/adrbook";
    ASSERT_EQ(curl(anna, "POST", book,
                   "{\"first\":\"Zoe\",\"last\":\"Adams\",\"number\":\"+49 30 111\",\"category\":\"vip\","
                   "\"melody\":\"bells\"}"),
              "200");
    EXPECT_EQ(answer(), "true");
    ASSERT_EQ(curl(olga, "POST", "rest/domain/other.test/adrbook", "{\"first\":\"Bea\"}"), "200");
    ASSERT_EQ(curl(anna, "GET", book, ""), "200");
    const std::string list = answer();
    EXPECT_EQ(members(list, "first"), "\"Zoe\" ") << list;
    const std::string ids = members(list, "id");
    ASSERT_FALSE(ids.empty()) << list;
    const std::string entry = ids.substr(0, ids.find(' '));
    ASSERT_EQ(curl(root, "GET", "rest/domain/other.test/adrbook", ""), "200");
    const std::string b_ids = members(answer(), "id");
    ASSERT_FALSE(b_ids.empty()) << answer();
    const std::string b_entry = b_ids.substr(0, b_ids.find(' '));
    ASSERT_EQ(curl(anna, "GET", book + "?categories=1", ""), "200");
    EXPECT_EQ(answer(), "[\"vip\"]");

    const std::string before = read_whole("adrbook/" + b_entry + ".xml");
    struct attempt {
        std::string who, credentials, method, path, body, status;
    };
    const attempt attempts[] = {
        {"olga", olga, "GET", book, "", "403"},
        {"olga", olga, "DELETE", book, "", "403"},
        {"41", u41, "GET", book, "", "403"},
        {"41", u41, "GET", "rest/domain/example.com/edit_adrbook/" + entry, "", "403"},
        {"anna", anna, "GET", "rest/domain/example.com/edit_adrbook/" + b_entry, "", "404"},
        {"anna", anna, "POST", "rest/domain/example.com/edit_adrbook/" + b_entry, "{\"first\":\"X\"}", "404"},
        {"anna", anna, "DELETE", "rest/domain/example.com/edit_adrbook/" + b_entry, "", "404"},
        {"anna", anna, "POST", book, "{\"adrbook\":\"" + b_entry + "\",\"first\":\"X\"}", "200"},
        {"anna", anna, "PATCH", book, "{}", "404"},
    };
    for (const attempt& a : attempts)
        EXPECT_EQ(curl(a.credentials, a.method, a.path, a.body), a.status) << a.who << " " << a.method << " " << a.path;
    EXPECT_EQ(read_whole("adrbook/" + b_entry + ".xml"), before);

    const std::string edit = "rest/domain/example.com/edit_adrbook/" + entry;
    ASSERT_EQ(curl(anna, "POST", edit, "{\"number\":\"+49 (30) 222\",\"dnc\":\"true\",\"user\":\"5\"}"), "200");
    ASSERT_EQ(curl(anna, "GET", edit, ""), "200");
    EXPECT_NE(answer().find("\"display_number\":\"+49 (30) 222\""), std::string::npos) << answer();
    EXPECT_NE(answer().find("\"dnc\":\"false\""), std::string::npos) << answer();
    EXPECT_NE(answer().find("\"user\":\"\""), std::string::npos) << answer();
    ASSERT_EQ(curl(anna, "DELETE", book, ""), "200");
    ASSERT_EQ(curl(anna, "GET", book, ""), "200");
    EXPECT_EQ(answer(), "[]");
    EXPECT_EQ(read_whole("adrbook/" + b_entry + ".xml"), before);
}

TEST_F(domain_objects_program, statistics_series_and_quality_charts)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    ASSERT_EQ(curl(olga, "POST", "rest/domain/other.test/domain_trunks", "{\"name\":\"btrunk\"}"), "200");
    const std::string b_trunk = answer();
    const std::string pil = run_command("/usr/bin/python3 -c 'import PIL' 2>&1 && echo yes");
    struct series {
        std::string credentials, path;
    };
    const series all[] = {
        {root, "rest/system/stats?type=calls"},     {root, "rest/system/stats?type=http"},
        {anna, "rest/domain/example.com/stats?type=legs"}, {anna, "rest/domain/example.com/stats?type=reg-add"},
        {u41, "rest/user/41@example.com/stats?type=registrations"},
    };
    for (const series& s : all) {
        ASSERT_EQ(curl(s.credentials, "GET", s.path, ""), "200") << s.path;
        const std::string count = run_command(
            "/usr/bin/python3 -c 'import json; v = json.load(open(\"body.txt\")); "
            "print(len(v), all(isinstance(x, int) for x in v))'");
        EXPECT_EQ(count, "240 True\n") << s.path << " " << answer();
    }
    for (const series& s : {series{root, "rest/system/stats?type=mos"}, series{anna, "rest/domain/example.com/stats?type=mos"},
                            series{u41, "rest/user/41@example.com/stats?type=mos"}}) {
        ASSERT_EQ(curl(s.credentials, "GET", s.path, ""), "200") << s.path;
        EXPECT_EQ(answer().substr(0, 8), "\x89PNG\r\n\x1a\n") << s.path;
        if (pil == "yes\n") {
            EXPECT_EQ(run_command("/usr/bin/python3 -c 'from PIL import Image; i = Image.open(\"body.txt\"); i.load(); "
                                  "print(i.size)'"),
                      "(240, 41)\n")
                << s.path;
        }
    }
    struct refusal {
        std::string credentials, path, status;
    };
    const refusal refusals[] = {
        {anna, "rest/system/stats?type=calls", "403"},
        {root, "rest/system/stats?type=sip-all", "404"},
        {root, "rest/system/stats", "404"},
        {u41, "rest/user/41@example.com/stats?type=legs", "404"},
        {olga, "rest/user/41@example.com/stats?type=calls", "403"},
        {anna, "rest/domain/example.com/trunk-stats?type=calls&trunk=" + b_trunk, "404"},
        {olga, "rest/domain/other.test/trunk-stats?type=legs&trunk=" + b_trunk, "404"},
        {anna, "rest/domain/other.test/trunk-stats?type=calls&trunk=" + b_trunk, "403"},
    };
    for (const refusal& r : refusals)
        EXPECT_EQ(curl(r.credentials, "GET", r.path, ""), r.status) << r.path;
    ASSERT_EQ(curl(olga, "GET", "rest/domain/other.test/trunk-stats?type=calls&trunk=" + b_trunk, ""), "200");
    ASSERT_EQ(curl(root, "GET", "rest/system/stats?type=fcmtoken", ""), "200");
    EXPECT_EQ(answer(), "[]");
    ASSERT_EQ(curl(root, "GET", "rest/system/stats?type=memory", ""), "200");
    EXPECT_NE(answer().find("\"current_ajax_acd_calls\""), std::string::npos) << answer();
}

TEST_F(domain_objects_program, button_templates_and_phones_stay_with_their_domain)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    ASSERT_EQ(curl(olga, "POST", "rest/domain/other.test/addacc",
                   "{\"type\":\"extensions\",\"account_ext\":\"71\",\"mac\":\"0004F2000071\"}"),
              "200");
    const std::string templates = "rest/domain/example.com/button_templates";
    ASSERT_EQ(curl(anna, "POST", templates, "{\"name\":\"Desk\",\"buttons\":\"[1]\",\"models\":\"m\"}"), "200");
    const std::string a_template = answer();
    ASSERT_NE(a_template, "0");
    const std::string before = read_whole("btmpl/" + a_template + ".xml");

    // B names A's template: a new one of B is made, A's stays.
    ASSERT_EQ(curl(olga, "POST", "rest/domain/other.test/button_templates?id=" + a_template,
                   "{\"name\":\"Taken\",\"buttons\":\"[2]\"}"),
              "200");
    const std::string b_template = answer();
    EXPECT_NE(b_template, a_template);
    ASSERT_EQ(curl(olga, "POST", "rest/domain/other.test/button_templates?id=" + a_template, "{}"), "200");
    EXPECT_EQ(read_whole("btmpl/" + a_template + ".xml"), before);
    ASSERT_EQ(curl(olga, "GET", "rest/domain/other.test/button_templates?id=" + a_template, ""), "200");
    EXPECT_EQ(members(answer(), "name"), "\"Taken\" ") << answer();
    ASSERT_EQ(curl(anna, "GET", templates + "?mac=0004F2000071&id=" + a_template, ""), "200");
    EXPECT_EQ(answer(), "false");

    // A user reads the domain's templates but changes nothing.
    const std::string own = "rest/user/41@example.com/button_templates";
    ASSERT_EQ(curl(u41, "GET", own + "?id=names", ""), "200");
    EXPECT_EQ(answer(), "[{\"id\":" + a_template + ",\"name\":\"Desk\"}]");
    EXPECT_EQ(curl(u41, "POST", own, "{\"name\":\"Mine\",\"buttons\":\"[3]\"}"), "404");
    EXPECT_EQ(curl(u70, "GET", own, ""), "403");
    ASSERT_EQ(curl(anna, "GET", templates + "?id=" + a_template, ""), "200");
    EXPECT_EQ(answer(), "{\"id\":" + a_template + ",\"name\":\"Desk\",\"buttons\":\"[1]\"}");
    ASSERT_EQ(curl(anna, "POST", templates + "?id=" + a_template, "{\"name\":\"\"}"), "200");
    EXPECT_EQ(answer(), a_template);
    ASSERT_EQ(curl(anna, "GET", templates, ""), "200");
    EXPECT_EQ(answer(), "[]");
}

} // namespace

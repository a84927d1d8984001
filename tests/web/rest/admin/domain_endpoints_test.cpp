// The domain list, creation, deletion and overview, and a domain's
// configuration, through the HTTP request handler as administrators of
// each kind send them.
#include "admin_stand.h"
#include "db/resultset.h"
#include "pbx/account/account_create.h"
#include "pbx/extcall/area_codes.h"
#include "pbx/number/phone_dial_plans.h"
#include "system/tar_writer.h"

namespace {

class domain_endpoints_test : public admin_stand {};

TEST_F(domain_endpoints_test, posted_names_get_the_results_of_domain_creation)
{
    struct row {
        const char* body;
        const char* status;
        const char* answer;
    } rows[] = {
        {"[\"pbx.test\"]", "HTTP/1.1 200 Ok", "\"ok\""},
        {"[\"PBX.test\"]", "HTTP/1.1 200 Ok", "\"exists\""},
        {"[]", "HTTP/1.1 200 Ok", "\"empty\""},
        {"[\"no name!\"]", "HTTP/1.1 200 Ok", "\"name\""},
        {"[5,\"second.test\"]", "HTTP/1.1 200 Ok", "\"ok\""},
        {"{\"name\":\"third.test\"}", "HTTP/1.1 404 Not Found", ""},
        {"not json", "HTTP/1.1 404 Not Found", ""},
    };
    for (const row& r : rows) {
        const std::string answer = ask("POST", "/rest/system/domains", r.body, main_admin);
        EXPECT_EQ(status_of(answer), r.status) << r.body;
        EXPECT_EQ(body_of(answer), r.answer) << r.body;
    }
    EXPECT_NE(find_domain_alias(str("pbx.test")), 0);
    EXPECT_NE(find_domain_alias(str("second.test")), 0);
    EXPECT_EQ(find_domain_alias(str("third.test")), 0);
    EXPECT_EQ(status_of(ask("POST", "/rest/system/domains", "[\"x.test\"]", domain_admin)),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(find_domain_alias(str("x.test")), 0);
}

TEST_F(domain_endpoints_test, a_hidden_domain_shows_only_to_the_main_administrator)
{
    create_domain({str("hidden.test")});
    const int hidden = find_domain_alias(str("hidden.test"));
    tbl_domains.set(hidden, col::domains::visible, str("false"), save::later);
    const std::string id = "\"" + std::to_string(hidden) + "\":";
    struct row {
        const std::string* who;
        bool listed;
        const char* visible;
    } rows[] = {{&main_admin, true, "true"}, {&system_admin, false, "false"}};
    for (const row& r : rows) {
        const std::string list = body_of(ask("GET", "/rest/system/domains", "", *r.who));
        EXPECT_EQ(list.find(id) != std::string::npos, r.listed) << list;
        EXPECT_NE(list.find("\"name\":\"example.com\""), std::string::npos) << list;
        const std::string info = body_of(ask("GET", "/rest/system/domaininfo", "", *r.who));
        const std::string entry = "{\"id\":" + std::to_string(hidden) + ",";
        const size_t at = info.find(entry);
        ASSERT_NE(at, std::string::npos) << info;
        EXPECT_NE(info.find(std::string("\"visible\":") + r.visible, at), std::string::npos) << info;
        // Export, import and deletion treat it as unknown.
        const std::string exported = ask("GET", "/rest/system/domains/hidden.test", "", *r.who);
        EXPECT_EQ(body_of(exported).rfind("domain.xml", 0) == 0, r.listed) << exported;
        EXPECT_EQ(status_of(exported), r.listed ? "HTTP/1.1 200 Ok" : "HTTP/1.1 404 Not Found") << exported;
    }
    // A command answers true only for what it did: a domain it may not
    // reach or that does not exist is not deleted, and the answer says so.
    EXPECT_EQ(body_of(ask("DELETE", "/rest/system/domains/hidden.test", "", system_admin)), "false");
    EXPECT_EQ(find_domain_alias(str("hidden.test")), hidden);
    EXPECT_EQ(body_of(ask("DELETE", "/rest/system/domains/hidden.test,nosuch.test", "", main_admin)), "false");
    EXPECT_EQ(find_domain_alias(str("hidden.test")), 0);
    EXPECT_EQ(body_of(ask("DELETE", "/rest/system/domains/nosuch.test", "", main_admin)), "false");
}

TEST_F(domain_endpoints_test, an_unknown_name_is_never_the_localhost_domain)
{
    create_domain({str("local.test"), str("localhost")});
    const int local = find_domain_alias(str("local.test"));
    // An archive that adds one location to the domain it is loaded into.
    tar_writer tar;
    tar_add_file(tar, str("domain.xml"),
                 str("<?xml version=\"1.0\"?>\r\n<domain version=\"1\"><locations><name>HQ</name></locations></domain>"));
    std::list<str> pieces;
    tar_finish(tar, pieces);
    const str archive = tar_join(pieces);
    const std::string upload(archive.data(), size_t(archive.length()));
    EXPECT_EQ(status_of(ask("GET", "/rest/system/domains/nosuch.test", "", main_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_of(ask("PUT", "/rest/system/domains/nosuch.test", upload, main_admin)),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(tbl_locations.find_first(col::locations::name, str("HQ")), 0);
    const std::string answer = ask("GET", "/rest/system/domains/local.test", "", main_admin);
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
    EXPECT_NE(answer.find("-local.test.tar"), std::string::npos) << answer;
    EXPECT_NE(answer.find("application/x-tar"), std::string::npos) << answer;
    EXPECT_EQ(body_of(answer).rfind("domain.xml", 0), 0u) << answer;
    EXPECT_EQ(body_of(ask("PUT", "/rest/system/domains/local.test", upload, main_admin)), "true");
    const int row = tbl_locations.find_first(col::locations::name, str("HQ"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(tbl_locations.get(row, col::locations::domain).to_int(), local);
}

TEST_F(domain_endpoints_test, registrations_are_the_share_of_registered_extensions)
{
    struct row {
        const char* name;
        int extensions;
        int registered;
        int second_registrations;  // on the first registered extension
        int share;
        int regs;
    } rows[] = {
        {"two-of-three.test", 3, 2, 1, 67, 3},
        {"one-of-three.test", 3, 1, 0, 33, 1},
        {"none.test", 0, 0, 0, -1, 0},
    };
    for (const row& r : rows) {
        create_domain({str(r.name)});
        const int d = find_domain_alias(str(r.name));
        for (int i = 0; i < r.extensions; i++) {
            const int account =
                create_user(d, 0, {str(std::to_string(100 + i).c_str())}, str("extensions"), true, false).to_int();
            const int registrations = i < r.registered ? 1 + (i == 0 ? r.second_registrations : 0) : 0;
            for (int k = 0; k < registrations; k++) {
                const int reg = tbl_registrations.new_row(false);
                tbl_registrations.set(reg, col::registrations::fuser, str(account, 0), save::later);
            }
        }
    }
    const std::string info = body_of(ask("GET", "/rest/system/domaininfo", "", system_admin));
    for (const row& r : rows) {
        const int d = find_domain_alias(str(r.name));
        const size_t at = info.find("{\"id\":" + std::to_string(d) + ",");
        ASSERT_NE(at, std::string::npos) << info;
        const std::string entry = info.substr(at, info.find('}', at) - at);
        EXPECT_NE(entry.find("\"extensions\":" + std::to_string(r.extensions) + ","), std::string::npos) << entry;
        EXPECT_NE(entry.find("\"registrations\":" + std::to_string(r.share) + ","), std::string::npos) << entry;
        EXPECT_NE(entry.find("\"regs\":" + std::to_string(r.regs)), std::string::npos) << entry;
    }
}

TEST_F(domain_endpoints_test, the_configuration_shows_and_takes_names_settings_and_administrators)
{
    EXPECT_EQ(body_of(ask("POST", "/rest/domain/example.com/config",
                          "{\"alias\":[\"Main.Test\",\"example.com\"],\"max_extensions\":\"5\","
                          "\"primary\":\"ignored.test\",\"admins\":[{\"name\":\"bob\",\"password\":\"Bob-pw-12345\","
                          "\"email\":\"b@x\"},{\"name\":\"weak\",\"password\":\"1\"}]}",
                          main_admin)),
              "\"administrator \\\"weak\\\" not created: the password does not meet the password policy "
              "\\\"medium\\\"\"");
    const std::string config = body_of(ask("GET", "/rest/domain/main.test/config", "", main_admin));
    EXPECT_EQ(config.rfind("{\"primary\":\"main.test\",\"alias\":[\"main.test\",\"example.com\"],\"admins\":[{\"name\":"
                           "\"bob\",\"email\":\"b@x\",\"phone\":\"\",\"adr\":\"\"}],\"country_code\":",
                           0),
              0u)
        << config;
    EXPECT_NE(config.find("\"max_extensions\":\"5\""), std::string::npos);
    EXPECT_NE(config.find("\"voice2text\":\"false\""), std::string::npos);
    EXPECT_EQ(config.find("Bob-pw"), std::string::npos) << "a password left the system";
    EXPECT_TRUE(tbl_domains.get(domain, col::domains::credit).is_empty());
    // alice was not in the list: gone; the weak password created nothing.
    EXPECT_EQ(tbl_admins.find_first_2col(col::admins::name, str("alice"), col::admins::domain, str(domain, 0)), 0);
    EXPECT_EQ(tbl_admins.find_first(col::admins::name, str("weak")), 0);

    struct row {
        const char* body;
        const char* answer;
    } refused[] = {
        {"{\"alias\":[1,2]}", "\"empty\""},
        {"{\"alias\":[\"bad name!\"],\"display\":\"D\"}", "\"invalid\""},
        // Keys this endpoint does not take are refused whole, not dropped
        // while the rest is carried out: a domain setting goes to
        // rest/domain/<d>/settings.
        {"{\"name\":\"x\",\"display\":\"D\"}", "\"invalid\""},
        {"{\"credit\":\"99\",\"display\":\"D\"}", "\"invalid\""},
        {"{\"mb_timeout\":\"20\",\"display\":\"D\"}", "\"invalid\""},
        {"{\"no_such_key\":\"1\",\"display\":\"D\"}", "\"invalid\""},
    };
    for (const row& r : refused)
        EXPECT_EQ(body_of(ask("PUT", "/rest/domain/main.test/config", r.body, main_admin)), r.answer) << r.body;
    EXPECT_FALSE(tbl_domains.get(domain, col::domains::display).equals("D"));
    EXPECT_FALSE(tbl_domains.get(domain, col::domains::name).equals("x"));
    EXPECT_TRUE(tbl_domains.get(domain, col::domains::credit).is_empty());
    EXPECT_FALSE(tbl_domains.get(domain, col::domains::mb_timeout).equals("20"));
}

TEST_F(domain_endpoints_test, domain_administrators_reach_only_their_own_entries)
{
    create_domain({str("other.test")});
    const int other = find_domain_alias(str("other.test"));
    add_admin("olga", std::to_string(other), "Olga-pw-1234");
    const char* refused[] = {"/rest/domain/other.test/config", "/rest/domain/other.test/admin",
                             "/rest/domain/other.test/did",    "/rest/domain/other.test/credit",
                             "/rest/domain/other.test/actionurl_settings",
                             "/rest/domain/example.com/config", "/rest/domain/example.com/credit",
                             "/rest/system/domains",
                             "/rest/system/domaininfo",        "/rest/system/did",
                             "/rest/system/users",             "/rest/system/administrators"};
    for (const char* path : refused) {
        const std::string answer = ask("GET", path, "", domain_admin);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 403 Permission Denied") << path;
    }
    // Of the settings a domain administrator sees what anybody sees, and
    // changes nothing.
    EXPECT_EQ(body_of(ask("GET", "/rest/system/config", "", domain_admin)).find("\"pw_user\""), std::string::npos);
    EXPECT_EQ(status_of(ask("POST", "/rest/system/config", "{\"app_doc\":\"x\"}", domain_admin)),
              "HTTP/1.1 403 Permission Denied");

    // The own entry; posting changes contact data, never creates.
    EXPECT_EQ(body_of(ask("POST", "/rest/domain/example.com/admin",
                          "{\"admin\":{\"name\":\"alice\",\"email\":\"a@x\",\"phone\":\"7\"}}", domain_admin)),
              "\"ok\"");
    EXPECT_EQ(body_of(ask("POST", "/rest/domain/example.com/admin", "{\"admin\":{\"name\":\"olga\"}}", domain_admin)),
              "\"\"");
    const int alice = tbl_admins.find_first(col::admins::name, str("alice"));
    EXPECT_TRUE(tbl_admins.get(alice, col::admins::email).equals("a@x"));
    EXPECT_TRUE(tbl_admins.get(alice, col::admins::password).equals("Alice-pw-1234"));
}

TEST_F(domain_endpoints_test, the_provisioning_dial_plans_are_listed_by_name_with_their_translation)
{
    clear_dialplans();
    EXPECT_EQ(body_of(ask("GET", "/rest/domain/example.com/pnp_dialplans/en", "", domain_admin)), "[]");
    load_dialplans(str("<dialplans default=\"basic\"><plan name=\"Office\"><vendor pattern=\"x\">9xxx</vendor>"
                       "</plan><plan name=\"Basic\"><vendor pattern=\"x\">xx</vendor></plan></dialplans>"));
    EXPECT_EQ(body_of(ask("GET", "/rest/domain/example.com/pnp_dialplans/en", "", domain_admin)),
              "[{\"id\":\"basic\",\"name\":\"basic\"},{\"id\":\"office\",\"name\":\"office\"}]");
    EXPECT_EQ(status_of(ask("GET", "/rest/domain/example.com/pnp_dialplans/en", "", "")),
              "HTTP/1.1 403 Permission Denied");
    clear_dialplans();
}

TEST_F(domain_endpoints_test, the_areas_of_the_area_code_file_are_listed_with_their_descriptions)
{
    parse_area_codes(str("<codes><area name=\"Testarea\" description=\"Test &amp; area\">\n 201 202\n</area></codes>"));
    const std::string list = body_of(ask("GET", "/rest/domain/example.com/dialplans?area=true", "", domain_admin));
    EXPECT_NE(list.find("{\"name\":\"testarea\",\"description\":\"Test & area\"}"), std::string::npos) << list;
}

} // namespace

// The system settings, the system administrators, DIDs, credits, action
// URLs and room parameters through the HTTP request handler.
#include <map>

#include "admin_stand.h"
#include "core/json.h"
#include "crypto/hash.h"
#include "db/resultset.h"
#include "pbx/account/account_create.h"
#include "system/resource_usage.h"
#include "system/settings_file.h"
#include "web/rest/admin/room_parameters.h"

namespace {

class settings_endpoints_test : public admin_stand {};

// The members of the object as written on the wire (three setting slots
// carry no name, so a parser that merges equal names sees fewer).
int members_of(const std::string& object)
{
    const json_value v(str(object.c_str()));
    if (v.kind != json_object || object.size() < 2)
        return -1;
    int members = object == "{}" ? 0 : 1, depth = 0;
    bool in_string = false;
    for (size_t i = 1; i + 1 < object.size(); i++) {
        const char ch = object[i];
        if (in_string) {
            if (ch == '\\')
                i++;
            else if (ch == '"')
                in_string = false;
        } else if (ch == '"') {
            in_string = true;
        } else if (ch == '{' || ch == '[') {
            depth++;
        } else if (ch == '}' || ch == ']') {
            depth--;
        } else if (ch == ',' && depth == 0) {
            members++;
        }
    }
    return members;
}

TEST_F(settings_endpoints_test, anybody_sees_the_branding_and_administrators_every_setting_but_secrets)
{
    ctrl_write_registry(setting::email_pass, str("mail-secret"), false);
    const std::string open = body_of(ask("GET", "/rest/system/config", "", ""));
    EXPECT_EQ(open.rfind("{\"app_link\":", 0), 0u) << open;
    const size_t a = open.find("\"app_login_text\":"), b = open.find("\"app_copyright\":"),
                 d = open.find("\"app_doc\":"), p = open.find("\"app_product\":");
    EXPECT_TRUE(a < b && b < d && d < p && p != std::string::npos) << open;
    EXPECT_EQ(members_of(open), 5);

    const std::string all = body_of(ask("GET", "/rest/system/config", "", main_admin));
    EXPECT_EQ(members_of(all), 424);
    for (int index = 0; index < registry_setting_count; index++) {
        if (index != setting::pw_pass && !registry_is_sensitive(index))
            continue;
        const std::string name = text(registry_name_of(index));
        EXPECT_NE(all.find("\"" + name + "\":false"), std::string::npos) << name;
    }
    EXPECT_EQ(all.find("mail-secret"), std::string::npos);

    // Posting the answer back changes no secret.
    EXPECT_EQ(body_of(ask("POST", "/rest/system/config", all, main_admin)), "{}");
    EXPECT_TRUE(ctrl_read_registry(setting::email_pass).equals("mail-secret"));
    EXPECT_TRUE(ctrl_read_registry(setting::pw_pass).is_empty());
}

TEST_F(settings_endpoints_test, the_main_password_is_stored_as_its_digest_and_logged_without_it)
{
    EXPECT_EQ(body_of(ask("POST", "/rest/system/config",
                          "{\"pw_pass\":\"New-root-1\",\"app_doc\":\"doc\",\"time_threshold\":\"500\"}", main_admin)),
              "{}");
    EXPECT_TRUE(ctrl_read_registry(setting::pw_pass).equals(md5_hex(str("New-root-1"))));
    EXPECT_TRUE(ctrl_read_registry(setting::app_doc).equals("doc"));
    EXPECT_EQ(usage_time_threshold, 500);
    usage_time_threshold = 0;
    const auto lines = logged("Admininistrator password changed from ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "Admininistrator password changed from 127.0.0.1");
    // The empty password no longer opens; the new one does.
    EXPECT_EQ(status_of(ask("GET", "/rest/system/administrators", "", main_admin)), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(ask("GET", "/rest/system/administrators", "", basic("admin:New-root-1"))), "HTTP/1.1 200 Ok");
}

TEST_F(settings_endpoints_test, a_system_administrator_row_changes_its_own_login_not_the_main_one)
{
    EXPECT_EQ(body_of(ask("POST", "/rest/system/config", "{\"pw_pass\":\"Other-pw-99\"}", system_admin)), "{}");
    EXPECT_TRUE(ctrl_read_registry(setting::pw_pass).is_empty());
    const int row = tbl_admins.find_first(col::admins::name, str("sysadm"));
    EXPECT_TRUE(tbl_admins.get(row, col::admins::password).equals("Other-pw-99"));
    const std::string all = body_of(ask("GET", "/rest/system/config", "", basic("sysadm:Other-pw-99")));
    EXPECT_NE(all.find("\"pw_user\":\"sysadm\""), std::string::npos);
}

TEST_F(settings_endpoints_test, a_session_of_an_administrator_row_never_reaches_the_main_login)
{
    const int sysadm = tbl_admins.find_first(col::admins::name, str("sysadm"));
    struct row {
        const char* key;    // what the session holds of its administrator
        std::string value;
        bool row_kept;      // the row is still there
        const char* stored; // the row's password afterwards
        const char* answer;
    } rows[] = {
        {"admin_row", std::to_string(sysadm), true, "Via-row-1", "{}"},
        {"login_name", "sysadm", true, "Via-name-1", "{}"},
        // Nothing changed, and the answer says so.
        {"admin_row", std::to_string(sysadm), false, "",
         "{\"refused\":{\"pw_pass\":\"no administrator row for the login\"}}"},
    };
    for (const row& r : rows) {
        web_session& s = make_session("s1", web_level_admin, 0, 0);
        s.values.clear();
        s.value(str(r.key)) = str(r.value.c_str());
        if (!r.row_kept)
            tbl_admins.delete_row(sysadm);
        const std::string password = r.row_kept ? r.stored : "Gone-1";
        EXPECT_EQ(body_of(ask("POST", "/rest/system/config", "{\"pw_pass\":\"" + password + "\"}",
                              "Cookie: session=s1\r\n")),
                  r.answer);
        EXPECT_TRUE(ctrl_read_registry(setting::pw_pass).is_empty()) << r.key;
        EXPECT_EQ(text(tbl_admins.get(sysadm, col::admins::password)), r.stored) << r.key;
        EXPECT_EQ(tbl_admins.row_exists(sysadm), r.row_kept) << "a deleted row came back";
    }
    EXPECT_EQ(logged("Admininistrator password changed").size(), 0u);
}

TEST_F(settings_endpoints_test, the_administrator_list_is_replaced_as_posted)
{
    struct row {
        const char* body;
        const char* names;  // the system administrators afterwards
    } rows[] = {
        {"[{\"name\":\"sysadm\",\"email\":\"s@x\"},{\"name\":\"new\",\"password\":\"pw\"}]", "sysadm,new"},
        {"[{\"name\":\"a@b\",\"password\":\"pw\"},{\"name\":\"@lead\",\"password\":\"pw\"},{\"name\":\"new\"}]",
         "new,@lead"},
        {"{\"name\":\"x\"}", "new,@lead"},
        {"[]", ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(body_of(ask("POST", "/rest/system/administrators", r.body, main_admin)), "{}") << r.body;
        std::string names;
        for (int admin : tbl_admins.find_all(col::admins::domain, str())) {
            if (!names.empty())
                names += ",";
            names += text(tbl_admins.get(admin, col::admins::name));
        }
        EXPECT_EQ(names, r.names) << r.body;
    }
    // The domain's administrator stays.
    EXPECT_NE(tbl_admins.find_first(col::admins::name, str("alice")), 0);
    EXPECT_EQ(body_of(ask("GET", "/rest/system/administrators", "", main_admin)), "[]");
}

TEST_F(settings_endpoints_test, dids_are_normalised_unique_across_domains_and_move_between_accounts)
{
    tbl_domains.set(domain, col::domains::country_code, str("49"), save::later);
    create_domain({str("other.test")});
    const int other = find_domain_alias(str("other.test"));
    const std::string dom = std::to_string(domain);
    struct row {
        const std::string body;
        const char* answer;
    } rows[] = {
        {"{\"cmd\":\"add\",\"did\":\"+49 (30) 555-01\",\"dom\":\"" + dom + "\",\"user\":\"" +
             std::to_string(extension) + "\",\"outbound\":\"true\"}",
         "true"},
        {"{\"cmd\":\"add\",\"did\":\"+4930-55501\",\"dom\":\"" + std::to_string(other) + "\"}", "false"},
        {"{\"cmd\":\"add\",\"did\":\"+4930 555 02\",\"dom\":\"999\"}", "false"},
    };
    for (const row& r : rows)
        EXPECT_EQ(body_of(ask("POST", "/rest/system/did", r.body, main_admin)), r.answer) << r.body;
    const int did = tbl_user_alias.find_first(col::user_alias::name, str("+493055501"));
    ASSERT_NE(did, 0);
    EXPECT_TRUE(tbl_user_alias.get(did, col::user_alias::display).equals("+49 (30) 555-01"));
    EXPECT_TRUE(tbl_users.get(extension, col::users::ani).equals("+493055501"));
    EXPECT_FALSE(tbl_users.is_dirty(extension)) << "the caller ID waits unsaved";

    const std::string list = body_of(ask("GET", "/rest/domain/example.com/did", "", domain_admin));
    EXPECT_EQ(list, "[{\"did\":\"+493055501\",\"name\":\"+49 (30) 555-01\",\"user\":\"" + std::to_string(extension) +
                        "\",\"ani\":\"+493055501\",\"trunk\":\"\"}]");
    EXPECT_EQ(body_of(ask("GET", "/rest/domain/other.test/did", "", main_admin)), "[]");

    // A DID that is the last alias of an account: assigning it elsewhere
    // takes that account away.
    const int lonely = create_user(domain, 0, {str("+493055577")}, str("extensions"), true, false).to_int();
    const int alias = tbl_user_alias.find_first(col::user_alias::name, str("+493055577"));
    tbl_user_alias.set(alias, col::user_alias::type, str("did"), save::later);
    EXPECT_EQ(body_of(ask("POST", "/rest/domain/example.com/did",
                          "{\"cmd\":\"assign\",\"did\":\"+493055577\",\"assign\":\"41\",\"outbound\":\"true\"}",
                          domain_admin)),
              "true");
    EXPECT_FALSE(tbl_users.row_exists(lonely));
    EXPECT_TRUE(tbl_user_alias.get(alias, col::user_alias::user).equals(str(other_extension, 0)));
    EXPECT_TRUE(tbl_users.get(other_extension, col::users::ani).is_empty()) << "the text \"true\" is no boolean";

    // Deleting needs the stored form.
    EXPECT_EQ(status_of(ask("POST", "/rest/system/did", "{\"cmd\":\"delete\",\"did\":\"+49 (30) 555-01\"}",
                            main_admin)),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(body_of(ask("POST", "/rest/system/did", "{\"cmd\":\"delete\",\"did\":\"+493055501\"}", main_admin)),
              "true");
    EXPECT_TRUE(tbl_users.get(extension, col::users::ani).is_empty());

    // Without the setting a domain administrator may not add.
    ctrl_write_registry(setting::ani_dom_admin, str("false"), false);
    EXPECT_EQ(status_of(ask("POST", "/rest/domain/example.com/did", "{\"cmd\":\"add\",\"did\":\"555\"}", domain_admin)),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(body_of(ask("POST", "/rest/domain/example.com/did",
                          "{\"cmd\":\"add\",\"did\":\"+4930555\",\"user\":\"40\"}", main_admin)),
              "true");
}

TEST_F(settings_endpoints_test, credits_are_set_or_added_as_amounts)
{
    struct row {
        const char* stored;
        const char* body;
        const char* status;
        const char* after;
    } rows[] = {
        {"10.50", "{\"value\":\"2.5\",\"add\":\"true\"}", "HTTP/1.1 200 Ok", "13"},
        {"10.50", "{\"value\":\"7\"}", "HTTP/1.1 200 Ok", "7"},
        {"", "{\"value\":\"0.25\",\"add\":\"true\"}", "HTTP/1.1 200 Ok", "0.25"},
        {"10.50", "{\"value\":\"ten\",\"add\":\"true\"}", "HTTP/1.1 404 Not Found", "10.50"},
        {"10.50", "{\"value\":\"ten\"}", "HTTP/1.1 404 Not Found", "10.50"},
        {"10.50", "not json", "HTTP/1.1 404 Not Found", "10.50"},
    };
    for (const row& r : rows) {
        tbl_domains.set(domain, col::domains::credit, str(r.stored), save::later);
        const std::string answer = ask("POST", "/rest/domain/example.com/credit", r.body, main_admin);
        EXPECT_EQ(status_of(answer), r.status) << r.body;
        EXPECT_EQ(text(tbl_domains.get(domain, col::domains::credit)), r.after) << r.body;
        EXPECT_EQ(body_of(ask("GET", "/rest/domain/example.com/credit", "", main_admin)),
                  std::string("\"") + r.after + "\"");
    }
    EXPECT_EQ(body_of(ask("POST", "/rest/domain/example.com/credit?account=41", "{\"value\":\"3\"}", main_admin)),
              "true");
    EXPECT_TRUE(tbl_users.get(other_extension, col::users::credit).equals("3"));
    EXPECT_EQ(status_of(ask("GET", "/rest/domain/example.com/credit?account=nobody", "", main_admin)),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(body_of(ask("GET", "/rest/domain/example.com/credit?month=3&year=2026", "", main_admin)), "false");
    // A month with readouts answers its usage summary.
    const int month = tbl_billdata.new_row(false);
    ASSERT_NE(month, 0);
    const std::map<str, str> cells = {{col::billdata::domain, str(int64_t(domain), 0)},
                                      {col::billdata::year, str("2026")},
                                      {col::billdata::month, str("4")},
                                      {col::billdata::read, str("2")},
                                      {col::billdata::ext, str("5")},
                                      {col::billdata::extm, str("1")}};
    for (const auto& [column, value] : cells)
        tbl_billdata.set(month, column, value, save::later);
    EXPECT_EQ(body_of(ask("GET", "/rest/domain/example.com/credit?month=4&year=2026", "", main_admin)),
              "{\"readouts\":2,\"prorate\":false,\"days\":{\"total\":30,\"count\":30},\"sum\":{\"extf\":4,"
              "\"extm\":1,\"extt\":0,\"exth\":0,\"extr\":0,\"exta\":0,\"extc\":0,\"extl\":0,\"acd\":0,"
              "\"conf\":0}}");
    EXPECT_EQ(body_of(ask("GET", "/rest/domain/example.com/credit?month=3", "", main_admin)), "\"10.50\"");
    EXPECT_EQ(status_of(ask("GET", "/rest/domain/example.com/credit", "", domain_admin)),
              "HTTP/1.1 403 Permission Denied");
}

TEST_F(settings_endpoints_test, a_domain_administrator_writes_only_the_action_urls)
{
    const std::string body =
        "{\"table\":\"domains\",\"settings\":[{\"name\":\"acturl_call\",\"value\":\"http://127.0.0.1/c\"},"
        "{\"name\":\"notification_url\",\"value\":\"http://127.0.0.1/n\"},{\"name\":\"credit\",\"value\":\"1000\"},"
        "{\"name\":\"max_extensions\",\"value\":\"999\"},{\"name\":\"nosuch\",\"value\":\"1\"}]}";
    EXPECT_EQ(body_of(ask("POST", "/rest/domain/example.com/actionurl_settings", body, domain_admin)), "{}");
    EXPECT_TRUE(tbl_domains.get(domain, col::domains::credit).is_empty());
    EXPECT_TRUE(tbl_domains.get(domain, col::domains::max_extensions).is_empty());
    EXPECT_EQ(logged("REST: Domain administrator may not set ").size(), 2u);
    const std::string shown = body_of(ask("GET", "/rest/domain/example.com/actionurl_settings", "", domain_admin));
    EXPECT_EQ(shown.rfind("{\"table\":\"domains\",\"settings\":[{\"name\":\"acturl_call\",\"value\":"
                          "\"http://127.0.0.1/c\"},{\"name\":\"acturl_wakeupcall\",\"value\":\"\"}",
                          0),
              0u)
        << shown;
    EXPECT_NE(shown.find("{\"name\":\"notification_url\",\"value\":\"http://127.0.0.1/n\"}]}"), std::string::npos);
    // A system administrator may write any column.
    EXPECT_EQ(body_of(ask("PUT", "/rest/domain/example.com/actionurl_settings", body, system_admin)), "{}");
    EXPECT_TRUE(tbl_domains.get(domain, col::domains::max_extensions).equals("999"));
}

TEST_F(settings_endpoints_test, room_parameters_reach_the_extension)
{
    const int plan = tbl_dial_plan.new_row(false);
    tbl_dial_plan.set(plan, col::dial_plan::name, str("Hotel"), save::later);
    tbl_dial_plan.set(plan, col::dial_plan::domain, str(domain, 0), save::later);
    tbl_users.set(extension, col::users::credit, str("10.25"), save::later);
    struct row {
        const char* parameters;
        const char* display;
        const char* first;
        const char* credit;
        const char* reasons;
    } rows[] = {
        {"[{\"name\":\"name\",\"value\":\"Smith,John\"},{\"name\":\"credit\",\"value\":\"2.5\"},"
         "{\"name\":\"dialplan\",\"value\":\"Hotel\"}]",
         "Smith", "John", "12.75", ""},
        {"[{\"name\":\"name\",\"value\":\"Berg\"},{\"name\":\"credit\",\"value\":\"lots\"},"
         "{\"name\":\"dialplan\",\"value\":\"A\"},{\"name\":\"dialplan\",\"value\":\"B\"}]",
         "Berg", "", "12.75",
         "{\"reason\":\"Requested credit is no amount.\"},{\"reason\":\"Requested dial plan not found.\"},"
         "{\"reason\":\"Requested dial plan not found.\"}"},
        {"[{\"name\":\"name\",\"value\":\"\"},{\"name\":\"email\",\"value\":\"g@x\"}]", "Berg", "", "12.75", ""},
    };
    for (const row& r : rows) {
        const json_value request(str((std::string("{\"parameters\":") + r.parameters + "}").c_str()));
        str reasons;
        apply_room_parameters(extension, {}, request, reasons);
        EXPECT_EQ(text(get_account_setting(extension, str("display_name"))), r.display) << r.parameters;
        EXPECT_EQ(text(get_account_setting(extension, str("first_name"))), r.first) << r.parameters;
        EXPECT_EQ(text(tbl_users.get(extension, col::users::credit)), r.credit) << r.parameters;
        EXPECT_EQ(text(reasons), r.reasons) << r.parameters;
    }
    EXPECT_TRUE(tbl_users.get(extension, col::users::dial_plan).equals(str(plan, 0)));
    EXPECT_TRUE(get_account_setting(extension, str("email_address")).equals("g@x"));

    // A stored credit that is no amount is left as it is, and said so.
    tbl_users.set(extension, col::users::credit, str("n/a"), save::later);
    str reasons;
    apply_room_parameters(extension, {}, json_value(str("{\"parameters\":[{\"name\":\"credit\",\"value\":\"1\"}]}")),
                          reasons);
    EXPECT_EQ(text(tbl_users.get(extension, col::users::credit)), "n/a");
    EXPECT_EQ(text(reasons), "{\"reason\":\"Stored credit is no amount.\"}");
}

} // namespace

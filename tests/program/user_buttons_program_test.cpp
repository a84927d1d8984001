// A user's desk phones and their buttons through the started program
// (curl): the list, a new button list and template for one phone, a
// template applied to every phone it fits, and the changes refused (another
// user's phone, another tenant's template, a list that is no JSON).
#include <memory>
#include <string>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class user_buttons_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body = "")
    {
        return rest_curl(http_port, {.credentials = credentials, .method = method, .path = path, .body = body});
    }
    static std::string body() { return rest_answer(); }

    static int phone(const char* mac, int user, const char* vendor, const char* model, const char* buttons)
    {
        const int row = tbl_macs.new_row(true);
        tbl_macs.set(row, col::macs::adr, str(mac), save::later);
        tbl_macs.set(row, col::macs::user, str(user, 0), save::later);
        tbl_macs.set(row, col::macs::vendor, str(vendor), save::later);
        tbl_macs.set(row, col::macs::model, str(model), save::later);
        tbl_macs.set(row, col::macs::buttons, str(buttons), save::now);
        return row;
    }
    static int templ(int domain)
    {
        const int row = tbl_btmpl.new_row(true);
        tbl_btmpl.set(row, col::btmpl::domain, str(domain, 0), save::later);
        tbl_btmpl.set(row, col::btmpl::buttons, str("{\"buttons\":[{\"number\":\"3\",\"type\":\"hold\"}]}"),
                      save::later);
        tbl_btmpl.set(row, col::btmpl::models, str("[{\"vendor\":\"yealink\",\"model\":\"T46S\"}]"), save::now);
        return row;
    }

    std::unique_ptr<served_pbx> server;
    int http_port = 0;
};

TEST_F(user_buttons_program, a_user_changes_only_its_own_phones_with_its_domains_templates)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    server = std::make_unique<served_pbx>([] {});
    const int domain = prepare_call_tables("example.com", {{"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    const int other = prepare_call_tables("other.org", {{"51", "secret-51", ""}}, {}, {});
    ASSERT_GT(other, 0);
    ctrl_run_mutex.lock("user_buttons_program", 1);
    const int a41 = find_account(domain, str("41")), a42 = find_account(domain, str("42"));
    set_account_setting(a41, str("web_pass"), str("wp41"));
    const int mine = templ(domain), theirs = templ(other);
    const std::string keys = "{\"buttons\":[{\"number\":\"1\",\"type\":\"private\"}]}";
    phone("001122334455", a41, "yealink", "T46S", "");
    phone("0011223344bb", a41, "fenk", "F1", keys.c_str());
    phone("0011223344cc", a42, "yealink", "T46S", keys.c_str());
    ctrl_run_mutex.unlock("user_buttons_program", 2);

    int sip_port = 0;
    std::string why;
    ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why)) << why;

    const std::string u41 = "41:wp41", path = "rest/user/41@example.com/buttons";
    const std::string m = std::to_string(mine), t = std::to_string(theirs);
    const std::string first = "{\"mac\":\"001122334455\",\"buttons\":\"\",\"template\":\"\",\"vendor\":\"yealink\","
                              "\"model\":\"T46S\",\"version\":\"\"}";
    const std::string second_before = "{\"mac\":\"0011223344bb\",\"buttons\":" + std::string("\"{\\\"buttons\\\":[{\\\"number\\\":\\\"1\\\",\\\"type\\\":\\\"private\\\"}]}\"") +
                                      ",\"template\":\"\",\"vendor\":\"fenk\",\"model\":\"F1\",\"version\":\"\"}";
    const std::string new_keys = "{\\\"buttons\\\":[{\\\"number\\\":\\\"1\\\",\\\"type\\\":\\\"dnd\\\"}]}";
    struct step {
        const char* what;
        std::string method, request, status, answer;
        std::string list;   // the whole list afterwards, when given
    };
    const step steps[] = {
        {"the list", "GET", "", "200", "[" + first + "," + second_before + "]", ""},
        {"another tenant's template", "POST",
         "{\"mac\":\"0011223344bb\",\"buttons\":\"" + new_keys + "\",\"template\":\"" + t + "\"}", "200", "true",
         "[" + first + "," + second_before + "]"},
        {"a list that is no JSON", "POST", "{\"mac\":\"0011223344bb\",\"buttons\":\"[oops\",\"template\":\"0\"}",
         "200", "true", "[" + first + "," + second_before + "]"},
        {"another user's phone", "POST",
         "{\"mac\":\"0011223344cc\",\"buttons\":\"" + new_keys + "\",\"template\":\"" + m + "\"}", "200", "true",
         "[" + first + "," + second_before + "]"},
        {"another tenant's template by model", "POST", "{\"template\":\"" + t + "\"}", "200", "false",
         "[" + first + "," + second_before + "]"},
        {"its own phone", "POST",
         "{\"mac\":\"0011223344bb\",\"buttons\":\"" + new_keys + "\",\"template\":\"" + m + "\"}", "200", "true",
         "[" + first + ",{\"mac\":\"0011223344bb\",\"buttons\":\"" + new_keys + "\",\"template\":\"" + m +
             "\",\"vendor\":\"fenk\",\"model\":\"F1\",\"version\":\"\"}]"},
        {"the template where it fits", "POST", "{\"template\":\"" + m + "\"}", "200", "false", ""},
        {"no other method", "DELETE", "", "404", "", ""},
    };
    for (const step& s : steps) {
        EXPECT_EQ(curl(u41, s.method, path, s.request), s.status) << s.what << ": " << body();
        EXPECT_EQ(body(), s.answer) << s.what;
        if (!s.list.empty()) {
            EXPECT_EQ(curl(u41, "GET", path), "200");
            EXPECT_EQ(body(), s.list) << s.what;
        }
    }
    EXPECT_EQ(curl(u41, "GET", path), "200");
    EXPECT_NE(body().find("{\"mac\":\"001122334455\",\"buttons\":\"\",\"template\":\"" + m + "\""), std::string::npos)
        << body();
    // The other user's phone kept its list and got no template.
    EXPECT_EQ(curl("admin:", "GET", "rest/user/42@example.com/buttons"), "200");
    EXPECT_NE(body().find("\"template\":\"\",\"vendor\":\"yealink\""), std::string::npos) << body();
    EXPECT_EQ(server->phone_keys(a41, "0011223344bb").find("dnd") != std::string::npos, true)
        << server->phone_keys(a41, "0011223344bb");
}

} // namespace

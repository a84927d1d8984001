// A domain's groups over REST against the started program (curl): who sees,
// changes and deletes which group, the members and permissions a request
// writes, and the address-book views the "adrbook" permission reshapes.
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

class groups_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    // The answer's status code; body.txt holds the body.
    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body = "")
    {
        return rest_curl(http_port, {.credentials = credentials, .method = method, .path = path, .body = body});
    }
    static std::string body() { return rest_answer(); }

    std::unique_ptr<served_pbx> server;
    int http_port = 0;
};

TEST_F(groups_program, groups_reach_only_their_domain_and_their_holders)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    server = std::make_unique<served_pbx>([] {});
    const int domain = prepare_call_tables(
        "example.com", {{"41", "secret-41", ""}, {"42", "secret-42", ""}, {"43", "secret-43", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    const int other = prepare_call_tables("other.org", {{"51", "secret-51", ""}}, {}, {});
    ASSERT_GT(other, 0);
    ctrl_run_mutex.lock("groups_program", 1);
    for (const char* name : {"41", "42", "43"})
        set_account_setting(find_account(domain, str(name)), str("web_pass"), str("wp") + str(name));
    const int entry = tbl_adrbook.new_row(true);
    tbl_adrbook.set(entry, col::adrbook::domain, str(domain, 0), save::later);
    tbl_adrbook.set(entry, col::adrbook::name, str("Plumber"), save::later);
    tbl_adrbook.set(entry, col::adrbook::number, str("0301234"), save::now);
    const int foreign = tbl_groups.new_row(true);
    tbl_groups.set(foreign, str("domain"), str(other, 0), save::later);
    tbl_groups.set(foreign, str("name"), str("Theirs"), save::now);
    ctrl_run_mutex.unlock("groups_program", 2);

    int sip_port = 0;
    std::string why;
    ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why)) << why;

    const std::string admin = "admin:", u41 = "41:wp41", u42 = "42:wp42", u43 = "43:wp43";
    const std::string domain_path = "rest/domain/example.com/groups";
    auto user_path = [](const std::string& name) { return "rest/user/" + name + "@example.com/groups"; };

    // 41's view of the domain entry before and after it joins an "adrbook"
    // group: the cached list is dropped and rebuilt writable.
    ASSERT_EQ(curl(u41, "GET", "rest/user/41@example.com/adrbook"), "200");
    EXPECT_NE(body().find("\"write\":false"), std::string::npos) << body();
    ASSERT_EQ(curl(admin, "POST", domain_path,
                   "{\"name\":\"Book\",\"scope\":\"public\",\"members\":[\"41\",\"42\",\"41\",\"nobody\"],"
                   "\"permissions\":[\"adrbook\"]}"),
              "200");
    const std::string book = body();
    ASSERT_EQ(curl(u41, "GET", "rest/user/41@example.com/adrbook"), "200");
    EXPECT_NE(body().find("\"write\":true"), std::string::npos) << body();
    ASSERT_EQ(curl(admin, "GET", domain_path + "?group=" + book), "200");
    EXPECT_EQ(body(), "{\"name\":\"Book\",\"scope\":\"public\",\"data\":\"\",\"members\":[\"41\",\"42\"],"
                      "\"permissions\":[\"adrbook\"]}");

    ASSERT_EQ(curl(admin, "POST", domain_path, "{\"name\":\"Managers\",\"members\":[\"42\"],\"permissions\":[\"group\"]}"),
              "200");
    const std::string managers = body();
    ASSERT_EQ(curl(u41, "POST", user_path("41"), "{\"name\":\"Mine\",\"members\":[\"42\",\"41\"],\"shared\":true}"),
              "200");
    const std::string mine = body();

    const std::string theirs = std::to_string(foreign);
    struct step {
        const char* what;
        std::string credentials, method, path, request, status, expect, refuse;
    };
    const step steps[] = {
        {"permission held", u41, "GET", user_path("41") + "?permission=adrbook", "", "200", "true", ""},
        {"permission not held", u43, "GET", user_path("43") + "?permission=adrbook", "", "200", "false", ""},
        {"another's password", u43, "GET", user_path("41"), "", "403", "", ""},
        {"the holder's list hides a group carrying group", u42, "GET", user_path("42"), "", "200",
         "\"name\":\"Book\"", "\"name\":\"Managers\""},
        {"the holder may not change it", u42, "POST", user_path("42"), "{\"id\":" + managers + ",\"name\":\"X\"}",
         "404", "", ""},
        {"the holder sets no permissions", u42, "POST", user_path("42"),
         "{\"id\":" + book + ",\"permissions\":[\"barge\"]}", "200", book, ""},
        {"permissions unchanged", admin, "GET", domain_path + "?group=" + book, "", "200", "[\"adrbook\"]", ""},
        {"a personal group though shared asked", admin, "GET", domain_path, "", "200", "\"name\":\"Book\"",
         "\"name\":\"Mine\""},
        {"43 does not see 41's personal group", u43, "GET", user_path("43") + "?member=41", "", "200",
         "\"name\":\"Book\"", "\"name\":\"Mine\""},
        {"42, a member, does", u42, "GET", user_path("42") + "?member=41", "", "200", "\"name\":\"Mine\"", ""},
        {"the owner's list", u41, "GET", user_path("41"), "", "200", "\"owner\":true", ""},
        {"another domain's group", admin, "GET", domain_path + "?group=" + theirs, "", "404", "", ""},
        {"another domain's group changed", admin, "POST", domain_path, "{\"id\":" + theirs + ",\"name\":\"Mine now\"}", "404", "",
         ""},
        {"another domain's group deleted", admin, "DELETE", domain_path + "?group=" + theirs, "", "404", "", ""},
        {"a group of none", admin, "GET", domain_path + "?group=999", "", "404", "", ""},
        {"no operation", admin, "POST", domain_path, "{\"data\":\"x\"}", "404", "", ""},
        {"43 may not delete 41's group", u43, "DELETE", user_path("43") + "?group=" + mine, "", "404", "", ""},
        {"a member leaves", u41, "DELETE", user_path("41") + "?group=" + mine + "&member=42", "", "200", "true", ""},
        {"one member left", u41, "GET", user_path("41") + "?group=" + mine, "", "200", "\"members\":[\"41\"]", ""},
    };
    for (const step& s : steps) {
        EXPECT_EQ(curl(s.credentials, s.method, s.path, s.request), s.status) << s.what << ": " << body();
        if (!s.expect.empty()) {
            EXPECT_NE(body().find(s.expect), std::string::npos) << s.what << ": " << body();
        }
        if (!s.refuse.empty()) {
            EXPECT_EQ(body().find(s.refuse), std::string::npos) << s.what << ": " << body();
        }
    }
    ASSERT_EQ(curl(admin, "GET", "rest/domain/other.org/groups?group=" + theirs), "200");
    EXPECT_NE(body().find("\"name\":\"Theirs\""), std::string::npos) << body();

    // Every account of the domain joins through "*"; 43's view turns
    // writable, and turns back once the group is gone.
    ASSERT_EQ(curl(u43, "GET", "rest/user/43@example.com/adrbook"), "200");
    EXPECT_NE(body().find("\"write\":false"), std::string::npos) << body();
    ASSERT_EQ(curl(admin, "POST", domain_path, "{\"id\":" + book + ",\"members\":\"*\"}"), "200");
    ASSERT_EQ(curl(u43, "GET", "rest/user/43@example.com/adrbook"), "200");
    EXPECT_NE(body().find("\"write\":true"), std::string::npos) << body();
    ASSERT_EQ(curl(admin, "DELETE", domain_path + "?group=" + book + "&member=43"), "200");
    EXPECT_TRUE(served_pbx::output_has("Cannot remove member 43 from wildcard group Book", 30000));
    ASSERT_EQ(curl(admin, "DELETE", domain_path + "?group=" + book), "200");
    EXPECT_TRUE(served_pbx::output_has("Delete group Book", 30000));
    ASSERT_EQ(curl(u43, "GET", "rest/user/43@example.com/adrbook"), "200");
    EXPECT_NE(body().find("\"write\":false"), std::string::npos) << body();
}

} // namespace

// An ACD's outbound list through the started program (curl): entries added
// in their normalized form once, counted, listed page by page, changed and
// deleted, and another ACD's entries left alone.
#include <memory>
#include <string>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class acd_outbound_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    std::string curl(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return rest_curl(http_port, {.credentials = "admin:", .method = method, .path = path, .body = body});
    }
    static std::string body() { return rest_answer(); }

    std::unique_ptr<served_pbx> server;
    int http_port = 0;
};

TEST_F(acd_outbound_program, entries_are_added_once_listed_changed_and_deleted)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    server = std::make_unique<served_pbx>([] {});
    const int domain = prepare_call_tables("example.com", {{"41", "secret-41", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("acd_outbound_program", 1);
    for (const char* name : {"70", "71"}) {
        const str made = create_user(domain, 0, {str(name)}, str("acds"), true, false);
        tbl_users.set(made.to_int(), col::users::id, str(tbl_acds.new_row(true), 0), save::now);
    }
    ctrl_run_mutex.unlock("acd_outbound_program", 2);

    int sip_port = 0;
    std::string why;
    ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why)) << why;

    const std::string list = "rest/acd/70@example.com/outbound", other = "rest/acd/71@example.com/outbound";
    ASSERT_EQ(curl("POST", other, "[{\"number\":\"+1 212 555 0199\",\"name\":\"Theirs\"}]"), "200");
    ASSERT_EQ(curl("POST", list,
                   "[{\"number\":\"+1 (212) 555-0100\",\"name\":\"Ann\",\"status\":\"new\",\"attempts\":\"0\"},"
                   "{\"number\":\"+1-212-555-0100\"},{\"number\":\"+12125550101\",\"name\":\"Bob\"},"
                   "{\"number\":\"+12125550102\",\"attempts\":3},{\"id\":12,\"status\":\"done\"},{\"name\":\"none\"}]"),
              "200");
    EXPECT_EQ(body(), "true");
    EXPECT_EQ(curl("GET", list), "200");
    EXPECT_EQ(body(), "3");
    EXPECT_EQ(curl("GET", list + "?page=1"), "200");
    EXPECT_EQ(body(), "[]");
    EXPECT_EQ(curl("GET", list + "?page=0&size=10"), "200");
    EXPECT_EQ(body(), "[]");
    EXPECT_EQ(curl("GET", list + "?page=2&size=1"), "200");
    const std::string second = body();
    EXPECT_NE(second.find("\"name\":\"Bob\",\"number\":\"+12125550101\",\"status\":\"\",\"time\":\"\",\"attempts\":\"\""),
              std::string::npos)
        << second;
    const std::string bob = second.substr(8, second.find('"', 8) - 8);
    EXPECT_EQ(curl("GET", list + "?page=1&size=10"), "200");
    const std::string all = body();
    EXPECT_NE(all.find("\"name\":\"Ann\",\"number\":\"+12125550100\",\"status\":\"new\",\"time\":\"\",\"attempts\":\"0\""),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("\"number\":\"+12125550102\",\"status\":\"\",\"time\":\"\",\"attempts\":\"\""),
              std::string::npos)
        << all;

    // Another ACD's entry is neither changed nor deleted through this one.
    ASSERT_EQ(curl("GET", other + "?page=1&size=1"), "200");
    const std::string theirs = body().substr(8, body().find('"', 8) - 8);
    EXPECT_EQ(curl("POST", list, "[{\"id\":\"" + theirs + "\"},{\"id\":\"" + bob + "\",\"status\":\"done\"}]"), "200");
    EXPECT_EQ(curl("GET", other), "200");
    EXPECT_EQ(body(), "1");
    EXPECT_EQ(curl("GET", list + "?page=2&size=1"), "200");
    EXPECT_NE(body().find("\"name\":\"Bob\",\"number\":\"+12125550101\",\"status\":\"done\""), std::string::npos)
        << body();
    EXPECT_EQ(curl("POST", list, "[{\"id\":\"" + bob + "\"}]"), "200");
    EXPECT_EQ(curl("GET", list), "200");
    EXPECT_EQ(body(), "2");
    EXPECT_EQ(curl("POST", list, "{\"number\":\"+12125550103\"}"), "200");
    EXPECT_EQ(curl("GET", list), "200");
    EXPECT_EQ(body(), "2");
    EXPECT_EQ(curl("DELETE", list), "404");
}

} // namespace

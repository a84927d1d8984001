// What agents and supervisors ask about ACDs through the started program
// (curl): the ACDs a user may watch, an ACD's agents and managers, the
// waiting figures, the calls it holds and the wallboards; an unknown
// question is answered at once instead of hanging.
#include <memory>
#include <string>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class acd_watch_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    std::string curl(const std::string& credentials, const std::string& path)
    {
        return rest_curl(http_port, {.credentials = credentials, .path = path});
    }
    static std::string body() { return rest_answer(); }

    static int make_acd(int domain, const char* name, const char* display, const char* agents)
    {
        const str made = create_user(domain, 0, {str(name)}, str("acds"), true, false);
        const int row = tbl_acds.new_row(true);
        tbl_acds.set(row, str("all_agents"), str(agents), save::later);
        tbl_acds.set(row, str("display"), str(display), save::now);
        tbl_users.set(made.to_int(), col::users::id, str(row, 0), save::now);
        return made.to_int();
    }

    std::unique_ptr<served_pbx> server;
    int http_port = 0;
};

TEST_F(acd_watch_program, users_see_the_acds_they_may_watch)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    server = std::make_unique<served_pbx>([] {});
    const int domain = prepare_call_tables(
        "example.com", {{"41", "secret-41", ""}, {"42", "secret-42", ""}, {"43", "secret-43", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    const int other = prepare_call_tables("other.org", {{"51", "secret-51", ""}}, {}, {});
    ASSERT_GT(other, 0);
    ctrl_run_mutex.lock("acd_watch_program", 1);
    const int sales = make_acd(domain, "70", "Sales", "41 42");
    const int support = make_acd(domain, "71", "Support", "42");
    const int theirs = make_acd(other, "70", "Theirs", "51");
    for (const char* name : {"41", "42", "43"})
        set_account_setting(find_account(domain, str(name)), str("web_pass"), str("wp") + str(name));
    ctrl_run_mutex.unlock("acd_watch_program", 2);
    ASSERT_TRUE(sales > 0 && support > 0 && theirs > 0);

    int sip_port = 0;
    std::string why;
    ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why)) << why;

    const std::string u41 = "41:wp41", u42 = "42:wp42", u43 = "43:wp43";
    const std::string info41 = "rest/user/41@example.com/acdinfo?info=";
    const std::string board41 = "rest/user/41@example.com/wallboard";
    // Sales alone: the figures of the one ACD the asker may watch.
    const std::string sales_board = "{\"acds\":{\"70\":{\"managers\":[]";
    struct ask {
        const char* what;
        std::string credentials, path, status, expect;
        bool whole = true;
    };
    const ask asks[] = {
        {"the groups 41 watches", u41, info41 + "groups", "200", "[{\"display\":\"Sales\",\"name\":\"70\"}]"},
        {"42 watches both", u42, "rest/user/42@example.com/acdinfo?info=groups", "200",
         "[{\"display\":\"Sales\",\"name\":\"70\"},{\"display\":\"Support\",\"name\":\"71\"}]"},
        {"43 watches none", u43, "rest/user/43@example.com/acdinfo?info=groups", "200", "[]"},
        {"agents, logged in from the start", u41, info41 + "agents&group=71", "200",
         "{\"agents\":[{\"account\":\"42\",\"login\":true,\"name\":\"42\"}],\"managers\":[]}"},
        {"no such ACD", u41, info41 + "agents&group=99", "200", "{\"agents\":[],\"managers\":[]}"},
        {"waiting", u41, info41 + "wait&group=70", "200", "{\"waittime\":0,\"waiting\":0}"},
        {"no script answers", u41, info41 + "queues", "404", ""},
        {"agents without a group", u41, info41 + "agents", "404", ""},
        {"another's account", u43, info41 + "groups", "403", ""},
        {"the calls of its ACD", u41, "rest/user/41@example.com/acdcalls?acd=70", "200",
         "{\"name\":\"70\",\"now\":", false},
        {"not its ACD", u43, "rest/user/43@example.com/acdcalls?acd=70", "403", ""},
        {"no ACD", u41, "rest/user/41@example.com/acdcalls", "403", ""},
        {"the wallboard list", u41, board41, "200", "[{\"display\":\"Sales\",\"name\":\"70\"}]"},
        {"the one it may watch", u41, board41 + "/70,71,,70", "200", sales_board, false},
        {"none it may watch", u41, board41 + "/71", "404", ""},
        {"nothing named", u43, "rest/user/43@example.com/wallboard/70", "404", ""},
        {"the administrator's wallboard", "admin:", "rest/acd/70@example.com/wallboard", "200", sales_board, false},
        {"not for users", u41, "rest/acd/70@example.com/wallboard", "403", ""},
    };
    for (const ask& a : asks) {
        EXPECT_EQ(curl(a.credentials, a.path), a.status) << a.what << ": " << body();
        if (a.whole) {
            EXPECT_EQ(body(), a.expect) << a.what;
        } else {
            EXPECT_NE(body().find(a.expect), std::string::npos) << a.what << ": " << body();
        }
    }
    EXPECT_EQ(curl(u41, board41 + "/70,71,,70"), "200");
    EXPECT_EQ(body().find("\"71\":{"), std::string::npos) << body();
    EXPECT_TRUE(served_pbx::output_has("REST: Unsupported call for ACD info", 30000));
}

} // namespace

// The background XML answers of the web pages: the queue view of an agent
// group lists the group's calls with the page's label for each state.
#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/threads.h"
#include "web/ajax_operations.h"
#include "net/connection/web_sessions.h"

namespace {

std::string text(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

TEST(ajax_operations, the_queue_view_lists_the_calls_of_the_group_by_state)
{
    init_tables();
    ctrl_run_mutex.lock("ajax_operations_test", 1);
    tbl_cobjs.clear();
    constexpr int queue = 9077;
    struct row {
        const char* state;
        const char* label;
    } const rows[] = {{"connected", "talk"}, {"ringing", "ring"}, {"waiting", "wait"}};
    for (const row& r : rows) {
        const int call = tbl_cobjs.new_row(false);
        tbl_cobjs.set(call, col::cobjs::type, str("acd"), save::later);
        tbl_cobjs.set(call, col::cobjs::iu, str(queue, 0), save::later);
        tbl_cobjs.set(call, col::cobjs::is, str(r.state), save::later);
        tbl_cobjs.set(call, col::cobjs::from, str("<sip:41@calls.example.com>"), save::later);
        tbl_cobjs.set(call, col::cobjs::i7, format_seconds_ms(time_ms::now()), save::later);
    }
    web_session session;
    session.value(str("domain")) = str("1");
    const std::string answer = text(ajax_acd_calls(queue, session, str(), str("talk"), str("ring"), str("wait")));
    EXPECT_EQ(answer.rfind("<?xml version=\"1.0\"?>\r\n<ResultSet><Calls>&lt;tr&gt;&lt;td&gt;", 0), 0u) << answer;
    size_t at = 0;
    for (const row& r : rows) {
        at = answer.find("&lt;td&gt;" + std::string(r.label) + "&lt;/td&gt;", at);
        EXPECT_NE(at, std::string::npos) << r.label << " in " << answer;
    }
    EXPECT_NE(answer.find("</Calls></ResultSet>\r\n"), std::string::npos) << answer;
    tbl_cobjs.clear();
    ctrl_run_mutex.unlock("ajax_operations_test", 2);
}

}  // namespace

// The status, usage, log and number lists through the HTTP request handler.
#include <cstring>

#include "admin_stand.h"
#include "core/clock.h"
#include "core/json.h"
#include "pbx/account/account_create.h"
#include "pbx/call/call_finish.h"
#include "pbx/locale/timezones.h"
#include "system/startup_state.h"

namespace {

class status_endpoints_test : public admin_stand {};

TEST_F(status_endpoints_test, the_status_object_carries_every_member_in_order)
{
    // The call totals are the counters that call clean-up keeps.
    const call_counters saved = call_counts;
    call_counts = call_counters{3, 7, 4000000000};
    const std::string status = body_of(ask("GET", "/rest/system/status", "", main_admin));
    call_counts = saved;
    const json_value v(str(status.c_str()));
    ASSERT_EQ(v.kind, json_object) << status;
    const char* members[] = {"version",       "build_date",   "cwd",         "mac",           "dns_servers",
                             "pbx_server_ip", "obj_cdrs",     "trunk_cdrs",  "ext_cdr",       "ivr_cdr",
                             "total_calls",   "total_attempts", "total_duration", "current_calls", "current_legs",
                             "sip_transmit",  "sip_receive",  "email_sent",  "email_rejected", "email_alert",
                             "fsstat",        "http_client",  "uptime",      "memstat",       "http_sessions",
                             "http_requests", "domains",      "users"};
    size_t at = 0;
    for (const char* m : members) {
        const size_t found = status.find(std::string("\"") + m + "\":", at);
        ASSERT_NE(found, std::string::npos) << m << " in " << status;
        at = found;
    }
    EXPECT_NE(status.find("\"email_alert\":0,"), std::string::npos);
    // Every count is a number, the 64-bit ones too.
    EXPECT_NE(status.find("\"total_calls\":7,\"total_attempts\":3,\"total_duration\":4000000000,"),
              std::string::npos)
        << status;
    for (const char* m : {"\"email_sent\":", "\"email_rejected\":", "\"uptime\":"}) {
        const size_t at = status.find(m);
        ASSERT_NE(at, std::string::npos) << m;
        const char next = status[at + strlen(m)];
        EXPECT_TRUE(next >= '0' && next <= '9') << m << " in " << status;
    }
    EXPECT_NE(status.find("\"users\":3}"), std::string::npos) << status;
    EXPECT_EQ(json_get_string(v, str("fsstat")).right(1), str("%"));
    // The build date is a JSON string (the status page shows it).
    EXPECT_NE(status.find(std::string("\"build_date\":\"") + pbx_build_date + "\","), std::string::npos) << status;
    EXPECT_EQ(status_of(ask("GET", "/rest/system/status/extra", "", main_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(logged("REST: Unsupported call").size(), 1u);
    EXPECT_EQ(status_of(ask("GET", "/rest/system/status", "", domain_admin)), "HTTP/1.1 403 Permission Denied");
}

TEST_F(status_endpoints_test, usage_counts_active_extensions_from_the_start_of_the_month_before)
{
    const str zone = get_system_timezone();
    const local_time t = get_localtime3(int64_t(time_seconds()) - 864000, zone);
    const int year = t.month == 1 ? t.year - 1 : t.year;
    const int month = t.month == 1 ? 12 : t.month - 1;
    const int64_t since = get_time(zone, year, month, 1, 0, 0, 0);
    create_domain({str("empty.test")});
    tbl_domains.set(domain, col::domains::parm1, str("p1"), save::later);
    struct row {
        const char* name;
        std::string lastcall;
    } rows[] = {
        {"60", std::to_string(since) + ".000"},
        {"61", std::to_string(since - 1) + ".999"},
        {"62", ""},
        {"63", std::to_string(since + 100) + ".5"},
    };
    for (const row& r : rows) {
        const int account = make_extension(r.name);
        tbl_extensions.set(tbl_users.get(account, col::users::id).to_int(), col::extensions::lastcall,
                           str(r.lastcall.c_str()), save::later);
    }
    const std::string usage = body_of(ask("GET", "/rest/system/usage", "", main_admin));
    EXPECT_EQ(usage, "[{\"name\":\"example.com\",\"extensions\":6,\"active-extensions\":2,\"acd\":1,\"conf\":0,"
                     "\"parm1\":\"p1\",\"parm2\":\"\",\"parm3\":\"\"},{\"name\":\"empty.test\",\"extensions\":0,"
                     "\"active-extensions\":0,\"acd\":0,\"conf\":0,\"parm1\":\"\",\"parm2\":\"\",\"parm3\":\"\"}]");
}

TEST_F(status_endpoints_test, numbers_list_global_and_long_aliases)
{
    for (const char* name : {"12345", "123456", "+1"})
        create_user(domain, 0, {str(name)}, str("extensions"), true, false);
    const std::string numbers = body_of(ask("GET", "/rest/system/numbers", "", main_admin));
    EXPECT_EQ(numbers.find("\"12345\""), std::string::npos) << numbers;
    EXPECT_NE(numbers.find("{\"domain\":\"example.com\",\"number\":\"123456\","), std::string::npos) << numbers;
    EXPECT_NE(numbers.find("\"number\":\"+1\""), std::string::npos) << numbers;
}

TEST_F(status_endpoints_test, the_log_is_listed_and_cleared)
{
    log_add_message_global(fac_app, 2, domain, str("A line of the domain"), str("extra"));
    const std::string log = body_of(ask("GET", "/rest/system/log", "", main_admin));
    const size_t at = log.find("\"msg\":\"A line of the domain\"");
    ASSERT_NE(at, std::string::npos) << log;
    const size_t start = log.rfind("{\"level\":2,\"domain\":\"example.com\",\"ts\":", at);
    ASSERT_NE(start, std::string::npos) << log;
    const std::string ts = log.substr(start + 40, log.find(',', start + 40) - start - 40);
    EXPECT_EQ(ts.size() - ts.find('.'), 4u) << ts;
    EXPECT_NE(log.find("\"att\":\"extra\"", at), std::string::npos);
    EXPECT_EQ(body_of(ask("DELETE", "/rest/system/log", "", main_admin)), "{}");
    EXPECT_EQ(body_of(ask("GET", "/rest/system/log", "", main_admin)).find("A line of the domain"), std::string::npos);
    EXPECT_EQ(status_of(ask("PUT", "/rest/system/log", "", main_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_of(ask("GET", "/rest/system/dns", "", main_admin)), "HTTP/1.1 200 Ok");
    EXPECT_EQ(status_of(ask("GET", "/rest/system/audiocache", "", main_admin)), "HTTP/1.1 200 Ok");
}

} // namespace

// rest/domain/D/demo/cdr through the HTTP request handler: the call row and
// its companion rows exactly as the body gives them, the call's day in the
// domain's time zone, and the requests that make nothing.
#include "admin_stand.h"
#include "db/large_table.h"
#include "pbx/locale/timezones.h"

namespace {

class demo_endpoint_test : public admin_stand {
protected:
    void SetUp() override
    {
        admin_stand::SetUp();
        clear_rows();
    }
    void TearDown() override
    {
        clear_rows();
        admin_stand::TearDown();
    }
    static void clear_rows()
    {
        for (large_table* t : {&tbl_cdr, &tbl_cdre, &tbl_cdrt, &tbl_cdri, &tbl_recs})
            t->clear();
    }
    static int rows_of(large_table& t) { return t.size(); }
    static std::string cell(large_table& t, const char* column)
    {
        return text(t.get(t.first(), str(column)));
    }
};

TEST_F(demo_endpoint_test, one_request_makes_the_call_and_its_companions)
{
    const std::string body =
        "{\"i\":\"demo-1\",\"f\":\"40\",\"t\":\"41\",\"w\":\"7\",\"r\":\"200\",\"t0\":\"1700000000.250\","
        "\"t1\":\"1700000003\",\"t2\":\"1700000060\",\"calledback\":\"false\",\"p\":\"true\",\"d\":\"99\","
        "\"ext\":[{\"i\":\"leg-1\",\"u\":\"40\",\"s\":\"1700000000\",\"sd\":\"20231114\",\"dl\":\"3\","
        "\"ua\":\"Phone/1.0\",\"c\":7}],"
        "\"ivr\":[{\"u\":\"60\",\"dr\":\"ok\"},{\"u\":\"61\"}],"
        "\"trunk\":[{\"i\":\"5\",\"mos\":\"4.1\",\"cid\":\"forged\"}],"
        "\"recs\":[{\"f\":\"recordings/a.wav\",\"t\":\"1700000001\",\"e\":\"40\"}]}";
    const std::string answer = ask("POST", "/rest/domain/example.com/demo/cdr", body, system_admin);
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(answer), "true");

    ASSERT_EQ(rows_of(tbl_cdr), 1);
    const std::string d = std::to_string(domain);
    struct expected_cell {
        large_table* table;
        const char* column;
        std::string value;
    } cells[] = {
        {&tbl_cdr, "i", "demo-1"},
        {&tbl_cdr, "d", d},
        {&tbl_cdr, "f", "40"},
        {&tbl_cdr, "t", "41"},
        {&tbl_cdr, "t0", "1700000000.250"},
        {&tbl_cdr, "t2", "1700000060"},
        {&tbl_cdr, "calledback", "false"},
        {&tbl_cdr, "y", "20231114"},
        // Not among the members taken.
        {&tbl_cdr, "p", ""},
        {&tbl_cdre, "cid", "demo-1"},
        {&tbl_cdre, "i", "leg-1"},
        {&tbl_cdre, "d", d},
        {&tbl_cdre, "s", "1700000000"},
        {&tbl_cdre, "sd", "20231114"},
        {&tbl_cdre, "dl", "3"},
        {&tbl_cdre, "ua", "Phone/1.0"},
        // A number is no text.
        {&tbl_cdre, "c", ""},
        {&tbl_cdri, "u", "60"},
        {&tbl_cdri, "dr", "ok"},
        {&tbl_cdri, "cid", "demo-1"},
        {&tbl_cdrt, "cid", "demo-1"},
        {&tbl_cdrt, "mos", "4.1"},
        {&tbl_recs, "c", "demo-1"},
        {&tbl_recs, "d", d},
        {&tbl_recs, "f", "recordings/a.wav"},
        {&tbl_recs, "e", "40"},
    };
    for (const expected_cell& e : cells)
        EXPECT_EQ(cell(*e.table, e.column), e.value) << e.table->get_name().data() << " " << e.column;
    EXPECT_EQ(rows_of(tbl_cdri), 2);
    EXPECT_EQ(rows_of(tbl_cdrt), 1);
    EXPECT_EQ(rows_of(tbl_recs), 1);
}

TEST_F(demo_endpoint_test, the_call_day_follows_the_domains_time_zone)
{
    // 2023-11-15 03:00 UTC is still the 14th five hours west.
    read_timezones(str("<timezones><zone name=\"Test/West\"><gmt_offset>-18000</gmt_offset>"
                       "<dst_offset>0</dst_offset></zone></timezones>"));
    struct row {
        const char* zone;
        const char* day;
    } rows[] = {{"GMT", "20231115"}, {"Test/West", "20231114"}};
    for (const row& r : rows) {
        clear_rows();
        tbl_domains.set(domain, col::domains::tz, str(r.zone), save::later);
        EXPECT_EQ(body_of(ask("POST", "/rest/domain/example.com/demo/cdr", "{\"i\":\"x\",\"t0\":\"1700017200\"}",
                              system_admin)),
                  "true");
        EXPECT_EQ(cell(tbl_cdr, "y"), r.day) << r.zone;
    }
    tbl_domains.set(domain, col::domains::tz, str(), save::later);
    reset_timezones();
}

TEST_F(demo_endpoint_test, anything_else_makes_nothing)
{
    struct row {
        const char* method;
        const char* path;
        const char* body;
        const std::string* who;
        const char* status;
    } rows[] = {
        {"POST", "/rest/domain/example.com/demo/cdr", "{\"f\":\"40\"}", &system_admin, "HTTP/1.1 404 Not Found"},
        {"POST", "/rest/domain/example.com/demo/cdr", "{\"i\":7}", &system_admin, "HTTP/1.1 404 Not Found"},
        {"PUT", "/rest/domain/example.com/demo/cdr", "{\"i\":\"a\"}", &system_admin, "HTTP/1.1 404 Not Found"},
        {"POST", "/rest/domain/example.com/demo", "{\"i\":\"a\"}", &system_admin, "HTTP/1.1 404 Not Found"},
        {"POST", "/rest/domain/example.com/demo/cdrs", "{\"i\":\"a\"}", &system_admin, "HTTP/1.1 404 Not Found"},
        {"POST", "/rest/domain/example.com/demo/cdr", "{\"i\":\"a\"}", &domain_admin,
         "HTTP/1.1 403 Permission Denied"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(status_of(ask(r.method, r.path, r.body, *r.who)), r.status) << r.method << " " << r.path << r.body;
        EXPECT_EQ(rows_of(tbl_cdr), 0) << r.body;
    }
    EXPECT_EQ(logged("REST: Unsupported call").size(), 5u);
}

} // namespace

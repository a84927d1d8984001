// The call-record endpoints through the HTTP request handler: who may
// count, list and delete through which route (administrators, an account
// with "viewcdr" or "mancdr"), that a domain never sees another domain's
// legs under a shared Call-ID, day ranges of any width, and the calls in
// progress.
#include "admin_stand.h"
#include "db/large_table.h"
#include "pbx/account/permissions.h"
#include "web/rest/admin/cdr_endpoints.h"

namespace {

class cdr_endpoints_test : public admin_stand {
protected:
    void SetUp() override
    {
        // Rows of earlier tests would shift the ids the stand makes.
        init_tables();
        ctrl_run_mutex.lock("cdr_endpoints_test", 1);
        clear_all_tables();
        tbl_cdr.clear();
        tbl_cdre.clear();
        tbl_cdrt.clear();
        ctrl_run_mutex.unlock("cdr_endpoints_test", 2);
        admin_stand::SetUp();
        create_domain({str("other.test")});
        other = find_domain_alias(str("other.test"));
        add_admin("bob", std::to_string(other), "Bob-pw-1234");
        // The same Call-ID in both domains: the other domain's legs must not
        // show in this domain's record.
        own = record(domain, "20200101", "shared@test", "");
        leg(tbl_cdre, "shared@test", domain, extension, "");
        leg(tbl_cdrt, "shared@test", domain, 3, "");
        second = record(domain, "20200102", "second@test", "");
        foreign = record(other, "20200102", "shared@test", "");
        leg(tbl_cdre, "shared@test", other, 999, "foreign-cmc");
        hidden = record(domain, "20200103", "private@test", "true");
    }

    int record(int in_domain, const char* day, const char* call_id, const char* private_mark)
    {
        const int row = tbl_cdr.new_row(false);
        tbl_cdr.set(row, col::cdr::i, str(call_id), false);
        tbl_cdr.set(row, col::cdr::d, str(in_domain, 0), false);
        tbl_cdr.set(row, col::cdr::y, str(day), false);
        tbl_cdr.set(row, col::cdr::f, str("<sip:0301234567@example.com>"), false);
        tbl_cdr.set(row, col::cdr::n, str(private_mark), true);
        return row;
    }
    static void leg(large_table& t, const char* call_id, int in_domain, int number, const char* cmc)
    {
        const int row = t.new_row(false);
        t.set(row, str("cid"), str(call_id), false);
        t.set(row, str("d"), str(in_domain, 0), false);
        t.set(row, str(&t == &tbl_cdre ? "u" : "i"), str(number, 0), false);
        if (&t == &tbl_cdre)
            t.set(row, str("cmc"), str(cmc), false);
        t.save_row(row);
    }
    // A group of the domain granting extension 40 the permission.
    void grant(const char* permission)
    {
        const int group = tbl_groups.new_row(false);
        tbl_groups.set(group, str("domain"), str(domain, 0), save::later);
        tbl_groups.set(group, str("scope"), str("public"), save::later);
        const auto add = [group](table& t, const char* column, const str& value) {
            const int row = t.new_row(false);
            t.set(row, str("ref"), str(group, 0), save::later);
            t.set(row, str(column), value, save::later);
        };
        add(tbl_group_members, "user", str(extension, 0));
        add(tbl_group_permissions, "name", str(permission));
    }
    std::string answer(const std::string& method, const std::string& target, const std::string& who)
    {
        const std::string a = ask(method, target, "", who);
        return status_of(a) + " " + body_of(a);
    }

    int other = 0, own = 0, second = 0, foreign = 0, hidden = 0;
    const std::string bob = basic("bob:Bob-pw-1234");
    const std::string user_40 = basic("40:web-pw-40");
};

TEST_F(cdr_endpoints_test, each_route_admits_its_callers_and_shows_its_own_domain_only)
{
    struct step {
        const char* method;
        std::string target;
        std::string who;
        std::string answer;
    };
    const std::string id = std::to_string(own);
    const step steps[] = {
        {"GET", "/rest/system/cdrs", main_admin, "HTTP/1.1 200 Ok 3"},
        {"GET", "/rest/system/cdrs", system_admin, "HTTP/1.1 200 Ok 3"},
        {"GET", "/rest/system/cdrs", domain_admin, "HTTP/1.1 403 Permission Denied "},
        {"GET", "/rest/domain/example.com/cdrs", domain_admin, "HTTP/1.1 200 Ok 2"},
        {"GET", "/rest/domain/other.test/cdrs", domain_admin, "HTTP/1.1 403 Permission Denied "},
        {"GET", "/rest/domain/other.test/cdrs", bob, "HTTP/1.1 200 Ok 1"},
        {"GET", "/rest/system/cdr/count", domain_admin, "HTTP/1.1 403 Permission Denied "},
        {"GET", "/rest/domain/other.test/cdr/count", domain_admin, "HTTP/1.1 403 Permission Denied "},
        {"GET", "/rest/domain/other.test/calls", domain_admin, "HTTP/1.1 403 Permission Denied "},
        // An extension without "viewcdr" or "mancdr".
        {"GET", "/rest/user/40@example.com/cdrs", user_40, "HTTP/1.1 403 Permission Denied "},
        // The record of this domain shows its own legs only.
        {"GET", "/rest/domain/example.com/cdrs?id=" + id, domain_admin,
         "HTTP/1.1 200 Ok [{\"id\":" + id +
             ",\"call_id\":\"shared@test\",\"from\":\"<sip:0301234567@example.com>\",\"to\":\"\",\"start\":\"\","
             "\"connect\":\"\",\"end\":\"\",\"rating\":\"\",\"cmc\":\"\",\"pcap\":false,\"extensions\":[" +
             std::to_string(extension) + "],\"trunks\":[3]}]"},
        // Ranges of any width end.
        {"GET", "/rest/domain/example.com/cdrs?start=00000000&end=99999999", domain_admin, "HTTP/1.1 200 Ok 2"},
        {"GET", "/rest/domain/example.com/cdrs?start=19990101&end=20200101", domain_admin, "HTTP/1.1 200 Ok 1"},
        {"GET", "/rest/system/cdrs?start=20200102&end=20300101", main_admin, "HTTP/1.1 200 Ok 2"},
        // Methods a route does not serve.
        {"PUT", "/rest/domain/example.com/cdrs", domain_admin, "HTTP/1.1 404 Not Found "},
        {"DELETE", "/rest/domain/example.com/calls", domain_admin, "HTTP/1.1 404 Not Found "},
        {"POST", "/rest/system/cdr/count", main_admin, "HTTP/1.1 404 Not Found "},
        {"GET", "/rest/domain/example.com/calls", domain_admin, "HTTP/1.1 200 Ok []"},
    };
    for (const step& s : steps)
        EXPECT_EQ(answer(s.method, s.target, s.who), s.answer) << s.method << " " << s.target;
    EXPECT_FALSE(logged("REST: Unsupported call for recs").empty());
    EXPECT_FALSE(logged("REST: Unsupported call for domain admins").empty());
}

TEST_F(cdr_endpoints_test, an_account_lists_with_viewcdr_and_deletes_with_mancdr_its_own_calls)
{
    const std::string route = "/rest/user/40@example.com/cdrs";
    grant("viewcdr");
    EXPECT_EQ(answer("GET", route, user_40), "HTTP/1.1 200 Ok 1");
    const std::string page = answer("GET", route + "?page=1&size=10", user_40);
    EXPECT_EQ(page.rfind("HTTP/1.1 200 Ok [{\"id\":" + std::to_string(own) + ",", 0), 0u) << page;
    EXPECT_EQ(page.find("},{"), std::string::npos) << page;
    // Another account's call of the domain reads as a missing record.
    const std::string missing = answer("GET", route + "?id=" + std::to_string(second), user_40);
    EXPECT_EQ(missing.rfind("HTTP/1.1 200 Ok [{\"id\":" + std::to_string(second) + ",\"call_id\":\"\",", 0), 0u)
        << missing;
    // Refused without the no-cache answer's log line.
    EXPECT_EQ(answer("DELETE", route + "?id=" + std::to_string(own), user_40), "HTTP/1.1 403 Permission Denied ");
    grant("mancdr");
    // A number past the row numbers is no record, never another one wrapped.
    const std::string wrapped = std::to_string(4294967296LL + own);
    EXPECT_EQ(answer("DELETE", route + "?id=" + wrapped + "+-" + std::to_string(own), user_40), "HTTP/1.1 200 Ok 0");
    EXPECT_TRUE(tbl_cdr.row_exists(own));
    EXPECT_EQ(answer("DELETE", route + "?id=" + std::to_string(second), user_40), "HTTP/1.1 200 Ok 0");
    EXPECT_EQ(answer("DELETE", route + "?id=" + std::to_string(own) + "+" + std::to_string(foreign), user_40),
              "HTTP/1.1 200 Ok 1");
    EXPECT_FALSE(tbl_cdr.row_exists(own));
    EXPECT_TRUE(tbl_cdr.row_exists(foreign));
    EXPECT_TRUE(tbl_cdr.row_exists(second));
}

TEST_F(cdr_endpoints_test, a_domain_lists_its_calls_in_progress_except_unlogged_ones)
{
    const auto call = [](int in_domain, const char* id, const char* nolog) {
        const int row = tbl_cobjs.new_row(false);
        tbl_cobjs.set(row, col::cobjs::id, str(id), save::later);
        tbl_cobjs.set(row, col::cobjs::domain, str(in_domain, 0), save::later);
        tbl_cobjs.set(row, col::cobjs::from, str("<sip:40@example.com>"), save::later);
        tbl_cobjs.set(row, col::cobjs::state, str("ringing"), save::later);
        tbl_cobjs.set(row, col::cobjs::nolog, str(nolog), save::later);
    };
    call(domain, "a1", "");
    call(other, "b1", "");
    call(domain, "a2", "true");
    call(domain, "a3", "");
    EXPECT_EQ(answer("GET", "/rest/domain/example.com/calls", domain_admin),
              "HTTP/1.1 200 Ok [{\"id\":\"a1\",\"from\":\"<sip:40@example.com>\",\"to\":\"\",\"start\":\"\","
              "\"connect\":\"\",\"cmc\":\"\",\"state\":\"ringing\"},{\"id\":\"a3\",\"from\":\"<sip:40@example.com>\","
              "\"to\":\"\",\"start\":\"\",\"connect\":\"\",\"cmc\":\"\",\"state\":\"ringing\"}]");
}

}  // namespace

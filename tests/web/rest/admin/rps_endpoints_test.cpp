// The redirection-service synchronisation: which MAC addresses are added,
// removed or registered again after a reset, and the three syncrpc
// endpoints through the HTTP request handler with their access checks.
#include "admin_stand.h"
#include "script/rps_script.h"
#include "support/script_probe.h"
#include "web/redirection.h"

namespace {

class rps_endpoints_test : public admin_stand {
protected:
    void SetUp() override
    {
        // Rows of earlier tests would shift the ids the stand makes.
        init_tables();
        ctrl_run_mutex.lock("rps_endpoints_test", 1);
        clear_all_tables();
        ctrl_run_mutex.unlock("rps_endpoints_test", 2);
        admin_stand::SetUp();
        create_domain({str("other.test")});
        other = find_domain_alias(str("other.test"));
        add_phone("000B82000001", domain, "40");
        add_phone("000B82000002", domain, "40 41 40");
        add_phone("000B82000003", other, "");
        record_rps_calls();
    }
    void TearDown() override
    {
        ctrl_write_registry(setting::provuser, str(), false);
        admin_stand::TearDown();
    }
    void add_phone(const char* mac, int in_domain, const char* users)
    {
        const int row = tbl_macs.new_row(false);
        tbl_macs.set(row, col::macs::adr, str(mac), save::later);
        tbl_macs.set(row, col::macs::domain, str(in_domain, 0), save::later);
        std::string ids;
        for (const char* p = users; *p; p++)
            ids += *p;
        // Account names to ids.
        std::string out;
        size_t at = 0;
        while (at < ids.size()) {
            const size_t end = ids.find(' ', at);
            const std::string name = ids.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!out.empty())
                out += " ";
            out += std::to_string(find_account(in_domain, str(name.c_str())));
            at = end == std::string::npos ? ids.size() : end + 1;
        }
        tbl_macs.set(row, col::macs::user, str(out.c_str()), save::later);
    }
    // "action mac domain" per call, joined by "|".
    static std::string calls()
    {
        std::string out;
        for (const recorded_rps_call& r : rps_records()) {
            if (!out.empty())
                out += "|";
            out += r.action + " " + r.mac + " " + r.domain_name;
        }
        return out;
    }
    int other = 0;
};

TEST_F(rps_endpoints_test, lists_domains_and_accounts)
{
    rps_sync(domain, str("  000b82aa0001    000b82aa0002 "), true);
    EXPECT_EQ(calls(), "add 000B82AA0001 example.com|add 000B82AA0002 example.com");
    rps_sync(domain, str("000b82aa0001"), false);
    EXPECT_EQ(calls(), "sub 000B82AA0001 ");
    rps_sync_all();
    EXPECT_EQ(calls(), "reset  |add 000B82000001 example.com|add 000B82000002 example.com|add 000B82000003 other.test");
    rps_sync_domain(other);
    EXPECT_EQ(calls(), "reset  |add 000B82000003 other.test");
    // Listed twice, added twice.
    rps_sync_account(domain, extension);
    EXPECT_EQ(calls(), "reset  |add 000B82000001 example.com|add 000B82000002 example.com|add 000B82000002 example.com");
    rps_sync_account(domain, acd);
    EXPECT_EQ(calls(), "reset  ");
}

TEST_F(rps_endpoints_test, endpoints_check_access_then_method)
{
    struct row {
        const char* method;
        const char* target;
        const std::string* who;
        const char* status;
        const char* calls;
    };
    const std::string nobody;
    const row rows[] = {
        {"POST", "/rest/system/syncrpc", &system_admin, "HTTP/1.1 200 Ok",
         "reset  |add 000B82000001 example.com|add 000B82000002 example.com|add 000B82000003 other.test"},
        {"POST", "/rest/system/syncrpc", &domain_admin, "HTTP/1.1 403 Permission Denied", ""},
        {"GET", "/rest/system/syncrpc", &system_admin, "HTTP/1.1 404 Not Found", ""},
        {"POST", "/rest/domain/example.com/syncrpc", &domain_admin, "HTTP/1.1 200 Ok",
         "reset  |add 000B82000001 example.com|add 000B82000002 example.com"},
        {"POST", "/rest/domain/other.test/syncrpc", &domain_admin, "HTTP/1.1 403 Permission Denied", ""},
        {"GET", "/rest/domain/example.com/syncrpc", &domain_admin, "HTTP/1.1 404 Not Found", ""},
        {"POST", "/rest/user/41@example.com/syncrpc", &domain_admin, "HTTP/1.1 200 Ok",
         "reset  |add 000B82000002 example.com"},
        {"POST", "/rest/user/41@example.com/syncrpc", &nobody, "HTTP/1.1 403 Permission Denied", ""},
    };
    for (const row& r : rows) {
        const std::string answer = ask(r.method, r.target, "", *r.who);
        EXPECT_EQ(status_of(answer), r.status) << r.method << " " << r.target;
        if (std::string(r.status) == "HTTP/1.1 200 Ok") {
            EXPECT_EQ(body_of(answer), "true") << r.target;
        }
        EXPECT_EQ(calls(), r.calls) << r.method << " " << r.target;
    }
}

} // namespace

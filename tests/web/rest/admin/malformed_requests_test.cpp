// Every administration endpoint of this folder takes malformed bodies and
// queries with one clear answer and no change to the domain it was sent
// for; a 400 says why in its body.
#include "admin_stand.h"
#include "pbx/account/account_names.h"

namespace {

class malformed_requests_test : public admin_stand {};

TEST_F(malformed_requests_test, each_endpoint_answers_once_and_keeps_the_domain)
{
    const char* paths[] = {
        "/rest/system/config",        "/rest/system/administrators", "/rest/system/failover",
        "/rest/system/domains",       "/rest/system/domaininfo",     "/rest/system/users",
        "/rest/system/did",           "/rest/system/sms",            "/rest/system/certs?id=x&type=&adr=",
        "/rest/system/access?id=%00", "/rest/system/testemail",      "/rest/system/status",
        "/rest/system/usage",         "/rest/system/numbers",        "/rest/system/location?sync=",
        "/rest/domain/example.com/config", "/rest/domain/example.com/admin",
        "/rest/domain/example.com/did",    "/rest/domain/example.com/credit?account=%ff&month=x",
        "/rest/domain/example.com/sms",    "/rest/domain/example.com/locations?id=-1",
        "/rest/domain/example.com/location", "/rest/domain/example.com/actionurl_settings",
        "/rest/domain/example.com/email",
    };
    const std::string deep(4000, '[');
    const std::string bodies[] = {"", "not json", "{", "[1,", "{\"alias\":{},\"admins\":7,\"settings\":\"x\"}",
                                  "{\"cmd\":\"add\",\"did\":\"\",\"dom\":\"-5\"}", deep, std::string(70000, 'a'),
                                  "{\"ip\":\"1.2.3.4\",\"netmask\":\"99999999999999999999\"}",
                                  "{\"value\":\"1e400\",\"add\":\"true\"}"};
    const char* methods[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};
    for (const char* path : paths)
        for (const char* method : methods)
            for (const std::string& body : bodies) {
                const std::string answer = ask(method, path, body, main_admin);
                const std::string status = status_of(answer);
                const bool refused_with_reason = status == "HTTP/1.1 400 Bad Request" && !body_of(answer).empty();
                EXPECT_TRUE(status == "HTTP/1.1 200 Ok" || status == "HTTP/1.1 404 Not Found" ||
                            status == "HTTP/1.1 403 Permission Denied" || status.rfind("HTTP/1.1 413", 0) == 0 ||
                            refused_with_reason)
                    << method << " " << path << ": " << status;
                ASSERT_TRUE(tbl_domains.row_exists(domain)) << method << " " << path;
            }
    EXPECT_TRUE(get_domain_name(domain).equals("example.com"));
    EXPECT_TRUE(tbl_domains.get(domain, col::domains::credit).is_empty());
    EXPECT_EQ(tbl_accesslist.size(), 0);
}

} // namespace

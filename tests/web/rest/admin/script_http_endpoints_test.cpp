// rest/system/script, getip and http through the HTTP request handler: who
// may run a script and what it answers, the address and port a client is
// told, and the outbound requests the web client refuses at once. The relay
// of a real answer runs against the started program (tests/program).
#include "admin_stand.h"
#include "crypto/hash.h"

namespace {

class script_http_endpoints_test : public admin_stand {
protected:
    void SetUp() override
    {
        admin_stand::SetUp();
        ctrl_write_registry(setting::pw_pass, md5_hex(str("Root-pw-1")), false);
    }
    const std::string root = basic("admin:Root-pw-1");
};

TEST_F(script_http_endpoints_test, only_the_main_administrator_runs_scripts)
{
    struct row {
        const char* method;
        const std::string* who;
        const char* body;
        const char* status;
        const char* answer;
    };
    const std::string nobody;
    const row rows[] = {
        {"POST", &root, "var kept = 40 + 2;", "HTTP/1.1 200 Ok", "true"},
        // What one script defined stays for the next.
        {"POST", &root, "if (kept !== 42) throw new Error('lost');", "HTTP/1.1 200 Ok", "true"},
        {"POST", &root, "var = ;", "HTTP/1.1 200 Ok", "false"},
        {"POST", &root, "throw new Error('on purpose');", "HTTP/1.1 200 Ok", "false"},
        // The engine stays usable after a failure.
        {"POST", &root, "kept = kept + 1;", "HTTP/1.1 200 Ok", "true"},
        {"GET", &root, "", "HTTP/1.1 404 Not Found", ""},
        {"POST", &system_admin, "var x = 1;", "HTTP/1.1 403 Permission denied", ""},
        {"POST", &domain_admin, "var x = 1;", "HTTP/1.1 403 Permission denied", ""},
        {"POST", &nobody, "var x = 1;", "HTTP/1.1 403 Permission denied", ""},
    };
    for (const row& r : rows) {
        const std::string answer = ask(r.method, "/rest/system/script", r.body, *r.who);
        EXPECT_EQ(status_of(answer), r.status) << r.body;
        EXPECT_EQ(body_of(answer), r.answer) << r.body;
        if (std::string(r.answer) == "true") {
            EXPECT_NE(answer.find("Content-Type: text/plain"), std::string::npos) << answer;
        }
    }
    // A text that does not compile and one that throws are told apart.
    EXPECT_EQ(logged("Compilation failed: ").size(), 1u);
    EXPECT_EQ(logged("Script error script (script:1)").size(), 1u);
    EXPECT_EQ(logged("REST: Unsupported call for script").size(), 1u);
    // Without a password nobody runs scripts, not even from this machine.
    ctrl_write_registry(setting::pw_pass, str(), false);
    EXPECT_EQ(status_of(ask("POST", "/rest/system/script", "var x = 1;", main_admin)),
              "HTTP/1.1 403 Permission denied");
}

TEST_F(script_http_endpoints_test, getip_tells_the_address_toward_the_client_and_the_ports_last_entry)
{
    struct row {
        const char* path;
        int setting;
        const char* value;
        const char* answer;
    } rows[] = {
        {"/rest/system/getip/127.0.0.1", setting::ip_http_port, "127.0.0.1:8080", "{\"ip\":\"127.0.0.1\",\"port\":8080}"},
        {"/rest/system/getip/127.0.0.1/http", setting::ip_http_port, "80 8081", "{\"ip\":\"127.0.0.1\",\"port\":8081}"},
        {"/rest/system/getip/127.0.0.1/tftp", setting::ip_tftp_port, "", "{\"ip\":\"127.0.0.1\",\"port\":0}"},
        {"/rest/system/getip/127.0.0.1/tftp", setting::ip_tftp_port, "69 1069", "{\"ip\":\"127.0.0.1\",\"port\":1069}"},
        {"/rest/system/getip/127.0.0.1/https", setting::ip_https_port, "443 [::1]:8443",
         "{\"ip\":\"127.0.0.1\",\"port\":8443}"},
        // A word that is no port leaves the last one that is.
        {"/rest/system/getip/127.0.0.1/https", setting::ip_https_port, "4443 tls", "{\"ip\":\"127.0.0.1\",\"port\":4443}"},
        {"/rest/system/getip/127.0.0.1/https", setting::ip_https_port, "99999", "{\"ip\":\"127.0.0.1\",\"port\":0}"},
    };
    for (const row& r : rows) {
        ctrl_write_registry(r.setting, str(r.value), false);
        const std::string answer = ask("GET", r.path, "", system_admin);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok") << r.path;
        EXPECT_EQ(body_of(answer), r.answer) << r.path << " " << r.value;
    }
    // Anything but an IPv4 address is asked toward the public internet:
    // the same answer as without an address.
    ctrl_write_registry(setting::ip_http_port, str("8080"), false);
    const std::string plain = body_of(ask("GET", "/rest/system/getip", "", system_admin));
    EXPECT_NE(plain.find("\"port\":8080}"), std::string::npos) << plain;
    for (const char* other : {"/rest/system/getip/::1", "/rest/system/getip/no-address"})
        EXPECT_EQ(body_of(ask("GET", other, "", system_admin)), plain) << other;

    EXPECT_EQ(body_of(ask("POST", "/rest/system/getip", "{}", system_admin)), "{}");
    EXPECT_EQ(body_of(ask("PUT", "/rest/system/getip/1.2.3.4", "", system_admin)), "{}");
    EXPECT_EQ(status_of(ask("DELETE", "/rest/system/getip", "", system_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 1u);
    EXPECT_EQ(status_of(ask("GET", "/rest/system/getip", "", domain_admin)), "HTTP/1.1 403 Permission Denied");
}

TEST_F(script_http_endpoints_test, a_request_the_web_client_refuses_is_answered_at_once)
{
    const char* bodies[] = {
        "{}",
        "{\"url\":\"\"}",
        "{\"url\":\"ftp://127.0.0.1/file\"}",
        "{\"url\":\"http://127.0.0.1:9/\",\"method\":\"GET\\r\\nX: y\"}",
        "not json",
    };
    for (const char* body : bodies) {
        const std::string answer = ask("POST", "/rest/system/http", body, system_admin);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok") << body;
        EXPECT_EQ(body_of(answer), "{\"code\":0,\"data\":\"\",\"headers\":[]}") << body;
    }
    EXPECT_EQ(status_of(ask("GET", "/rest/system/http", "", system_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(logged("REST: Unsupported request.").size(), 1u);
    EXPECT_EQ(status_of(ask("POST", "/rest/system/http", "{\"url\":\"http://127.0.0.1:9/\"}", domain_admin)),
              "HTTP/1.1 403 Permission Denied");
}

} // namespace

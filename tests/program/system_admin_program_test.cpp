// The administrator's way in, against the started program with curl: the
// first password, a new tenant and its administrator, the settings and
// their secrets, what a tenant's administrator may not reach, and the
// overview of the domains after two phones registered (sipp).
#include <memory>
#include <string>

#include "core/codec.h"
#include "db/cell_cipher.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"

namespace {

class system_admin_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    void start(const std::string& extra = "")
    {
        server = std::make_unique<served_pbx>([] {});
        ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
        std::string why;
        ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why, extra)) << why;
    }

    // The answer's status code; its body goes to body.txt.
    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body, const std::string& options = "")
    {
        return rest_curl(http_port, {.credentials = credentials,
                                     .method = method,
                                     .path = path,
                                     .body = body,
                                     .options = options});
    }
    std::string answer() { return rest_answer(); }

    // The decrypted value of a sensitive element of pbx.xml.
    static std::string stored_secret(const std::string& name)
    {
        const std::string file = read_whole("pbx.xml");
        const size_t open = file.find("<" + name + " ");
        if (open == std::string::npos)
            return "(none)";
        const size_t from = file.find('>', open) + 1;
        const std::string text = file.substr(from, file.find("</" + name + ">", from) - from);
        return to_std(decrypt_cell(base64_decode(str(text.c_str()))));
    }

    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0;
};

TEST_F(system_admin_program, the_administrator_sets_up_a_tenant_and_tenants_stay_apart)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());

    // A fresh installation: the empty password from this machine sets the
    // first one.
    EXPECT_EQ(curl("admin:", "POST", "rest/system/config", "{\"pw_pass\":\"Root-pw-1234\",\"email_pass\":\"mail-1\"}"),
              "200");
    EXPECT_EQ(answer(), "{}");
    EXPECT_TRUE(server->output_has("Admininistrator password changed from 127.0.0.1", 30000))
        << read_whole("output.txt");
    EXPECT_EQ(curl("admin:", "GET", "rest/system/domains", ""), "403");
    const std::string root = "admin:Root-pw-1234";
    EXPECT_EQ(curl(root, "GET", "rest/system/log", ""), "200");
    EXPECT_NE(answer().find("\"group\":\"APP\",\"msg\":\"Admininistrator password changed from 127.0.0.1\""),
              std::string::npos)
        << answer();

    // Without credentials: the five branding texts only.
    EXPECT_EQ(curl("", "GET", "rest/system/config", ""), "200");
    const std::string open = answer();
    EXPECT_EQ(open.rfind("{\"app_link\":", 0), 0u) << open;
    EXPECT_NE(open.find("\"app_product\":"), std::string::npos) << open;
    EXPECT_EQ(open.find("pw_"), std::string::npos) << open;

    // Posting the administrator's view back keeps every secret and the login.
    EXPECT_EQ(curl(root, "GET", "rest/system/config", ""), "200");
    const std::string all = answer();
    EXPECT_NE(all.find("\"pw_pass\":false"), std::string::npos);
    EXPECT_NE(all.find("\"email_pass\":false"), std::string::npos);
    EXPECT_EQ(all.find("mail-1"), std::string::npos);
    EXPECT_EQ(stored_secret("email_pass"), "mail-1");
    EXPECT_EQ(curl(root, "PUT", "rest/system/config", all), "200");
    EXPECT_EQ(stored_secret("email_pass"), "mail-1");
    EXPECT_EQ(curl(root, "GET", "rest/system/administrators", ""), "200");

    // Two tenants, each with its administrator.
    EXPECT_EQ(curl(root, "POST", "rest/system/domains", "[\"pbx.test\"]"), "200");
    EXPECT_EQ(answer(), "\"ok\"");
    EXPECT_EQ(curl(root, "POST", "rest/system/domains", "[\"other.test\"]"), "200");
    // "credit" is no key of the configuration: the whole request is
    // refused, and nothing of it is carried out.
    EXPECT_EQ(curl(root, "POST", "rest/domain/pbx.test/config",
                   "{\"admins\":[{\"name\":\"anna\",\"password\":\"Anna-pw-1234\"}],\"credit\":\"5\"}"),
              "200");
    EXPECT_EQ(answer(), "\"invalid\"");
    EXPECT_EQ(curl("anna:Anna-pw-1234", "GET", "rest/domain/pbx.test/settings", ""), "403");
    EXPECT_EQ(curl(root, "POST", "rest/domain/pbx.test/config",
                   "{\"admins\":[{\"name\":\"anna\",\"password\":\"Anna-pw-1234\"}]}"),
              "200");
    EXPECT_EQ(answer(), "\"ok\"");
    EXPECT_EQ(curl(root, "POST", "rest/domain/other.test/config",
                   "{\"admins\":[{\"name\":\"olga\",\"password\":\"Olga-pw-1234\"}]}"),
              "200");
    EXPECT_EQ(curl(root, "POST", "rest/domain/pbx.test/credit", "{\"value\":\"10.50\"}"), "200");

    const std::string anna = "anna:Anna-pw-1234";
    EXPECT_EQ(curl(anna, "GET", "rest/domain/pbx.test/actionurl_settings", ""), "200");
    EXPECT_EQ(curl(anna, "GET", "rest/domain/pbx.test/did", ""), "200");
    EXPECT_EQ(answer(), "[]");
    const char* refused[] = {"rest/domain/other.test/config",    "rest/domain/other.test/admin",
                             "rest/domain/other.test/did",       "rest/domain/other.test/email",
                             "rest/domain/other.test/credit",    "rest/domain/other.test/locations",
                             "rest/domain/other.test/location",  "rest/domain/other.test/actionurl_settings",
                             "rest/domain/pbx.test/config",      "rest/domain/pbx.test/credit",
                             "rest/system/domains",              "rest/system/domaininfo",
                             "rest/system/administrators",       "rest/system/did",
                             "rest/system/users",                "rest/system/failover",
                             "rest/system/sms",                  "rest/system/status",
                             "rest/system/usage",                "rest/system/log",
                             "rest/system/numbers",              "rest/system/certs",
                             "rest/system/access",               "rest/system/testemail",
                             "rest/system/textedit?path=pbx.xml", "rest/system/location?sync=1"};
    for (const char* path : refused)
        EXPECT_EQ(curl(anna, "GET", path, ""), "403") << path;
    EXPECT_EQ(curl(anna, "POST", "rest/domain/other.test/email", "{\"email_cdr\":\"a@x\"}"), "403");
    EXPECT_EQ(curl(anna, "POST", "rest/system/config", "{\"app_doc\":\"x\"}"), "403");
    // A location of the other tenant is no location for hers.
    const std::string olga = "olga:Olga-pw-1234";
    EXPECT_EQ(curl(olga, "POST", "rest/domain/other.test/locations", "{\"name\":\"Their desk\"}"), "200");
    EXPECT_EQ(curl(olga, "GET", "rest/domain/other.test/locations", ""), "200");
    const std::string theirs = answer();
    const size_t id_at = theirs.find("{\"id\":\"");
    ASSERT_NE(id_at, std::string::npos) << theirs;
    const std::string their_id = theirs.substr(id_at + 7, theirs.find('"', id_at + 7) - id_at - 7);
    EXPECT_EQ(curl(anna, "POST", "rest/domain/pbx.test/locations?id=" + their_id, "{\"name\":\"Mine\"}"), "404");
    EXPECT_EQ(curl(anna, "GET", "rest/domain/pbx.test/locations", ""), "200");
    EXPECT_EQ(answer(), "[]");
    // Her own action URLs, but not the domain's credit or limits.
    EXPECT_EQ(curl(anna, "POST", "rest/domain/pbx.test/actionurl_settings",
                   "{\"table\":\"domains\",\"settings\":[{\"name\":\"credit\",\"value\":\"1000\"},"
                   "{\"name\":\"max_extensions\",\"value\":\"999\"},{\"name\":\"acturl_call\",\"value\":"
                   "\"http://127.0.0.1/call\"}]}"),
              "200");
    EXPECT_EQ(curl(root, "GET", "rest/domain/pbx.test/credit", ""), "200");
    EXPECT_EQ(answer(), "\"10.50\"");
    EXPECT_EQ(curl(root, "GET", "rest/domain/pbx.test/config", ""), "200");
    const std::string config = answer();
    EXPECT_NE(config.find("\"max_extensions\":\"\""), std::string::npos) << config;
    EXPECT_EQ(config.find("Anna-pw"), std::string::npos) << config;
    EXPECT_EQ(curl(anna, "GET", "rest/domain/pbx.test/actionurl_settings", ""), "200");
    EXPECT_NE(answer().find("\"http://127.0.0.1/call\""), std::string::npos);
    EXPECT_EQ(curl(root, "POST", "rest/domain/pbx.test/credit", "{\"value\":\"2.5\",\"add\":\"true\"}"), "200");
    EXPECT_EQ(curl(root, "GET", "rest/domain/pbx.test/credit", ""), "200");
    EXPECT_EQ(answer(), "\"13\"");

    // The request log shows the secrets posted as fingerprints only.
    const std::string output = read_whole("output.txt");
    for (const char* secret : {"Root-pw-1234", "mail-1", "Anna-pw-1234"})
        EXPECT_EQ(output.find(secret), std::string::npos) << secret;
}

TEST_F(system_admin_program, the_overview_counts_registered_phones)
{
    if (run_command("command -v curl").empty() || run_command("command -v sipp").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sipp is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string data = std::string(PBX_TEST_DATA) + "/sipp/";
    for (const char* user : {"40", "41"}) {
        const std::string out = run_command(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + data + "registrar_register.xml -s " + user +
            " -au " + user + " -ap secret-" + user +
            " -m 1 -t u1 -i 127.0.0.1 -mp 0 -recv_timeout 30000 -timeout 60s -nostdin -key expires 300 -key params '' "
            "2>&1; echo \"exit=$?\"");
        ASSERT_NE(out.find("exit=0"), std::string::npos) << out;
    }
    std::string info;
    EXPECT_TRUE(wait_until(
        [&] {
            curl("admin:", "GET", "rest/system/domaininfo", "");
            info = answer();
            return info.find("\"regs\":2") != std::string::npos;
        },
        60000))
        << info;
    EXPECT_NE(info.find("\"name\":\"example.com\""), std::string::npos) << info;
    EXPECT_NE(info.find("\"extensions\":2,\"accounts\":2,"), std::string::npos) << info;
    EXPECT_NE(info.find("\"registrations\":100,\"regs\":2}"), std::string::npos) << info;
    EXPECT_EQ(curl("admin:", "GET", "rest/system/users", ""), "200");
    EXPECT_NE(answer().find("\"name\":\"41\""), std::string::npos);
}

TEST_F(system_admin_program, certificates_access_entries_and_the_editor_work_on_the_running_program)
{
    if (run_command("command -v curl").empty() || run_command("command -v openssl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or openssl is not installed";
    int https_port = free_tcp_port();
    while (https_port == http_port || https_port == 0)
        https_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start("<ip_https_port>127.0.0.1:" + std::to_string(https_port) + "</ip_https_port>"));
    EXPECT_EQ(curl("admin:", "POST", "rest/system/config", "{\"pw_pass\":\"Root-pw-1234\"}"), "200");
    const std::string root = "admin:Root-pw-1234";

    // A certificate and key of our own for pbx.test.
    ASSERT_NE(run_command("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 "
                          "-subj /CN=pbx.test 2>&1; echo \"exit=$?\"")
                  .find("exit=0"),
              std::string::npos);
    const std::string cert = read_whole("cert.pem");
    const std::string key = read_whole("key.pem");
    auto json_text = [](const std::string& text) {
        std::string out = "\"";
        for (char ch : text)
            out += ch == '\n' ? std::string("\\n") : std::string(1, ch);
        return out + "\"";
    };
    EXPECT_EQ(curl(root, "POST", "rest/system/certs",
                   "{\"type\":\"domain\",\"public\":" + json_text(cert) + ",\"private\":" + json_text(key) + "}"),
              "200");
    EXPECT_EQ(answer(), "{}");
    EXPECT_EQ(curl(root, "GET", "rest/system/certs", ""), "200");
    const std::string list = answer();
    EXPECT_NE(list.find("\"subject\":\"pbx.test\",\"type\":\"domain\",\"cert\":\"certificate.cert\""),
              std::string::npos)
        << list;
    const size_t id_at = list.rfind("{\"id\":", list.find("\"subject\":\"pbx.test\""));
    ASSERT_NE(id_at, std::string::npos) << list;
    const std::string id = list.substr(id_at + 6, list.find(',', id_at) - id_at - 6);
    EXPECT_EQ(curl(root, "GET", "rest/system/certs?id=" + id, ""), "200");
    EXPECT_EQ(answer(), cert);
    const std::string output = read_whole("output.txt");
    const size_t leak = output.find("PRIVATE KEY");
    EXPECT_EQ(leak, std::string::npos) << "the key reached a log: "
                                       << output.substr(leak == std::string::npos ? 0 : (leak > 1500 ? leak - 1500 : 0), 1700);
    const std::string seen = run_command("echo | timeout 60 openssl s_client -connect 127.0.0.1:" +
                                         std::to_string(https_port) +
                                         " -servername pbx.test 2>/dev/null | openssl x509 -noout -subject 2>&1");
    EXPECT_NE(seen.find("CN = pbx.test"), std::string::npos) << seen;
    const std::string fingerprint_sent = run_command(
        "echo | timeout 60 openssl s_client -connect 127.0.0.1:" + std::to_string(https_port) +
        " -servername pbx.test 2>/dev/null | openssl x509 -noout -fingerprint -sha256 2>&1");
    EXPECT_EQ(fingerprint_sent, run_command("openssl x509 -in cert.pem -noout -fingerprint -sha256"));

    // A refused upload says why, and stores nothing.
    ASSERT_NE(run_command("openssl req -x509 -newkey rsa:2048 -nodes -keyout other.pem -out unnamed.pem -days 30 "
                          "-subj /O=Unnamed 2>&1 && openssl pkey -in key.pem -aes256 -passout pass:secret "
                          "-out locked.pem 2>&1; echo \"exit=$?\"")
                  .find("exit=0"),
              std::string::npos);
    const struct {
        std::string certificate, key, why;
    } refusals[] = {
        {cert, read_whole("other.pem"), "the private key does not belong to the certificate"},
        {cert, read_whole("locked.pem"), "the private key is locked with a pass phrase"},
        {cert, "nonsense", "no readable private key (PEM: RSA, EC or PKCS#8)"},
        {"nonsense", key, "no readable certificate (BEGIN/END CERTIFICATE)"},
        {read_whole("unnamed.pem"), read_whole("other.pem"),
         "the certificate's subject has no common name (CN) or unit (OU)"},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(curl(root, "POST", "rest/system/certs",
                       "{\"type\":\"domain\",\"public\":" + json_text(r.certificate) +
                           ",\"private\":" + json_text(r.key) + "}"),
                  "404")
            << r.why;
        EXPECT_EQ(answer(), r.why);
    }
    EXPECT_EQ(curl(root, "GET", "rest/system/certs", ""), "200");
    EXPECT_EQ(answer(), list);

    // A deny entry for one loopback address.
    EXPECT_EQ(curl(root, "POST", "rest/system/access",
                   "{\"ip\":\"127.0.0.2\",\"netmask\":\"32\",\"type\":\"false\",\"comment\":\"test\"}"),
              "200");
    EXPECT_NE(curl(root, "GET", "rest/system/config", "", "--interface 127.0.0.2"), "200");
    EXPECT_EQ(curl(root, "GET", "rest/system/config", "", "--interface 127.0.0.1"), "200");

    // The editor stays inside the working directory.
    EXPECT_EQ(curl(root, "GET", "rest/system/textedit?path=../x", ""), "403");
    EXPECT_EQ(curl(root, "GET", "rest/system/textedit?path=/etc/hostname", ""), "403");
    EXPECT_EQ(curl(root, "POST", "rest/system/textedit?path=edited/a.txt", "text"), "200");
    EXPECT_EQ(read_whole("edited/a.txt"), "text");
}

// An address mistyped into the access list (an octet past 255, a host
// name, an IPv4 tail in an IPv6 text) is no entry: it used to be read
// octet by octet modulo 256, so that "127.0.0.258" black-listed 127.0.0.2
// and a name became 0.0.0.0, while the answer said it was taken.
TEST_F(system_admin_program, a_mistyped_access_address_makes_no_entry_for_another_address)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(curl("admin:", "POST", "rest/system/config", "{\"pw_pass\":\"Root-pw-1234\"}"), "200");
    const std::string root = "admin:Root-pw-1234";
    for (const char* typed : {"127.0.0.258", "127.0.0.2.5", "pbx.example.com", "::ffff:127.0.0.2", "[127.0.0.2]x"}) {
        EXPECT_EQ(curl(root, "POST", "rest/system/access",
                       "{\"ip\":\"" + std::string(typed) + "\",\"netmask\":\"32\",\"type\":\"false\",\"comment\":\"typo\"}"),
                  "200")
            << typed;
        EXPECT_TRUE(server->output_has("Access entry " + std::string(typed) + "/32 skipped", 30000)) << typed;
    }
    EXPECT_EQ(curl(root, "GET", "rest/system/config", "", "--interface 127.0.0.2"), "200");
    EXPECT_EQ(curl(root, "GET", "rest/system/access", ""), "200");
    EXPECT_EQ(answer().find("\"manual\""), std::string::npos) << answer();
    // The same address typed right is taken.
    EXPECT_EQ(curl(root, "POST", "rest/system/access",
                   "{\"ip\":\"127.0.0.2\",\"netmask\":\"32\",\"type\":\"false\",\"comment\":\"right\"}"),
              "200");
    EXPECT_NE(curl(root, "GET", "rest/system/config", "", "--interface 127.0.0.2"), "200");
    EXPECT_EQ(curl(root, "GET", "rest/system/access", ""), "200");
    EXPECT_NE(answer().find("{\"adr\":\"127.0.0.2\",\"mask\":32,\"type\":\"manual\",\"comment\":\"right\""),
              std::string::npos)
        << answer();
}

} // namespace

namespace {

// The last answer read by Python's json module: "ok" and the check's words,
// or why it failed.
std::string python_reads(const std::string& check)
{
    write_whole("check.py", "import json, sys, time\n"
                            "v = json.load(open('body.txt'))\n" +
                                check + "\nprint('ok')\n");
    return run_command("/usr/bin/python3 check.py 2>&1");
}

}  // namespace

TEST_F(system_admin_program, a_domains_locations_read_back_as_json_with_their_time_of_change)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string admin = "admin:";
    EXPECT_EQ(curl(admin, "POST", "rest/domain/example.com/locations",
                   "{\"name\":\"HQ\",\"street\":\"Main St 1\",\"city\":\"Town\",\"active\":\"true\"}"),
              "200");
    EXPECT_EQ(curl(admin, "POST", "rest/domain/example.com/locations",
                   "{\"name\":\"Branch\",\"street\":\"Side \\\"Rd\\\" 2\",\"city\":\"Ville & Co\"}"),
              "200");
    ASSERT_EQ(curl(admin, "GET", "rest/domain/example.com/locations", ""), "200");
    EXPECT_EQ(python_reads("assert [l['name'] for l in v] == ['HQ', 'Branch'], v\n"
                           "assert [l['active'] for l in v] == [True, False], v\n"
                           "assert v[1]['street'] == 'Side \"Rd\" 2', v\n"
                           "for l in v:\n"
                           "    assert isinstance(l['timestamp'], int) and abs(l['timestamp'] - time.time()) < 600, l"),
              "ok\n")
        << answer();
    const std::string list = answer();
    const size_t at = list.find("\"name\":\"Branch\"");
    ASSERT_NE(at, std::string::npos) << list;
    const size_t id_at = list.rfind("{\"id\":\"", at);
    const std::string branch = list.substr(id_at + 7, list.find('"', id_at + 7) - id_at - 7);

    EXPECT_EQ(curl(admin, "POST", "rest/domain/example.com/location", "{\"user\":\"41\",\"loc\":\"" + branch + "\"}"),
              "200");
    ASSERT_EQ(curl(admin, "GET", "rest/domain/example.com/location", ""), "200");
    EXPECT_EQ(python_reads("by = {e['user']: e for e in v}\n"
                           "assert by['40']['locname'] == 'HQ' and by['41']['locname'] == 'Branch', v\n"
                           "assert by['41']['locid'] == '" + branch + "', v\n"
                           "assert all(isinstance(e['timestamp'], int) and e['timestamp'] > 0 for e in v), v"),
              "ok\n")
        << answer();
}

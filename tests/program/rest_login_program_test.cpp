// The REST login door of the started program, tried with curl as a new
// user would: the first administrator on a fresh installation (from this
// machine only), the password set in the settings, Basic credentials,
// the router's 404 answers, the CORS preflight, the request log without
// hashes or issued ids, the cross-site cookie rule, black-listing after
// ten wrong hashes with the login history showing them, and the sign-in
// with an identity provider played by a python HTTPS responder.
#include <memory>
#include <regex>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "crypto/hash.h"
#include "db/table.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"
#include "web/rest/identity_sign_in.h"

namespace {

const char* const admin_md5 = "5f4dcc3b5aa765d61d8327deb882cf99";  // MD5 of "password"

std::string md5_of(const std::string& text)
{
    const str h = md5_hex(str(text.c_str()));
    return std::string(h.data(), size_t(h.length()));
}

class rest_login_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    // Starts the program with the domain example.com (extension 40) and the
    // HTTP listener on loopback; provider_port names the identity provider;
    // mail_address, when given, is extension 40's, with the web password
    // "Web-40-pw".
    void start(const std::string& extra, int provider_port = 0, const std::string& mail_address = "")
    {
        server = std::make_unique<served_pbx>(
            [](int port) {
                if (port) {
                    identity_provider.host = str(("127.0.0.1:" + std::to_string(port)).c_str());
                    identity_provider.check_certificate = false;
                }
            },
            provider_port);
        ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {},
                                      {{"google_client_id", "client-1"}}),
                  0);
        ctrl_run_mutex.lock("rest_login_program", 1);
        const int row = tbl_admins.new_row(true);
        tbl_admins.set(row, col::admins::name, str("boss"), save::now);
        tbl_admins.set(row, col::admins::password, str("boss-pw"), save::now);
        tbl_admins.set(row, col::admins::email, str("boss@example.com"), save::now);
        if (!mail_address.empty()) {
            const int account = find_account(find_domain(str("example.com")), str("40"));
            set_account_setting(account, str("email_address"), str(mail_address.c_str()));
            set_account_setting(account, str("web_pass"), str("Web-40-pw"));
        }
        ctrl_run_mutex.unlock("rest_login_program", 2);
        sip_port = free_udp_port();
        http_port = free_tcp_port();
        write_call_settings(sip_port, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>" +
                                          extra);
        std::string why;
        ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why))
            << why;
        ASSERT_TRUE(wait_until([this] { return curl("", "GET", "/rest/system/session").status != "000"; }, 60000))
            << "the HTTP port never answered";
    }

    struct answer {
        std::string status, head, body;
    };
    // One curl request on a new connection; from names the client's
    // loopback address ("" for 127.0.0.1).
    answer curl(const std::string& from, const std::string& method, const std::string& target,
                const std::string& body = "", const std::string& options = "")
    {
        std::string command = "curl -s --max-time 30 -o body.txt -D head.txt -w '%{http_code}' -X " + method;
        if (!from.empty())
            command += " --interface " + from;
        if (!body.empty()) {
            write_whole("request.txt", body);
            command += " --data-binary @request.txt";
        }
        command += " " + options + " 'http://127.0.0.1:" + std::to_string(http_port) + target + "'";
        answer a;
        a.status = run_command(command + " 2>/dev/null");
        a.head = read_whole("head.txt");
        a.body = read_whole("body.txt");
        std::remove("head.txt");
        std::remove("body.txt");
        return a;
    }
    answer login(const std::string& from, const std::string& value)
    {
        return curl(from, "POST", "/rest/system/session", "{\"name\":\"auth\",\"value\":\"" + value + "\"}");
    }
    static std::string cookie_of(const answer& a)
    {
        std::smatch m;
        if (std::regex_search(a.head, m, std::regex("Set-Cookie: (session=[0-9a-z]{20})")))
            return m[1];
        return std::string();
    }

    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0;
};

TEST_F(rest_login_program, the_first_administrator_comes_in_from_this_machine_only)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start(""));
    answer a = login("", "admin ");
    EXPECT_EQ(a.status, "200");
    EXPECT_TRUE(std::regex_match(a.body, std::regex("\"[0-9a-z]{20}\""))) << a.body;
    EXPECT_NE(a.head.find("Set-Cookie: session=" + a.body.substr(1, 20) + "; Path=/; HttpOnly; SameSite=Lax"),
              std::string::npos)
        << a.head;
    const std::string cookie = cookie_of(a);
    const std::string issued = a.body.substr(1, 20);

    a = login("127.0.0.2", "admin ");
    EXPECT_EQ(a.body, "\"\"");
    EXPECT_EQ(cookie_of(a), "");
    EXPECT_TRUE(program_output_has("Login failed for admin", 30000));

    // Basic with the empty password: from loopback only.
    EXPECT_EQ(curl("", "GET", "/rest/system/weblogin", "", "-u admin:").status, "200");
    EXPECT_EQ(curl("127.0.0.2", "GET", "/rest/system/weblogin", "", "-u admin:").status, "403");

    // The session: its information, the cross-site rule, then logout.
    a = curl("", "GET", "/rest/system/session", "", "-H 'Cookie: " + cookie + "'");
    EXPECT_NE(a.body.find("\"type\":\"admin\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("\"superadmin\":true"), std::string::npos) << a.body;
    EXPECT_EQ(curl("", "GET", "/rest/system/weblogin", "", "-H 'Cookie: " + cookie + "'").status, "200");
    EXPECT_EQ(curl("", "GET", "/rest/system/weblogin", "",
                   "-H 'Cookie: " + cookie + "' -H 'Sec-Fetch-Site: cross-site'")
                  .status,
              "403");
    a = curl("", "DELETE", "/rest/system/session", "", "-H 'Cookie: " + cookie + "'");
    EXPECT_EQ(a.body, "{}");
    EXPECT_EQ(curl("", "GET", "/rest/system/weblogin", "", "-H 'Cookie: " + cookie + "'").status, "403");

    // The router.
    for (const char* path : {"/rest/", "/rest/domain", "/rest/system", "/rest/system%2Fsession"})
        EXPECT_EQ(curl("", "GET", path).status, "404") << path;
    a = curl("", "GET", "/rest//system///session");
    EXPECT_EQ(a.status, "200");
    EXPECT_NE(a.body.find("\"app_store_link\""), std::string::npos) << a.body;

    // The preflight: refused without a session, granted to a session with
    // the Origin it recorded at its login.
    a = curl("", "OPTIONS", "/rest/system/config");
    EXPECT_EQ(a.status, "403");
    a = curl("", "POST", "/rest/system/session", "{\"name\":\"auth\",\"value\":\"admin \"}",
             "-H 'Origin: https://front.example.com'");
    const std::string origin_cookie = cookie_of(a);
    a = curl("", "OPTIONS", "/rest/system/config", "",
             "-H 'Cookie: " + origin_cookie + "' -H 'Origin: https://front.example.com'");
    EXPECT_EQ(a.status, "200");
    EXPECT_NE(a.head.find("Access-Control-Allow-Origin: https://front.example.com"), std::string::npos) << a.head;

    // A long body is logged cut, and no hash or issued id shows in a
    // "REST:" line.
    const std::string hash = "0123456789abcdef0123456789abcdef";
    login("", "admin " + hash);
    curl("", "POST", "/rest/system/config", std::string(5000, 'z'));
    ASSERT_TRUE(program_output_has("REST: POST /rest/system/config...", 30000));
    const std::string output = read_whole("output.txt");
    EXPECT_NE(output.find(std::string(4096, 'z')), std::string::npos);
    EXPECT_EQ(output.find(std::string(4097, 'z')), std::string::npos);
    size_t at = 0;
    while ((at = output.find("REST:", at)) != std::string::npos) {
        const std::string line = output.substr(at, output.find('\n', at) - at);
        EXPECT_EQ(line.find(hash), std::string::npos) << line;
        EXPECT_EQ(line.find(issued), std::string::npos) << line;
        at += 5;
    }
    EXPECT_EQ(output.find(hash), std::string::npos) << "the hash is nowhere in the log";
}

TEST_F(rest_login_program, a_password_set_in_the_settings)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start(std::string("<pw_pass>") + admin_md5 + "</pw_pass>"));
    answer a = login("127.0.0.2", std::string("admin ") + admin_md5);
    EXPECT_TRUE(std::regex_match(a.body, std::regex("\"[0-9a-z]{20}\""))) << a.body;
    EXPECT_EQ(login("", "admin ").body, "\"\"");
    EXPECT_EQ(login("127.0.0.2", "admin ").body, "\"\"");
    EXPECT_EQ(curl("", "GET", "/rest/system/weblogin", "", "-u admin:").status, "403");
    EXPECT_EQ(curl("127.0.0.2", "GET", "/rest/system/weblogin", "", "-u admin:password").status, "200");
}

// An administrator removed from the lists loses the sessions of earlier
// logins at once; saving a list that keeps an administrator keeps theirs.
TEST_F(rest_login_program, a_removed_administrator_loses_the_open_session)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start(""));
    const std::string admin = "-u admin:";
    answer made = curl("", "POST", "/rest/domain/example.com/config",
                       "{\"admins\":[{\"name\":\"chief\",\"password\":\"Chief-pw-1x\"}]}", admin);
    ASSERT_EQ(made.body, "\"ok\"");
    const std::string system_cookie = cookie_of(login("", "boss " + std::string(md5_hex(str("boss-pw")).data(), 32)));
    const std::string domain_cookie =
        cookie_of(login("", "chief@example.com " + std::string(md5_hex(str("Chief-pw-1x")).data(), 32)));
    ASSERT_FALSE(system_cookie.empty());
    ASSERT_FALSE(domain_cookie.empty());
    auto status_with = [this](const std::string& cookie, const std::string& path) {
        return curl("", "GET", path, "", "-b " + cookie).status;
    };
    const char* const system_path = "/rest/system/administrators";
    const char* const domain_path = "/rest/domain/example.com/users";
    EXPECT_EQ(status_with(system_cookie, system_path), "200");
    EXPECT_EQ(status_with(domain_cookie, domain_path), "200");

    EXPECT_EQ(curl("", "POST", system_path, "[{\"name\":\"boss\"}]", admin).status, "200");
    EXPECT_EQ(curl("", "POST", "/rest/domain/example.com/config", "{\"admins\":[{\"name\":\"chief\"}]}", admin).body,
              "\"ok\"");
    EXPECT_EQ(status_with(system_cookie, system_path), "200");
    EXPECT_EQ(status_with(domain_cookie, domain_path), "200");
    // A system administrator who gives himself a new name stays logged in.
    EXPECT_EQ(curl("", "POST", "/rest/system/config", "{\"pw_user\":\"chef\"}", "-b " + system_cookie).status, "200");
    EXPECT_NE(curl("", "GET", system_path, "", admin).body.find("\"name\":\"chef\""), std::string::npos);
    EXPECT_EQ(status_with(system_cookie, system_path), "200");

    EXPECT_EQ(curl("", "POST", "/rest/domain/example.com/config", "{\"admins\":[]}", admin).body, "\"ok\"");
    EXPECT_EQ(status_with(domain_cookie, domain_path), "403");
    EXPECT_TRUE(program_output_has("Session of the removed administrator [chief@example.com] ended", 30000));
    const answer after = curl("", "GET", "/rest/system/session", "", "-b " + domain_cookie);
    EXPECT_EQ(after.body.find("\"type\":\"domain\""), std::string::npos) << after.body;
    EXPECT_NE(after.body.find("\"lang\""), std::string::npos) << after.body;
    EXPECT_EQ(status_with(system_cookie, system_path), "200");

    EXPECT_EQ(curl("", "POST", system_path, "[]", admin).status, "200");
    EXPECT_EQ(status_with(system_cookie, system_path), "403");
}

// The pages a removed administrator keeps open lose their WebSocket
// channels at once, not only their next HTTP request: a domain
// administrator's when the domain's list drops him, a system
// administrator's when the system's list does; the others stay open.
TEST_F(rest_login_program, a_removed_administrator_loses_the_open_channels)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start(""));
    const std::string admin = "-u admin:";
    ASSERT_EQ(curl("", "POST", "/rest/domain/example.com/config",
                   "{\"admins\":[{\"name\":\"chief\",\"password\":\"Chief-pw-1x\"}]}", admin)
                  .body,
              "\"ok\"");
    const std::string system_cookie = cookie_of(login("", "boss " + std::string(md5_hex(str("boss-pw")).data(), 32)));
    const std::string domain_cookie =
        cookie_of(login("", "chief@example.com " + std::string(md5_hex(str("Chief-pw-1x")).data(), 32)));
    ASSERT_FALSE(system_cookie.empty());
    ASSERT_FALSE(domain_cookie.empty());
    auto page = [this](const std::string& cookie, const std::string& name) {
        return std::make_unique<sipp_run>("timeout 300 /usr/bin/python3 " PBX_SOURCE_DIR
                                          "/tests/program/websocket_client.py " +
                                          std::to_string(http_port) + " session-watch " + cookie + " " + name +
                                          ".txt channels.done");
    };
    auto system_page = page(system_cookie, "system_page");
    auto domain_page = page(domain_cookie, "domain_page");
    ASSERT_TRUE(wait_until([] { return read_whole("system_page.txt").find("opened") != std::string::npos &&
                                       read_whole("domain_page.txt").find("opened") != std::string::npos; },
                           60000))
        << system_page->output << domain_page->output << read_whole("output.txt");

    EXPECT_EQ(curl("", "POST", "/rest/domain/example.com/config", "{\"admins\":[]}", admin).body, "\"ok\"");
    EXPECT_TRUE(wait_until([] { return read_whole("domain_page.txt").find("close 1008") != std::string::npos; },
                           60000))
        << read_whole("domain_page.txt");
    EXPECT_TRUE(program_output_has("of the removed administrator [chief@example.com] closed", 30000));
    EXPECT_EQ(read_whole("system_page.txt"), "opened\n");

    EXPECT_EQ(curl("", "POST", "/rest/system/administrators", "[]", admin).status, "200");
    EXPECT_TRUE(wait_until([] { return read_whole("system_page.txt").find("close 1008") != std::string::npos; },
                           60000))
        << read_whole("system_page.txt");
    write_whole("channels.done", "done");
    system_page->join();
    domain_page->join();
}

TEST_F(rest_login_program, ten_wrong_hashes_blacklist_the_address)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start("<blacklist_attempts>10</blacklist_attempts>"));
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(login("127.0.0.2", "admin 0123456789abcdef0123456789abcdef").body, "\"\"") << i;
    EXPECT_TRUE(program_output_has("The IP address 127.0.0.2 has been blacklisted", 30000));
    const answer refused = login("127.0.0.2", "admin ");
    EXPECT_NE(refused.status, "200") << refused.body;
    const answer listed = curl("", "GET", "/rest/system/weblogin?page=1", "", "-u admin:");
    EXPECT_EQ(listed.status, "200");
    EXPECT_TRUE(std::regex_match(listed.body, std::regex("\\[\\{\"account\":\"admin\"[^{}]*\"failures\":10,[^{}]*\\}\\]")))
        << listed.body;
}

// A password reset and a mailed second-factor code answer "true" only once
// their mail is in the queue: while the installation has no sender address
// nothing is mailed, so both say "false" (and no reset is stored); with one
// the reset's mail carries a password that logs in once.
TEST_F(rest_login_program, a_reset_or_a_code_that_cannot_be_mailed_is_refused)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    // The program data beside the program, for the mail templates.
    const std::string binary = PBX_BINARY;
    ASSERT_EQ(run_command("cp " + binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat meltrix.dat && echo copied"),
              "copied\n");
    ASSERT_NO_FATAL_FAILURE(start(std::string("<pw_pass>") + admin_md5 +
                                      "</pw_pass><two_step_auth>email</two_step_auth>",
                                  0, "forty@example.com"));
    const std::string web_md5 = md5_of("Web-40-pw");
    const std::string reset = "{\"name\":\"reset\",\"value\":\"40@example.com\"}";
    const std::string code =
        "{\"name\":\"2fac\",\"value\":\"40@example.com\",\"method\":\"email\",\"hash\":\"" + web_md5 + "\"}";
    EXPECT_EQ(login("", "40@example.com " + web_md5).body, "{\"2fac\":\"email\"}");
    EXPECT_EQ(curl("", "POST", "/rest/system/session", reset).body, "false");
    EXPECT_EQ(curl("", "POST", "/rest/system/session", code).body, "false");
    EXPECT_TRUE(server->mails().empty());

    EXPECT_EQ(
        curl("", "POST", "/rest/system/config", "{\"email_from\":\"pbx@example.com\"}", "-u admin:password").body,
        "{}");
    EXPECT_EQ(curl("", "POST", "/rest/system/session", code).body, "true");
    EXPECT_EQ(curl("", "POST", "/rest/system/session", reset).body, "true");
    std::vector<std::map<std::string, std::string>> mails;
    ASSERT_TRUE(wait_until([&] { return (mails = server->mails()).size() >= 2; }, 30000));
    EXPECT_EQ(mails.size(), 2u);
    std::string body;
    for (auto& mail : mails)
        if (mail["subject"] == "Your new password")
            body = mail["body"];
    std::smatch m;
    ASSERT_TRUE(std::regex_search(body, m, std::regex("<b>([^<]{16})</b>"))) << body;
    const std::string temporary = md5_of(m[1]);
    EXPECT_TRUE(std::regex_match(login("", "40@example.com " + temporary).body, std::regex("\"[0-9a-z]{20}\"")));
    EXPECT_EQ(login("", "40@example.com " + temporary).body, "\"\"") << "a temporary password logs in once";
}

// An account the administrator switched off logs in by neither its name nor
// its mail address, and gets no reset mail; switched on again, its address
// logs in.
TEST_F(rest_login_program, a_disabled_account_logs_in_by_neither_name_nor_address)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start(std::string("<pw_pass>") + admin_md5 +
                                      "</pw_pass><email_from>pbx@example.com</email_from>",
                                  0, "forty@example.com"));
    const std::string web_md5 = md5_of("Web-40-pw");
    const auto switch_to = [this](const char* action) {
        return curl("", "POST", "/rest/domain/example.com/domain_action",
                    std::string("{\"type\":\"accounts\",\"action\":\"") + action + "\",\"selected\":\"40\"}",
                    "-u admin:password")
            .status;
    };
    EXPECT_EQ(switch_to("disable_selected"), "200");
    for (const char* name : {"40@example.com", "forty@example.com"})
        EXPECT_EQ(login("", std::string(name) + " " + web_md5).body, "\"\"") << name;
    EXPECT_EQ(curl("", "POST", "/rest/system/session", "{\"name\":\"reset\",\"value\":\"forty@example.com\"}").body,
              "false");
    for (auto& mail : server->mails())
        EXPECT_EQ(mail["to"].find("forty@example.com"), std::string::npos) << mail["to"] << " " << mail["subject"];

    EXPECT_EQ(switch_to("enable_selected"), "200");
    EXPECT_TRUE(std::regex_match(login("", "forty@example.com " + web_md5).body, std::regex("\"[0-9a-z]{20}\"")));
}

TEST_F(rest_login_program, the_identity_provider_vouches_for_an_address)
{
    if (run_command("command -v curl").empty() || run_command("command -v openssl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or openssl is not installed";
    run_command("openssl req -x509 -newkey rsa:2048 -nodes -keyout provider.key -out provider.crt -days 2 "
                "-subj /CN=127.0.0.1 2>/dev/null");
    // The provider answers by the token: the right audience, a wrong one,
    // an unverified address, an expired token, or a failure.
    const std::string script =
        "import http.server, json, ssl, sys, time, urllib.parse\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        token = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query).get('id_token', [''])[0]\n"
        "        answer = {'email': 'boss@example.com', 'aud': 'client-1', 'email_verified': 'true',\n"
        "                  'exp': str(int(time.time()) + 600)}\n"
        "        status = 200\n"
        "        if token == 'wrong aud': answer['aud'] = 'client-2'\n"
        "        if token == 'unverified': answer['email_verified'] = 'false'\n"
        "        if token == 'expired': answer['exp'] = str(int(time.time()) - 5)\n"
        "        if token == 'failure': status = 500\n"
        "        body = json.dumps(answer).encode()\n"
        "        self.send_response(status)\n"
        "        self.send_header('Content-Type', 'application/json')\n"
        "        self.send_header('Content-Length', str(len(body)))\n"
        "        self.end_headers()\n"
        "        self.wfile.write(body)\n"
        "    def log_message(self, *args):\n"
        "        pass\n"
        "server = http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H)\n"
        "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "context.load_cert_chain('provider.crt', 'provider.key')\n"
        "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
        "print('serving', flush=True)\n"
        "server.serve_forever()\n";
    write_whole("provider.py", script);
    const int provider_port = free_tcp_port();
    const std::string command = "/usr/bin/python3 provider.py " + std::to_string(provider_port) +
                                " > provider.txt 2>&1 & echo $!";
    const std::string pid = run_command(command);
    struct stop_provider {
        std::string pid;
        ~stop_provider() { run_command("kill " + pid); }
    } stopper{pid};
    ASSERT_TRUE(wait_until([] { return read_whole("provider.txt").find("serving") != std::string::npos; }, 60000));
    ASSERT_NO_FATAL_FAILURE(start("", provider_port));
    struct row {
        const char* token;
        bool session;
    } rows[] = {{"good", true}, {"wrong aud", false}, {"unverified", false}, {"expired", false}, {"failure", false}};
    for (const row& r : rows) {
        const answer a = curl("", "POST", "/rest/system/session",
                              std::string("{\"name\":\"google\",\"value\":\"") + r.token + "\"}",
                              "-H 'Host: example.com'");
        if (r.session)
            EXPECT_TRUE(std::regex_match(a.body, std::regex("\"[0-9a-z]{20}\""))) << r.token << ": " << a.body;
        else
            EXPECT_EQ(a.body, "false") << r.token;
    }
}

} // namespace

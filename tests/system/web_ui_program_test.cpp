// The web interface's pages through the started program, fetched with curl
// by a logged-in administrator: a stored template's texts come from the
// "dict.json" the program saved in the user web folder before it started,
// its directives give the build's version and the request's domain (never
// an encrypted column), a self-include stops at its depth and an unknown
// loop shows nothing.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>
#include <regex>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "program_runner.h"
#include "served_pbx.h"
#include "system/system_fixture.h"
#include "system/threads.h"
#include "web/dictionary.h"
#include "crypto/hash.h"

namespace {

class web_ui_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    // service_port names the translation service (0: none).
    void start(const std::map<std::string, std::string>& pages, int service_port = 0)
    {
        server = std::make_unique<served_pbx>([service_port] {
            if (service_port) {
                translation_service.host = str(("127.0.0.1:" + std::to_string(service_port)).c_str());
                translation_service.check_certificate = false;
            }
        });
        domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {},
                                     {{"email_pass", "mail-secret"}, {"display", "Example <Co>"}});
        ASSERT_NE(domain, 0);
        ctrl_run_mutex.lock("web_ui_program", 1);
        // The extension's web password, a domain administrator, a second
        // domain with a dial plan of its own.
        for (int row = 1; row < tbl_extensions.get_next_row(); row++)
            if (tbl_extensions.row_exists(row))
                tbl_extensions.set(row, col::extensions::web_pass, str("web-40"), true, false);
        const int admin = tbl_admins.new_row(true);
        tbl_admins.set(admin, col::admins::name, str("dadmin"), true, false);
        tbl_admins.set(admin, col::admins::domain, str(domain, 1), true, false);
        tbl_admins.set(admin, col::admins::password, str("dpw"), true, false);
        other_domain = tbl_domains.new_row(true);
        tbl_domains.set(other_domain, col::domains::name, str("other.com"), true, false);
        const int alias = tbl_domain_alias.new_row(true);
        tbl_domain_alias.set(alias, col::domain_alias::name, str("other.com"), true, false);
        tbl_domain_alias.set(alias, col::domain_alias::domain, str(other_domain, 1), true, false);
        other_plan = tbl_dial_plan.new_row(true);
        tbl_dial_plan.set(other_plan, col::dial_plan::name, str("OtherPlan"), true, false);
        tbl_dial_plan.set(other_plan, col::dial_plan::domain, str(other_domain, 1), true, false);
        for (const auto& [name, content] : pages) {
            const int row = tbl_webpages.new_row(true);
            tbl_webpages.set(row, col::webpages::name, str(name.c_str()), true, false);
            tbl_webpages.set(row, col::webpages::content, str(content.c_str()), true, false);
        }
        ctrl_run_mutex.unlock("web_ui_program", 2);
        sip_port = free_udp_port();
        http_port = free_tcp_port();
        write_call_settings(sip_port, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>");
        std::string why;
        ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why))
            << why;
        ASSERT_TRUE(wait_until([this] { return curl("POST", "/rest/system/session").status != "000"; }, 60000))
            << "the HTTP port never answered";
    }

    struct answer {
        std::string status, head, body;
    };
    answer curl(const std::string& method, const std::string& target, const std::string& body = "",
                const std::string& options = "")
    {
        std::string command = "curl -s --max-time 30 -o body.txt -D head.txt -w '%{http_code}' -X " + method;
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
    // The administrator logs in from this machine (the empty password
    // opens while none is set); the cookie.
    std::string admin_cookie(const std::string& hash = "")
    {
        const answer a =
            curl("POST", "/rest/system/session", "{\"name\":\"auth\",\"value\":\"admin " + hash + "\"}");
        std::smatch m;
        if (std::regex_search(a.head, m, std::regex("Set-Cookie: (session=[0-9a-z]{20})")))
            return m[1];
        return std::string();
    }

    // A login of the name with the password; the cookie header option.
    std::string cookie_for(const std::string& login, const std::string& password)
    {
        const str hash = md5_hex(str(password.c_str()));
        const std::string cookie = admin_cookie_of(login + " " + std::string(hash.data(), size_t(hash.length())));
        return cookie.empty() ? "" : "-H 'Cookie: " + cookie + "' -H 'Host: example.com'";
    }
    std::string admin_cookie_of(const std::string& value)
    {
        const answer a = curl("POST", "/rest/system/session", "{\"name\":\"auth\",\"value\":\"" + value + "\"}",
                              "-H 'Host: example.com'");
        std::smatch m;
        if (std::regex_search(a.head, m, std::regex("Set-Cookie: (session=[0-9a-z]{20})")))
            return m[1];
        return std::string();
    }
    // The names of the accounts, each with its type, as "name:type" sorted.
    std::vector<std::string> account_names()
    {
        std::map<std::string, std::string> type_of;
        for (auto& u : server->records("users"))
            type_of[u["row"]] = u["type"] + " domain " + u["domain"] + " plan " + u["dial_plan"];
        std::vector<std::string> names;
        for (auto& a : server->records("user_alias"))
            names.push_back(a["name"] + ":" + type_of[a["user"]]);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0;
    int domain = 0, other_domain = 0, other_plan = 0;
};

TEST_F(web_ui_program, a_stored_template_expands_for_an_administrator)
{
    if (run_command("command -v curl").empty())
        GTEST_SKIP() << "curl is not installed";
    ASSERT_EQ(mkdir("vizori", 0700), 0);
    write_whole("vizori/dict.json",
                "{\n\"de\":{\n \"tmpl\":{\n  \"hello\":\"Hallo\"\n }\n},\n\"en\":{\n \"g\":{\n  \"common\":\"Common & "
                "co\"\n },\n \"tmpl\":{\n  \"hello\":\"Hello\"\n }\n}}");
    start({{"tmpl.htm", "<p>{lng hello}|[[common]]|[[#version x]]|[[#domain name]]|[[#domain display]]|"
                        "[[#domain email_pass]]|{loop start nothing}row{loop end}|[[#file self.htm]]|{lng</p>"},
           {"self.htm", "i[[#file self.htm]]"}});
    const std::string cookie = admin_cookie();
    ASSERT_FALSE(cookie.empty());
    const answer a = curl("GET", "/tmpl.htm", "", "-H 'Cookie: " + cookie + "' -H 'Host: example.com'");
    EXPECT_EQ(a.status, "200") << a.head;
    EXPECT_EQ(a.body, "<p>Hello|Common & co|0.1.0|example.com|Example <Co>||" + std::string("|iiiiiiii|{lng</p>"));
    EXPECT_NE(a.head.find("Content-Type: text/html"), std::string::npos) << a.head;
    EXPECT_TRUE(program_output_has("Unknown loop type nothing", 30000));
}

TEST_F(web_ui_program, form_posts_store_translations_and_refuse_cross_site_links)
{
    if (run_command("command -v curl").empty())
        GTEST_SKIP() << "curl is not installed";
    start({{"show.htm", "[[hello]]/[[bye]]"}});
    const std::string cookie = "-H 'Cookie: " + admin_cookie() + "'";
    // A link from another site that carries the fields changes nothing.
    answer a = curl("GET", "/show.htm?translation=1&page=show.htm&lang=en&content=hello:Evil", "",
                    cookie + " -H 'Sec-Fetch-Site: cross-site'");
    EXPECT_EQ(a.status, "200");
    EXPECT_EQ(a.body, "/");
    EXPECT_FALSE(path_exists("vizori/dict.json"));
    EXPECT_TRUE(program_output_has("Cross-site form post to show.htm without Origin ignored", 30000));
    // The same page's own form stores the lines and answers the page.
    a = curl("POST", "/show.htm",
             "translation=1&page=show.htm&lang=en&content=hello%3AHi+%22you%22%0D%0Abye%3ASee+you", cookie);
    EXPECT_EQ(a.status, "200");
    EXPECT_EQ(a.body, "Hi \"you\"/See you");
    EXPECT_EQ(read_whole("vizori/dict.json"),
              "{\n\"en\":{\n \"show\":{\n  \"bye\":\"See you\",\n  \"hello\":\"Hi \\\"you\\\"\"\n }\n}}");
    // A multipart post (curl -F) is read the same way.
    a = curl("POST", "/show.htm", "", cookie + " -F translation=1 -F page=show.htm -F lang=en -F 'content=bye:Later'");
    EXPECT_EQ(a.body, "Hi \"you\"/Later");
    // A truncated multipart body is refused with the log line, and answered.
    a = curl("POST", "/show.htm",
             "--xyz\r\nContent-Disposition: form-data; name=\"translation\"\r\n\r\n1\r\n--xyz\r\n"
             "Content-Disposition: form-data; name=\"content\"\r\n\r\nbye:Cut",
             cookie + " -H 'Content-Type: multipart/form-data; boundary=xyz'");
    EXPECT_EQ(a.status, "200");
    EXPECT_EQ(a.body, "Hi \"you\"/Later");
    EXPECT_TRUE(program_output_has("multipart/form-data: Could not find end xyz in body", 30000));
}

TEST_F(web_ui_program, the_administrator_sets_the_password_and_restarts)
{
    if (run_command("command -v curl").empty())
        GTEST_SKIP() << "curl is not installed";
    start({{"admin.htm", "settings"}});
    const std::string cookie = "-H 'Cookie: " + admin_cookie() + "'";
    const std::string password = "Kv7#pQ2!zR9m";
    const str hash = md5_hex(str(password.c_str()));
    const std::string hash_text(hash.data(), size_t(hash.length()));
    answer a = curl("POST", "/admin.htm", "", cookie + " --data-urlencode save=Save --data-urlencode pw_pass=" + password);
    EXPECT_EQ(a.status, "200");
    EXPECT_EQ(a.body, "settings");
    EXPECT_TRUE(program_output_has("Admininistrator password changed from", 30000));
    EXPECT_EQ(admin_cookie(), "");
    EXPECT_NE(admin_cookie(hash_text), "");

    // The machine restart of a foreground run is refused and logged.
    a = curl("POST", "/admin.htm", "", cookie + " -d restart.x=4 -d restart.y=5");
    EXPECT_EQ(a.status, "200");
    EXPECT_TRUE(program_output_has("The PBX will be rebooted in 10 seconds...", 30000));
    EXPECT_TRUE(program_output_has("Reboot failed", 60000));
    EXPECT_EQ(read_whole("reboot.txt"), "{\"reason\":\"reboot\"}");
}

TEST_F(web_ui_program, accounts_are_created_by_those_who_may)
{
    if (run_command("command -v curl").empty())
        GTEST_SKIP() << "curl is not installed";
    start({{"acc.htm", "accounts"}});
    const std::string d = std::to_string(domain);
    const std::vector<std::string> before = account_names();
    ASSERT_EQ(before.size(), 1u) << before[0];

    // A user's creation and a cross-site link change nothing.
    const std::string user = cookie_for("40@example.com", "web-40");
    ASSERT_NE(user, "");
    answer a = curl("POST", "/acc.htm", "addacc=1&type=extensions&account_ext=201", user);
    EXPECT_EQ(a.body, "accounts");
    const std::string admin = cookie_for("dadmin@example.com", "dpw");
    ASSERT_NE(admin, "");
    a = curl("GET", "/acc.htm?addacc=1&type=extensions&account_ext=202", "",
             admin + " -H 'Sec-Fetch-Site: cross-site'");
    EXPECT_EQ(a.body, "accounts");
    EXPECT_EQ(account_names(), before);

    // The domain administrator creates an extension with two names and two
    // hunt groups, then imports a CSV whose line names another domain and
    // that domain's dial plan.
    a = curl("POST", "/acc.htm", "addacc=1&type=extensions&account_ext=200%2Fsales&first_name=Sam", admin);
    EXPECT_EQ(a.body, "accounts");
    curl("POST", "/acc.htm", "", admin + " -F addacc=1 -F type=hunts -F 'account=300 301/support'");
    curl("POST", "/acc.htm",
         "addacc=1&type=&csv=type%2Calias%2Cfirst_name%2Cdial_plan%2Cdomain%0Aextensions%2C500%2CAnn%2COtherPlan%2C" +
             std::to_string(other_domain),
         admin);
    const std::vector<std::string> expected = {
        "200:extensions domain " + d + " plan ",
        "300:hunts domain " + d + " plan ",
        "301:hunts domain " + d + " plan ",
        "40:extensions domain " + d + " plan ",
        "500:extensions domain " + d + " plan 0",
        "sales:extensions domain " + d + " plan ",
        "support:hunts domain " + d + " plan ",
    };
    EXPECT_EQ(account_names(), expected);
    bool ann = false;
    for (auto& x : server->records("extensions"))
        ann = ann || x["first_name"] == "Ann";
    EXPECT_TRUE(ann);

    // A user's list actions on other accounts change nothing.
    auto visible_of = [this](const std::string& name) {
        std::string user;
        for (auto& alias : server->records("user_alias"))
            if (alias["name"] == name)
                user = alias["user"];
        for (auto& u : server->records("users"))
            if (u["row"] == user)
                return u["visible"];
        return std::string("(none)");
    };
    for (const char* post : {"delete_selected=1&accounts=300", "clear_reg=1&accounts=200",
                             "remove_email=1&accounts=200", "acc_action=adrbook_off&accounts=200"}) {
        a = curl("POST", "/acc.htm", post, user);
        EXPECT_EQ(a.body, "accounts") << post;
    }
    EXPECT_EQ(account_names(), expected);
    EXPECT_EQ(visible_of("200"), "");
    // The domain administrator's do.
    curl("POST", "/acc.htm", "acc_action=adrbook_off&accounts=+200++sales+nobody+", admin);
    EXPECT_EQ(visible_of("200"), "false");
    curl("POST", "/acc.htm", "", admin + " -F delete_selected.x=3 -F delete_selected.y=4 -F 'accounts=301 support'");
    std::vector<std::string> left = expected;
    left.erase(std::remove_if(left.begin(), left.end(),
                              [](const std::string& n) { return n.rfind("301:", 0) == 0 || n.rfind("support:", 0) == 0; }),
               left.end());
    EXPECT_EQ(account_names(), left);

    // Dial plans of the list: only the domain's own are deleted, and only by
    // those who may edit accounts.
    a = curl("POST", "/acc.htm", "delete_dialplan=1&dialplan_" + std::to_string(other_plan) + "=on", admin);
    EXPECT_EQ(a.body, "accounts");
    EXPECT_EQ(server->records("dial_plan").size(), 1u);
}

TEST_F(web_ui_program, the_translation_service_replaces_the_dictionary)
{
    if (run_command("command -v curl").empty() || run_command("command -v openssl").empty())
        GTEST_SKIP() << "curl or openssl is not installed";
    run_command("openssl req -x509 -newkey rsa:2048 -nodes -keyout service.key -out service.crt -days 2 "
                "-subj /CN=127.0.0.1 2>/dev/null");
    const std::string script =
        "import http.server, json, ssl, sys\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "    def do_POST(self):\n"
        "        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))\n"
        "        with open('asked.txt', 'ab') as f:\n"
        "            f.write(self.path.encode() + b' ' + self.headers.get('Content-Type', '').encode() + b' ' + body + b'\\n')\n"
        "        answer = [{'file': 'show.htm', 'entry': 'hello', 'lang': 'en', 'content': 'From the service'},\n"
        "                  {'file': 'x.htm', 'entry': 'y', 'lang': '', 'content': 'lost'}, 7]\n"
        "        data = json.dumps(answer).encode()\n"
        "        self.send_response(200)\n"
        "        self.send_header('Content-Type', 'application/json')\n"
        "        self.send_header('Content-Length', str(len(data)))\n"
        "        self.end_headers()\n"
        "        self.wfile.write(data)\n"
        "    def log_message(self, *args):\n"
        "        pass\n"
        "server = http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H)\n"
        "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "context.load_cert_chain('service.crt', 'service.key')\n"
        "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
        "print('serving', flush=True)\n"
        "server.serve_forever()\n";
    write_whole("service.py", script);
    const int service_port = free_tcp_port();
    const std::string pid = run_command("/usr/bin/python3 service.py " + std::to_string(service_port) +
                                        " > service.txt 2>&1 & echo $!");
    struct stop_service {
        std::string pid;
        ~stop_service() { run_command("kill " + pid); }
    } stopper{pid};
    ASSERT_TRUE(wait_until([] { return read_whole("service.txt").find("serving") != std::string::npos; }, 60000));
    start({{"show.htm", "[[hello]]"}}, service_port);
    const std::string cookie = "-H 'Cookie: " + admin_cookie() + "'";
    const answer a = curl("POST", "/show.htm", "edit_texts=1&editmode=false", cookie);
    EXPECT_EQ(a.status, "200");
    ASSERT_TRUE(wait_until([] { return path_exists("vizori/dict.json"); }, 60000));
    EXPECT_EQ(read_whole("asked.txt"), "/dict application/json {\"action\":\"get-latest\",\"code\":\"pbx\"}\n");
    EXPECT_EQ(read_whole("vizori/dict.json"), "{\n\"en\":{\n \"show\":{\n  \"hello\":\"From the service\"\n }\n}}");
    EXPECT_TRUE(program_output_has("Language entry x y has no language", 30000));
    EXPECT_EQ(curl("GET", "/show.htm", "", cookie).body, "From the service");
}

} // namespace

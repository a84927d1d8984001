// The web interface's pages through the started program, fetched with curl
// by a logged-in administrator: a stored template's texts come from the
// "dict.json" the program saved in the user web folder before it started,
// its directives give the build's version and the request's domain (never
// an encrypted column), a self-include stops at its depth and an unknown
// loop shows nothing.
#include <sys/stat.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <regex>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/threads.h"
#include "net/dictionary.h"
#include "crypto/hash.h"
#include "pbx/account/account_create.h"

namespace {

class web_ui_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    // service_port names the translation service (0: none). The accounts,
    // trunks and prepare (run under the lock after the common rows) add
    // what a test needs.
    void start(const std::map<std::string, std::string>& pages, int service_port = 0)
    {
        translation_port = service_port;
        server = std::make_unique<served_pbx>(child_setup, translation_port);
        domain = prepare_call_tables("example.com", accounts, trunks,
                                     {{"email_pass", "mail-secret"}, {"display", "Example <Co>"}});
        ASSERT_NE(domain, 0);
        ctrl_run_mutex.lock("web_ui_program", 1);
        // The extension's web password, a domain administrator, a second
        // domain with a dial plan of its own.
        for (int row = 1; row < tbl_extensions.get_next_row(); row++)
            if (tbl_extensions.row_exists(row))
                tbl_extensions.set(row, col::extensions::web_pass, str("web-40"), save::now);
        const int admin = tbl_admins.new_row(true);
        tbl_admins.set(admin, col::admins::name, str("dadmin"), save::now);
        tbl_admins.set(admin, col::admins::domain, str(domain, 1), save::now);
        tbl_admins.set(admin, col::admins::password, str("dpw"), save::now);
        other_domain = tbl_domains.new_row(true);
        tbl_domains.set(other_domain, col::domains::name, str("other.com"), save::now);
        const int alias = tbl_domain_alias.new_row(true);
        tbl_domain_alias.set(alias, col::domain_alias::name, str("other.com"), save::now);
        tbl_domain_alias.set(alias, col::domain_alias::domain, str(other_domain, 1), save::now);
        other_plan = tbl_dial_plan.new_row(true);
        tbl_dial_plan.set(other_plan, col::dial_plan::name, str("OtherPlan"), save::now);
        tbl_dial_plan.set(other_plan, col::dial_plan::domain, str(other_domain, 1), save::now);
        for (const auto& [name, content] : pages) {
            const int row = tbl_webpages.new_row(true);
            tbl_webpages.set(row, col::webpages::name, str(name.c_str()), save::now);
            tbl_webpages.set(row, col::webpages::content, str(content.c_str()), save::now);
        }
        if (prepare)
            prepare();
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

    // Stops the program with SIGTERM and starts it again in the same
    // folder, from what it stored.
    void restart()
    {
        ASSERT_EQ(server->stop_with(SIGTERM, 60000), 0) << read_whole("output.txt");
        server = std::make_unique<served_pbx>(child_setup, translation_port);
        std::string why;
        ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why)) << why;
        ASSERT_TRUE(wait_until([this] { return curl("POST", "/rest/system/session").status != "000"; }, 60000))
            << "the HTTP port never answered after the restart";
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
    // In the started program: the translation service on its port (0: none).
    static void child_setup(int service_port)
    {
        if (service_port) {
            translation_service.host = str(("127.0.0.1:" + std::to_string(service_port)).c_str());
            translation_service.check_certificate = false;
        }
    }
    int translation_port = 0;
    std::vector<call_account> accounts = {{"40", "secret-40", ""}};
    std::vector<call_trunk> trunks;
    std::function<void()> prepare;
    int sip_port = 0, http_port = 0;
    int domain = 0, other_domain = 0, other_plan = 0, other_trunk = 0;
};

TEST_F(web_ui_program, a_stored_template_expands_for_an_administrator)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_EQ(mkdir("vizori", 0700), 0);
    write_whole("vizori/dict.json",
                "{\n\"de\":{\n \"tmpl\":{\n  \"hello\":\"Hallo\"\n }\n},\n\"en\":{\n \"g\":{\n  \"common\":\"Common & "
                "co\"\n },\n \"tmpl\":{\n  \"hello\":\"Hello\"\n }\n}}");
    ASSERT_NO_FATAL_FAILURE(start({{"tmpl.htm", "<p>{lng hello}|[[common]]|[[#version x]]|[[#domain name]]|[[#domain display]]|"
                        "[[#domain email_pass]]|{loop start nothing}row{loop end}|[[#file self.htm]]|{lng</p>"},
           {"self.htm", "i[[#file self.htm]]"}}));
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
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start({{"show.htm", "[[hello]]/[[bye]]"}}));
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
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start({{"admin.htm", "settings"}}));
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
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start({{"acc.htm", "accounts"}}));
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

// The domain's limits hold for the account form's post as for the REST
// creation: a domain administrator makes what fits (extension 40 is the
// first of two), and a post that would pass a limit makes nothing, be it
// one extension, hunt groups by name or a CSV import.
TEST_F(web_ui_program, the_account_form_is_held_to_the_domain_limits)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    prepare = [this] {
        tbl_domains.set(domain, str("max_extensions"), str("2"), save::now);
        tbl_domains.set(domain, str("max_hunts"), str("1"), save::now);
    };
    ASSERT_NO_FATAL_FAILURE(start({{"acc.htm", "accounts"}}));
    const std::string d = std::to_string(domain);
    const std::string admin = cookie_for("dadmin@example.com", "dpw");
    ASSERT_NE(admin, "");

    EXPECT_EQ(curl("POST", "/acc.htm", "addacc=1&type=extensions&account_ext=200", admin).body, "accounts");
    const std::vector<std::string> made = {"200:extensions domain " + d + " plan ",
                                           "40:extensions domain " + d + " plan "};
    EXPECT_EQ(account_names(), made);
    EXPECT_EQ(curl("POST", "/acc.htm", "addacc=1&type=extensions&account_ext=201", admin).body, "accounts");
    EXPECT_TRUE(program_output_has("Add accounts: the domain's limit max_extensions (2) is reached; nothing created",
                                   30000));
    curl("POST", "/acc.htm", "", admin + " -F addacc=1 -F type=hunts -F 'account=300 301'");
    EXPECT_TRUE(program_output_has("Add accounts: the domain's limit max_hunts (1) is reached; nothing created", 30000));
    curl("POST", "/acc.htm", "addacc=1&type=&csv=type%2Calias%0Aextensions%2C500%0Ahunts%2C300%0A", admin);
    EXPECT_EQ(account_names(), made);
    // One hunt group fits.
    curl("POST", "/acc.htm", "addacc=1&type=hunts&account=300", admin);
    const std::vector<std::string> with_hunt = {"200:extensions domain " + d + " plan ",
                                                "300:hunts domain " + d + " plan ",
                                                "40:extensions domain " + d + " plan "};
    EXPECT_EQ(account_names(), with_hunt);
}

TEST_F(web_ui_program, the_translation_service_replaces_the_dictionary)
{
    if (run_command("command -v curl").empty() || run_command("command -v openssl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or openssl is not installed";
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
    ASSERT_NO_FATAL_FAILURE(start({{"show.htm", "[[hello]]"}}, service_port));
    const std::string cookie = "-H 'Cookie: " + admin_cookie() + "'";
    const answer a = curl("POST", "/show.htm", "edit_texts=1&editmode=false", cookie);
    EXPECT_EQ(a.status, "200");
    ASSERT_TRUE(wait_until([] { return path_exists("vizori/dict.json"); }, 60000));
    EXPECT_EQ(read_whole("asked.txt"), "/dict application/json {\"action\":\"get-latest\",\"code\":\"pbx\"}\n");
    EXPECT_EQ(read_whole("vizori/dict.json"), "{\n\"en\":{\n \"show\":{\n  \"hello\":\"From the service\"\n }\n}}");
    EXPECT_TRUE(program_output_has("Language entry x y has no language", 30000));
    EXPECT_EQ(curl("GET", "/show.htm", "", cookie).body, "From the service");
}

// The session values a page shows through a text of the dictionary.
const char* const state_dictionary =
    "{\n\"en\":{\n \"g\":{\n  \"state\":\"{im_delivered}|{domain}|{primary_name}|{alias_name}|{location}\"\n }\n}}";

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::string cell_of(const std::vector<std::map<std::string, std::string>>& rows, const std::string& key,
                    const std::string& value, const std::string& column)
{
    for (auto& row : rows) {
        auto k = row.find(key);
        if (k != row.end() && k->second == value) {
            auto c = row.find(column);
            return c == row.end() ? std::string() : c->second;
        }
    }
    return "(none)";
}

TEST_F(web_ui_program, system_and_domain_forms_act_for_those_who_may)
{
    if (run_command("command -v curl").empty() || run_command("command -v openssl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or openssl is not installed";
    ASSERT_EQ(mkdir("vizori", 0700), 0);
    write_whole("vizori/dict.json", state_dictionary);
    trunks = {{"carrier", "127.0.0.1:5099", "", ""}};
    prepare = [] {
        const int row = tbl_pnp_parms.new_row(true);
        tbl_pnp_parms.set(row, col::pnp_parms::name, str("ntp_server"), save::now);
        tbl_pnp_parms.set(row, col::pnp_parms::value, str("old"), save::now);
    };
    ASSERT_NO_FATAL_FAILURE(start({{"dom.htm", "{lng state}"}}));
    const std::string d = std::to_string(domain), other = std::to_string(other_domain);
    std::string trunk;
    for (auto& t : server->records("trunks"))
        if (t["name"] == "carrier")
            trunk = t["row"];
    ASSERT_NE(trunk, "");
    const std::string user = cookie_for("40@example.com", "web-40");
    const std::string dadmin = cookie_for("dadmin@example.com", "dpw");
    const std::string admin = "-H 'Cookie: " + admin_cookie_of("admin ") + "' -H 'Host: example.com'";
    ASSERT_NE(user, "");
    ASSERT_NE(dadmin, "");
    auto domain_cell = [this](const std::string& column) {
        return cell_of(server->records("domains"), "row", std::to_string(domain), column);
    };

    // The domain's settings: a user changes nothing; its administrator the
    // named columns but never a limit, another domain's name or dial plan.
    answer a = curl("POST", "/dom.htm", "editdomain=1&display=By+user", user);
    EXPECT_EQ(a.status, "200");
    EXPECT_EQ(domain_cell("display"), "Example <Co>");
    curl("POST", "/dom.htm",
         "editdomain=1&form:display=New+Co&max_calls=7&x::max_calls=8&name=other.com&default_dialplan=" +
             std::to_string(other_plan) + "&nocolumn=1",
         dadmin);
    EXPECT_EQ(domain_cell("display"), "New Co");
    EXPECT_EQ(domain_cell("max_calls"), "");
    EXPECT_EQ(domain_cell("name"), "example.com");
    EXPECT_EQ(domain_cell("default_dialplan"), "");
    EXPECT_TRUE(program_output_has("Domain name other.com belongs to another domain", 30000));

    // Plug-and-play parameters: only the names of rows.
    curl("POST", "/dom.htm", "savepnp=1&ntp_server=pool.example&unknown=1", dadmin);
    EXPECT_EQ(cell_of(server->records("pnp_parms"), "name", "ntp_server", "value"), "old");
    curl("POST", "/dom.htm", "savepnp=1&ntp_server=pool.example&unknown=1", admin);
    EXPECT_EQ(cell_of(server->records("pnp_parms"), "name", "ntp_server", "value"), "pool.example");
    EXPECT_EQ(server->records("pnp_parms").size(), 1u);

    // Page templates: stored once per page, domain and account; a user
    // stores none and a name leaving the folder is refused.
    curl("POST", "/dom.htm", "templates=1&page=fresh.htm&content=From+user", user);
    curl("POST", "/dom.htm", "", admin + " -F templates=1 -F page=../up.htm -F content=Up");
    EXPECT_EQ(cell_of(server->records("webpages"), "name", "fresh.htm", "content"), "(none)");
    EXPECT_EQ(cell_of(server->records("webpages"), "name", "../up.htm", "content"), "(none)");
    curl("POST", "/dom.htm", "templates=1&page=fresh.htm&content=First", admin);
    curl("POST", "/dom.htm", "", admin + " -F templates=1 -F page=fresh.htm -F content=Second");
    int fresh = 0;
    for (auto& w : server->records("webpages"))
        if (w["name"] == "fresh.htm") {
            fresh++;
            EXPECT_EQ(w["content"], "Second");
            EXPECT_EQ(w["domain"], "");  // the administrator works on no domain yet
            EXPECT_NE(w["timestamp"].find(" GMT"), std::string::npos) << w["timestamp"];
        }
    EXPECT_EQ(fresh, 1);
    EXPECT_EQ(curl("GET", "/fresh.htm", "", admin).body, "Second");

    // A user neither registers nor changes the domain's trunk; its
    // administrators have it register again.
    curl("POST", "/dom.htm", "savetrunk=1&trunk=" + trunk + "&text=name%3Aevil", user);
    curl("POST", "/dom.htm", "trunkreg=" + trunk, user);
    EXPECT_EQ(cell_of(server->records("trunks"), "row", trunk, "name"), "carrier");
    curl("POST", "/dom.htm", "trunkreg=" + trunk, dadmin);
    EXPECT_TRUE(program_output_has("Web interface triggered reregistration of trunk " + trunk, 30000));
    int registrations = 0;
    for (const std::string& line : split_lines(read_whole("output.txt")))
        registrations += line.find("Web interface triggered reregistration of trunk") != std::string::npos;
    EXPECT_EQ(registrations, 1);
    curl("POST", "/dom.htm", "testemail=1", admin);
    // The test mail reaches the text-mail sender, which has no sender
    // address in this folder.
    EXPECT_TRUE(program_output_has("No from address for sending text email", 30000));

    // A certificate and key become a row of their subject; a key of another
    // certificate or a delete of the row leave none.
    run_command("openssl req -x509 -newkey rsa:2048 -nodes -keyout a.key -out a.crt -days 2 "
                "-subj /CN=web.example/OU=voice 2>/dev/null");
    run_command("openssl req -x509 -newkey rsa:2048 -nodes -keyout b.key -out b.crt -days 2 "
                "-subj /CN=other.example 2>/dev/null");
    auto certificate_row = [this] {
        for (auto& row : server->records("certificates"))
            if (row.count("subject") && row["subject"].find("web.example") != std::string::npos)
                return row["row"];
        return std::string();
    };
    curl("POST", "/dom.htm", "", admin + " -F importcert=1 -F type=domain -F public=@a.crt -F private=@b.key");
    EXPECT_EQ(certificate_row(), "");
    curl("POST", "/dom.htm", "", dadmin + " -F importcert=1 -F type=domain -F public=@a.crt -F private=@a.key");
    EXPECT_EQ(certificate_row(), "");
    curl("POST", "/dom.htm", "", admin + " -F importcert=1 -F type=domain -F public=@a.crt -F private=@a.key");
    const std::string cert = certificate_row();
    ASSERT_NE(cert, "") << read_whole("output.txt");
    curl("POST", "/dom.htm", "deletecert=" + cert, admin);
    EXPECT_EQ(certificate_row(), "");
    // A certificate the server presents is no row without its key, and a
    // new default one takes the old one's row.
    auto rows_of = [this](const std::string& column, const std::string& value) {
        int count = 0;
        for (auto& row : server->records("certificates"))
            count += row.count(column) && row[column] == value;
        return count;
    };
    for (const char* type : {"default", "domain"})
        curl("POST", "/dom.htm", "", admin + " -F importcert=1 -F type=" + type + " -F public=@b.crt");
    EXPECT_EQ(rows_of("subject", "other.example"), 0);
    EXPECT_TRUE(program_output_has("Certificate import: a domain or default certificate needs its private key", 30000));
    curl("POST", "/dom.htm", "", admin + " -F importcert=1 -F type=default -F public=@b.crt -F private=@b.key");
    curl("POST", "/dom.htm", "", admin + " -F importcert=1 -F type=default -F public=@a.crt -F private=@a.key");
    EXPECT_EQ(rows_of("type", "default"), 1);
    EXPECT_EQ(rows_of("subject", "other.example"), 0);
    EXPECT_EQ(certificate_row(), cell_of(server->records("certificates"), "type", "default", "row"));

    // The administrator's working domain, by number or by name, and the
    // domain chosen for editing with its names.
    a = curl("GET", "/dom.htm?gotodomain=other.com", "", admin);
    EXPECT_EQ(a.body, "|" + other + "|||");
    a = curl("GET", "/dom.htm?gotodomain=" + d, "", admin);
    EXPECT_EQ(a.body, "|" + d + "|||");
    a = curl("POST", "/dom.htm", "domainedit=" + other, admin);
    EXPECT_EQ(a.body, "|" + other + "|other.com||");
    a = curl("POST", "/dom.htm", "gotodomain=" + other, dadmin);
    EXPECT_EQ(a.body.find("|" + other + "|"), std::string::npos) << a.body;

    // An alias deleted by its name takes its domain when it was the last.
    curl("POST", "/dom.htm", "domaindel=other.com", dadmin);
    EXPECT_NE(cell_of(server->records("domain_alias"), "name", "other.com", "domain"), "(none)");
    curl("POST", "/dom.htm", "domaindel=other.com", admin);
    EXPECT_EQ(cell_of(server->records("domain_alias"), "name", "other.com", "domain"), "(none)");
    EXPECT_EQ(cell_of(server->records("domains"), "row", other, "name"), "(none)");
}

// A trunk offered to every domain is the system administrator's to make:
// the REST routes skip "global" for anybody else, but the trunk forms of
// the pages took it from a domain's administrator, whose trunk then
// carried the calls of other tenants that pick global trunks.
TEST_F(web_ui_program, only_the_system_administrator_makes_a_trunk_global_in_the_trunk_forms)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    trunks = {{"carrier", "127.0.0.1:5099", "", ""}};
    ASSERT_NO_FATAL_FAILURE(start({{"dom.htm", "page"}}));
    const std::string dadmin = cookie_for("dadmin@example.com", "dpw");
    const std::string admin = "-H 'Cookie: " + admin_cookie_of("admin ") + "' -H 'Host: example.com'";
    ASSERT_NE(dadmin, "");
    auto trunk_cell = [this](const std::string& name, const std::string& column) {
        return cell_of(server->records("trunks"), "name", name, column);
    };
    const std::string carrier = trunk_cell("carrier", "row");
    ASSERT_NE(carrier, "(none)");

    EXPECT_EQ(curl("POST", "/dom.htm", "addtrunk=Add&name=second&type=gateway&reg_global=true&reg_registrar=127.0.0.1%3A5098",
                   dadmin).status,
              "200");
    EXPECT_EQ(trunk_cell("second", "domain"), std::to_string(domain));
    EXPECT_NE(trunk_cell("second", "global"), "true");
    EXPECT_EQ(trunk_cell("second", "reg_registrar"), "127.0.0.1:5098");
    curl("POST", "/dom.htm", "savetrunk=1&trunk=" + carrier + "&text=global%3Atrue%0Adirection%3Aout", dadmin);
    EXPECT_EQ(trunk_cell("carrier", "dir"), "out");
    EXPECT_NE(trunk_cell("carrier", "global"), "true");

    // The system administrator, viewing the domain, may.
    curl("POST", "/dom.htm", "gotodomain=" + std::to_string(domain), admin);
    curl("POST", "/dom.htm", "savetrunk=1&trunk=" + carrier + "&text=global%3Atrue", admin);
    EXPECT_EQ(trunk_cell("carrier", "global"), "true");
}

// The domain form of the pages took from a domain's administrator the
// settings that the domain settings route keeps for the system
// administrator (the credit, the limits but four, the free parameters,
// the billing, the visibility) and a name outside the domain's own names.
TEST_F(web_ui_program, the_domain_form_keeps_the_system_administrators_settings_to_him)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start({{"dom.htm", "page"}}));
    const std::string dadmin = cookie_for("dadmin@example.com", "dpw");
    const std::string admin = "-H 'Cookie: " + admin_cookie_of("admin ") + "' -H 'Host: example.com'";
    ASSERT_NE(dadmin, "");
    auto domain_cell = [this](const std::string& column) {
        return cell_of(server->records("domains"), "row", std::to_string(domain), column);
    };
    const std::string reserved = "credit=500&max_hunts=9&max_trunk_calls=9&parm1=p1&bill_plan=free&visible=false&cdr_keep=1";
    EXPECT_EQ(curl("POST", "/dom.htm", "editdomain=1&display=Own+Co&name=unknown.example&" + reserved, dadmin).status,
              "200");
    EXPECT_EQ(domain_cell("display"), "Own Co");
    for (const char* column : {"credit", "max_hunts", "max_trunk_calls", "parm1", "bill_plan", "visible", "cdr_keep"})
        EXPECT_EQ(domain_cell(column), "") << column;
    EXPECT_EQ(domain_cell("name"), "example.com");

    // The system administrator, viewing the domain, sets them.
    curl("POST", "/dom.htm", "gotodomain=" + std::to_string(domain), admin);
    curl("POST", "/dom.htm", "editdomain=1&" + reserved, admin);
    EXPECT_EQ(domain_cell("credit"), "500");
    EXPECT_EQ(domain_cell("max_hunts"), "9");
    EXPECT_EQ(domain_cell("parm1"), "p1");
}

// The account form of the pages made what the account creation route
// refuses: a CO line on another tenant's trunk and an extension with
// passwords that the password policy refuses.
TEST_F(web_ui_program, the_account_form_makes_no_account_that_the_creation_route_refuses)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    prepare = [this] {
        const int trunk = tbl_trunks.new_row(true);
        tbl_trunks.set(trunk, col::trunks::name, str("theirs"), save::later);
        tbl_trunks.set(trunk, col::trunks::domain, str(other_domain, 1), save::now);
        other_trunk = trunk;
    };
    trunks = {{"ours", "127.0.0.1:5099", "", ""}};
    ASSERT_NO_FATAL_FAILURE(start({{"acc.htm", "accounts"}}));
    const std::string admin = cookie_for("dadmin@example.com", "dpw");
    ASSERT_NE(admin, "");
    const std::vector<std::string> before = account_names();

    curl("POST", "/acc.htm", "addacc=1&type=colines&account=co1&trunk=" + std::to_string(other_trunk), admin);
    EXPECT_TRUE(program_output_has("a CO line needs \"trunk\", the number of a trunk of the domain", 30000));
    curl("POST", "/acc.htm", "addacc=1&type=extensions&account_ext=250&password=1234", admin);
    curl("POST", "/acc.htm", "addacc=1&type=extensions&account_ext=251&web_pass=abcd", admin);
    EXPECT_TRUE(program_output_has("the web password (\"web_pass\") does not meet the password policy", 30000));
    EXPECT_EQ(account_names(), before);

    // What the route takes the form takes too.
    std::string ours;
    for (auto& t : server->records("trunks"))
        if (t["name"] == "ours")
            ours = t["row"];
    curl("POST", "/acc.htm", "addacc=1&type=colines&account=co1&trunk=" + ours, admin);
    curl("POST", "/acc.htm", "addacc=1&type=extensions&account_ext=250&password=Sip-Pass-250x", admin);
    const std::vector<std::string> names = account_names();
    EXPECT_EQ(names.size(), before.size() + 2);
    EXPECT_EQ(cell_of(server->records("colines"), "trunk", ours, "trunk"), ours);
}

TEST_F(web_ui_program, user_data_forms_act_on_the_own_account)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_EQ(mkdir("vizori", 0700), 0);
    write_whole("vizori/dict.json", state_dictionary);
    accounts = {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}};
    int schedule_40 = 0, schedule_41 = 0;
    prepare = [&schedule_40, &schedule_41] {
        // The user's own conference schedule and another one's.
        const int forty = tbl_user_alias.find_first(col::user_alias::name, str("40"));
        const int fortyone = tbl_user_alias.find_first(col::user_alias::name, str("41"));
        schedule_40 = tbl_schedules.new_row(true);
        tbl_schedules.set(schedule_40, col::schedules::moderator, tbl_user_alias.get(forty, col::user_alias::user),
                          save::now);
        tbl_schedules.set(schedule_40, col::schedules::mpin, str("777"), save::now);
        schedule_41 = tbl_schedules.new_row(true);
        tbl_schedules.set(schedule_41, col::schedules::moderator,
                          tbl_user_alias.get(fortyone, col::user_alias::user), save::now);
        const int forty_account = tbl_user_alias.get(forty, col::user_alias::user).to_int();
        tbl_extensions.set(tbl_users.get(forty_account, col::users::id).to_int(), str("email_address"),
                           str("forty@example.com"), save::now);
        // The domain's own sender address.
        tbl_domains.set(tbl_users.get(forty_account, col::users::domain).to_int(), col::domains::email_from,
                        str("pbx@example.com"), save::now);
    };
    ASSERT_NO_FATAL_FAILURE(start({{"me.htm", "{lng state}"}}));
    ASSERT_EQ(mkdir("recordings", 0700) == 0 || path_exists("recordings"), true);
    // A schedule's recording is named after its row, not its PIN.
    write_whole("recordings/conference777.wav", "RIFF-other");
    write_whole("recordings/conference" + std::to_string(schedule_40) + ".wav", "RIFF-recording");
    const std::string user = cookie_for("40@example.com", "web-40");
    ASSERT_NE(user, "");
    std::string forty;
    for (auto& alias : server->records("user_alias"))
        if (alias["name"] == "40")
            forty = alias["user"];

    // Instant messages reach the other enabled extensions that match.
    answer a = curl("POST", "/me.htm", "sendim=Send&im_dest=*&im_msg=Hello", user);
    EXPECT_EQ(a.body, "2|" + std::to_string(domain) + "|||");
    a = curl("POST", "/me.htm", "sendim=Send&im_dest=41+5*&im_msg=Hello", user);
    EXPECT_EQ(a.body, "1|" + std::to_string(domain) + "|||");

    // The location: a number other than 0.
    curl("POST", "/me.htm", "setloc=1&location=0", user);
    EXPECT_EQ(cell_of(server->records("users"), "row", forty, "location"), "");
    a = curl("POST", "/me.htm", "setloc=1&location=3", user);
    EXPECT_EQ(cell_of(server->records("users"), "row", forty, "location"), "3");
    EXPECT_EQ(a.body, "1|" + std::to_string(domain) + "|||3");

    // The welcome e-mail goes to the account's own addresses.
    curl("POST", "/me.htm", "welcome=1", user);
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& mail : server->mails())
                if (mail.at("to").find("<forty@example.com>") != std::string::npos)
                    return true;
            return false;
        },
        30000));

    // Conference schedules: only the moderator's own.
    a = curl("GET", "/me.htm?delete_conf=" + std::to_string(schedule_41), "", user);
    EXPECT_EQ(a.status, "200");
    EXPECT_TRUE(program_output_has("Cannot delete conference because ID does not match moderator ID", 30000));
    EXPECT_EQ(cell_of(server->records("schedules"), "row", std::to_string(schedule_41), "row"),
              std::to_string(schedule_41));
    a = curl("GET", "/me.htm?load_conf=" + std::to_string(schedule_41), "", user);
    EXPECT_EQ(a.body, "1|" + std::to_string(domain) + "|||3");
    a = curl("GET", "/me.htm?load_conf=" + std::to_string(schedule_40), "", user);
    EXPECT_EQ(a.body, "RIFF-recording");
    EXPECT_NE(a.head.find("Content-Type: audio/wav"), std::string::npos) << a.head;
    // No invitation can be made yet: the page answers.
    a = curl("GET", "/me.htm?sched_conf=" + std::to_string(schedule_40), "", user);
    EXPECT_EQ(a.body, "1|" + std::to_string(domain) + "|||3");
    curl("GET", "/me.htm?delete_conf=" + std::to_string(schedule_40), "", user);
    EXPECT_EQ(cell_of(server->records("schedules"), "row", std::to_string(schedule_40), "row"), "(none)");
}

// The moderator's list of conferences links the recording of a booking to a
// player: the link plays it to the moderator, and the same link to another
// one's booking plays nothing.
TEST_F(web_ui_program, the_listed_recording_of_a_conference_plays_to_its_moderator)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_EQ(mkdir("vizori", 0700), 0);
    write_whole("vizori/dict.json", state_dictionary);
    accounts = {{"40", "secret-40", ""}, {"41", "secret-41", ""}};
    int own = 0, theirs = 0;
    prepare = [&own, &theirs] {
        for (const auto& [name, row] : {std::pair<const char*, int*>{"40", &own}, {"41", &theirs}}) {
            *row = tbl_schedules.new_row(true);
            const int alias = tbl_user_alias.find_first(col::user_alias::name, str(name));
            tbl_schedules.set(*row, col::schedules::moderator, tbl_user_alias.get(alias, col::user_alias::user),
                              save::now);
            tbl_schedules.set(*row, col::schedules::name, str("Booked"), save::now);
            tbl_schedules.set(*row, col::schedules::record, str("true"), save::now);
            tbl_schedules.set(*row, col::schedules::mpin, str("777"), save::now);
        }
    };
    ASSERT_NO_FATAL_FAILURE(start({{"me.htm", "{lng state}"}}));
    ASSERT_EQ(mkdir("recordings", 0700) == 0 || path_exists("recordings"), true);
    // Half a second of 8 kHz 16-bit mono silence.
    std::string wav = "RIFF";
    auto le = [&wav](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            wav += char((v >> (8 * i)) & 0xff);
    };
    le(36 + 8000, 4);
    wav += "WAVEfmt ";
    for (const auto& [v, n] : std::vector<std::pair<uint32_t, int>>{{16, 4}, {1, 2}, {1, 2}, {8000, 4}, {16000, 4}, {2, 2}, {16, 2}})
        le(v, n);
    wav += "data";
    le(8000, 4);
    wav += std::string(8000, '\0');
    for (const int row : {own, theirs})
        write_whole("recordings/conference" + std::to_string(row) + ".wav", wav);
    const std::string user = cookie_for("40@example.com", "web-40");
    ASSERT_NE(user, "");

    answer a = curl("GET", "/rest/domain/example.com/account/40/list/list_confs", "", user);
    ASSERT_EQ(a.status, "200") << a.head << a.body;
    std::smatch link;
    ASSERT_TRUE(std::regex_search(a.body, link, std::regex("src=\\\\\"(playback\\.wav\\?file=[^\\\\\"]+)"))) << a.body;
    const std::string target = link[1];
    EXPECT_EQ(target, "playback.wav?file=recordings%2fconference" + std::to_string(own) + ".wav");
    a = curl("GET", "/" + target, "", user);
    EXPECT_EQ(a.status, "200") << target << "\n" << a.head;
    EXPECT_NE(a.head.find("audio/"), std::string::npos) << a.head;
    EXPECT_EQ(a.body.substr(0, 4), "RIFF") << a.head;
    // The same kind of link to the other one's booking is no player.
    const std::string other = "playback.wav?file=recordings%2fconference" + std::to_string(theirs) + ".wav";
    a = curl("GET", "/" + other, "", user);
    EXPECT_EQ(a.body.substr(0, 4) == "RIFF", false) << other << "\n" << a.head;
}

// A ring-back that names a stored audio file, by its row or by its file,
// plays it only when the file is the domain's own or the system's: the
// domain administrator who names another tenant's upload or a message in
// the recordings folder gets the default ring-back, on the phone and on the
// user's player, never the other tenant's file.
TEST_F(web_ui_program, a_ringback_of_another_tenant_is_passed_over)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    accounts = {{"40", "secret-40", ""}};
    std::map<std::string, int> rows;
    int forty = 0;
    prepare = [this, &rows, &forty] {
        for (const auto& [name, owner] : std::vector<std::pair<std::string, int>>{
                 {"own", domain}, {"system", 0}, {"foreign", other_domain}}) {
            const int row = tbl_audiofiles.new_row(true);
            tbl_audiofiles.set(row, col::audiofiles::name, str(("audio_upload/" + name + ".wav").c_str()), save::now);
            tbl_audiofiles.set(row, col::audiofiles::domain, owner == 0 ? str() : str(owner, 1), save::now);
            rows[name] = row;
        }
        forty = tbl_user_alias.get(tbl_user_alias.find_first(col::user_alias::name, str("40")),
                                   col::user_alias::user).to_int();
    };
    ASSERT_NO_FATAL_FAILURE(start({}));
    ASSERT_EQ(mkdir("audio_upload", 0700), 0);
    ASSERT_EQ(mkdir("recordings", 0700) == 0 || path_exists("recordings"), true);
    // 8 kHz 16-bit mono silence, of a length of its own for each file.
    std::map<std::string, std::string> waves;
    const std::string greeting = "recordings/name" + std::to_string(forty) + ".wav";
    for (const auto& [file, samples] : std::vector<std::pair<std::string, uint32_t>>{
             {"audio_upload/own.wav", 800}, {"audio_upload/system.wav", 1600},
             {"audio_upload/foreign.wav", 2400}, {"recordings/msg1.wav", 3200}, {greeting, 4000}}) {
        std::string& wav = waves[file];
        auto le = [&wav](uint32_t v, int bytes) {
            for (int i = 0; i < bytes; i++)
                wav += char((v >> (8 * i)) & 0xff);
        };
        wav = "RIFF";
        le(36 + 2 * samples, 4);
        wav += "WAVEfmt ";
        for (const auto& [v, n] : std::vector<std::pair<uint32_t, int>>{
                 {16, 4}, {1, 2}, {1, 2}, {8000, 4}, {16000, 4}, {2, 2}, {16, 2}})
            le(v, n);
        wav += "data";
        le(2 * samples, 4);
        wav += std::string(2 * samples, '\0');
        write_whole(file, wav);
    }
    const std::string user = cookie_for("40@example.com", "web-40");
    const std::string dadmin = cookie_for("dadmin@example.com", "dpw");
    ASSERT_NE(user, "");
    ASSERT_NE(dadmin, "");
    struct row {
        std::string value;  // the account's ring-back
        std::string heard;  // the file played, or "" for none of these
    };
    const row cases[] = {
        {std::to_string(rows["own"]), "audio_upload/own.wav"},
        {std::to_string(rows["system"]), "audio_upload/system.wav"},
        {std::to_string(rows["foreign"]), ""},
        {"audio_upload/own.wav", "audio_upload/own.wav"},
        {"audio_upload/foreign.wav", ""},
        {".//audio_upload/foreign.wav", ""},
        {"recordings/msg1.wav", ""},
        {"./recordings//msg1.wav", ""},
        {greeting, greeting},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.value);
        answer a = curl("POST", "/rest/domain/example.com/user_settings/40", "{\"rf\":\"" + c.value + "\"}", dadmin);
        ASSERT_EQ(a.status, "200") << a.body;
        a = curl("GET", "/playback.wav?file=ringback", "", user);
        for (const auto& [file, wav] : waves)
            EXPECT_EQ(a.body == wav, file == c.heard) << file << ": " << a.status << "\n" << a.head << a.body.size();
    }
    EXPECT_TRUE(program_output_has("belongs to another domain", 30000));
}

// A user books a room on the page: the booking has six-digit PINs of its
// own, and each invitee is mailed the invitation with the meeting for the
// calendar, the moderator with the moderator's PIN.
// The system administrator uploads an account CSV from the page: before a
// domain is chosen it makes no account (none would belong to a domain, and
// the next start would remove them); once the domain is chosen the file,
// saved by a spreadsheet with its byte order mark, CR LF and a quoted comma,
// lands there whole, the line that repeats a name refused. The domain's
// address book takes such a file the same way.
TEST_F(web_ui_program, an_uploaded_csv_lands_in_the_chosen_domain)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start({{"acc.htm", "accounts"}}));
    const std::string d = std::to_string(domain);
    const std::string cookie = "-H 'Cookie: " + admin_cookie() + "' -H 'Host: example.com'";
    write_whole("accounts.csv", "\xEF\xBB\xBF" "first_name,type,alias,display_name\r\n"
                                "Ann,extensions,700,\"Lee, Ann\"\r\nBo,extensions,701,Bo\r\nCy,extensions,700,Cy\r\n");
    const std::string upload = cookie + " -F addacc=1 -F type= -F csv=@accounts.csv";
    const std::vector<std::string> before = account_names();
    answer a = curl("POST", "/acc.htm", "", upload);
    EXPECT_EQ(a.body, "accounts");
    EXPECT_TRUE(program_output_has("Add accounts: domain 0 does not exist; choose the domain first", 30000));
    curl("POST", "/acc.htm", "domainedit=99", cookie);
    curl("POST", "/acc.htm", "", upload);
    EXPECT_TRUE(program_output_has("Add accounts: domain 99 does not exist", 30000));
    EXPECT_EQ(account_names(), before);

    curl("POST", "/acc.htm", "gotodomain=example.com", cookie);
    a = curl("POST", "/acc.htm", "", upload);
    EXPECT_EQ(a.body, "accounts");
    const std::vector<std::string> expected = {
        "40:extensions domain " + d + " plan ",
        "700:extensions domain " + d + " plan ",
        "701:extensions domain " + d + " plan ",
    };
    EXPECT_EQ(account_names(), expected);
    std::vector<std::string> names;
    for (auto& x : server->records("extensions"))
        names.push_back(x["first_name"] + "/" + x["display_name"]);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"/", "Ann/Lee, Ann", "Bo/Bo"}));

    write_whole("book.csv", "\xEF\xBB\xBF" "Dora,\"Ng, Jr\",0301234567\r\n");
    curl("POST", "/acc.htm", "", cookie + " -F loadadrbook=1 -F mode=domain -F csv=@book.csv");
    std::vector<std::string> entries;
    for (auto& x : server->records("adrbook"))
        entries.push_back(x["first"] + "/" + x["name"] + "/" + x["display_number"]);
    EXPECT_EQ(entries, (std::vector<std::string>{"Dora/Ng, Jr/0301234567"}));
}

TEST_F(web_ui_program, a_room_booked_on_the_page_invites_by_mail)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_EQ(mkdir("vizori", 0700), 0);
    // The page's state and the invitation's body.
    write_whole("vizori/dict.json",
                "{\n\"en\":{\n \"g\":{\n  \"state\":\"{im_delivered}|{domain}\"\n },\n \"dom_conf\":{\n"
                "  \"emailbody\":\"<p>Call {number}, PIN {pin}, as {role}.</p>\"\n }\n}}");
    accounts = {{"40", "secret-40", ""}, {"41", "secret-41", ""}};
    prepare = [this] {
        const str id = create_user(domain, 0, {str("80")}, str("conferences"), true, false);
        const int room = tbl_conferences.new_row(true);
        tbl_conferences.set(room, col::conferences::type, str("scheduled"), save::now);
        tbl_conferences.set(room, col::conferences::name, str("Board room"), save::now);
        tbl_users.set(id.to_int(), col::users::id, str(room, 0), save::now);
        const int forty = tbl_user_alias.get(tbl_user_alias.find_first(col::user_alias::name, str("40")),
                                             col::user_alias::user).to_int();
        tbl_extensions.set(tbl_users.get(forty, col::users::id).to_int(), str("email_address"),
                           str("forty@example.com"), save::now);
        tbl_domains.set(domain, col::domains::email_from, str("pbx@example.com"), save::now);
        const int page = tbl_webpages.new_row(true);
        tbl_webpages.set(page, col::webpages::name, str("email_conference.txt"), save::now);
        tbl_webpages.set(page, col::webpages::content,
                         str(read_whole(std::string(PBX_SOURCE_DIR) + "/data/mail/email_conference.txt").c_str()),
                         save::now);
    };
    ASSERT_NO_FATAL_FAILURE(start({{"me.htm", "{lng state}"}}));
    const std::string user = cookie_for("40@example.com", "web-40");
    ASSERT_NE(user, "");
    const answer a = curl("POST", "/me.htm",
                          "addconf=1&room=80&date=3/4/30&start=10:00&end=11:30&name=Weekly&emails=40;guest@example.org",
                          user);
    EXPECT_EQ(a.status, "200");
    std::vector<std::map<std::string, std::string>> bookings;
    ASSERT_TRUE(wait_until([&] { return (bookings = server->records("schedules")).size() == 1; }, 30000))
        << read_whole("output.txt");
    auto& booking = bookings[0];
    EXPECT_EQ(booking["name"], "Weekly");
    EXPECT_EQ(booking["status"], "pending");
    EXPECT_TRUE(std::regex_match(booking["mpin"], std::regex("[0-9]{6}"))) << booking["mpin"];
    EXPECT_TRUE(std::regex_match(booking["upin"], std::regex("[0-9]{6}"))) << booking["upin"];
    std::vector<std::map<std::string, std::string>> mails;
    ASSERT_TRUE(wait_until([&] { return (mails = server->mails()).size() == 2; }, 30000)) << read_whole("output.txt");
    std::map<std::string, std::map<std::string, std::string>> by_recipient;
    for (auto& mail : mails)
        by_recipient[mail["to"].find("forty@") != std::string::npos ? "moderator" : "guest"] = mail;
    ASSERT_EQ(by_recipient.size(), 2u);
    EXPECT_NE(by_recipient["guest"]["to"].find("guest@example.org"), std::string::npos);
    for (auto& [who, mail] : by_recipient) {
        EXPECT_EQ(mail["subject"], "Invitation to the conference Weekly") << who;
        EXPECT_NE(mail["attachments"].find("calendar.ics:text/calendar"), std::string::npos) << who << mail["attachments"];
    }
    EXPECT_NE(by_recipient["moderator"]["body"].find(booking["mpin"]), std::string::npos) << by_recipient["moderator"]["body"];
    EXPECT_NE(by_recipient["guest"]["body"].find(booking["upin"]), std::string::npos) << by_recipient["guest"]["body"];
    EXPECT_EQ(by_recipient["guest"]["body"].find(booking["mpin"]), std::string::npos);
    EXPECT_NE(by_recipient["moderator"]["body"].find("as moderator"), std::string::npos);
    EXPECT_NE(by_recipient["guest"]["body"].find("as user"), std::string::npos);
}

TEST_F(web_ui_program, rest_form_saves_write_the_named_account_only)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    accounts = {{"40", "secret-40", ""}, {"41", "secret-41", ""}};
    int foreign_entry = 0, shared_entry = 0;
    prepare = [this, &foreign_entry, &shared_entry] {
        const int fortyone = tbl_user_alias.find_first(col::user_alias::name, str("41"));
        foreign_entry = tbl_adrbook.new_row(true);
        tbl_adrbook.set(foreign_entry, col::adrbook::domain, str(domain, 1), save::now);
        tbl_adrbook.set(foreign_entry, col::adrbook::user, tbl_user_alias.get(fortyone, col::user_alias::user),
                        save::now);
        tbl_adrbook.set(foreign_entry, col::adrbook::first, str("Theirs"), save::now);
        shared_entry = tbl_adrbook.new_row(true);
        tbl_adrbook.set(shared_entry, col::adrbook::domain, str(domain, 1), save::now);
        tbl_adrbook.set(shared_entry, col::adrbook::first, str("Shared"), save::now);
        tbl_adrbook.set(shared_entry, col::adrbook::speed, str("*77"), save::now);
    };
    ASSERT_NO_FATAL_FAILURE(start({{"x.htm", "x"}}));
    const std::string user = cookie_for("40@example.com", "web-40");
    ASSERT_NE(user, "");
    std::string forty;
    for (auto& alias : server->records("user_alias"))
        if (alias["name"] == "40")
            forty = alias["user"];
    const std::string path = "/rest/domain/example.com/account/40/list/saveform";
    auto entries_named = [this](const std::string& first) {
        std::vector<std::map<std::string, std::string>> found;
        for (auto& row : server->records("adrbook"))
            if (row["first"] == first)
                found.push_back(row);
        return found;
    };

    // A new entry of the account: numbers kept as given and normalised, a
    // speed code a shared entry holds stored empty.
    answer a = curl("POST", path,
                    "{\"list\":[{\"name\":\"addadrbook\",\"value\":\"1\"},{\"name\":\"first\",\"value\":\" Ann \\r\\n\"},"
                    "{\"name\":\"last\",\"value\":\"Lee\"},{\"name\":\"number\",\"value\":\"555-0100\"},"
                    "{\"name\":\"speed\",\"value\":\"*77\"},{\"name\":\"comment\",\"value\":\"a\"},"
                    "{\"name\":\"comment\",\"value\":\"b\"}]}",
                    user);
    EXPECT_EQ(a.status, "200");
    EXPECT_EQ(a.body, "{}");
    auto ann = entries_named("Ann");
    ASSERT_EQ(ann.size(), 1u);
    EXPECT_EQ(ann[0]["user"], forty);
    EXPECT_EQ(ann[0]["display_number"], "555-0100");
    EXPECT_EQ(ann[0]["name"], "Lee");
    EXPECT_EQ(ann[0]["speed"], "");
    EXPECT_EQ(ann[0]["comment"], "a b");
    EXPECT_FALSE(ann[0]["number"].empty());

    // Another account's entry, by number, is left alone; so is a list of
    // fields without a known key.
    const size_t rows = server->records("adrbook").size();
    curl("POST", path,
         "{\"list\":[{\"name\":\"addadrbook\",\"value\":\"1\"},{\"name\":\"adrbook\",\"value\":\"" +
             std::to_string(foreign_entry) + "\"},{\"name\":\"first\",\"value\":\"Mine\"}]}",
         user);
    curl("POST", path, "{\"list\":[{\"name\":\"first\",\"value\":\"Nobody\"}]}", user);
    EXPECT_EQ(entries_named("Theirs").size(), 1u);
    EXPECT_TRUE(entries_named("Mine").empty());
    EXPECT_TRUE(entries_named("Nobody").empty());
    EXPECT_EQ(server->records("adrbook").size(), rows);

    // A user's black list marks the own entries, not the domain's.
    curl("POST", path,
         "{\"list\":[{\"name\":\"black_list\",\"value\":\"1\"},{\"name\":\"adrbook\",\"value\":\"" +
             ann[0]["row"] + " " + std::to_string(shared_entry) + " " + std::to_string(foreign_entry) + "\"}]}",
         user);
    EXPECT_EQ(entries_named("Ann")[0]["type"], "black");
    EXPECT_EQ(entries_named("Shared")[0]["type"], "");
    EXPECT_EQ(entries_named("Theirs")[0]["type"], "");

    // The location of the named account; another account's path is refused.
    curl("PUT", path, "{\"list\":[{\"name\":\"setloc\",\"value\":\"1\"},{\"name\":\"location\",\"value\":\"5\"}]}",
         user);
    EXPECT_EQ(cell_of(server->records("users"), "row", forty, "location"), "5");
    std::string fortyone;
    for (auto& alias : server->records("user_alias"))
        if (alias["name"] == "41")
            fortyone = alias["user"];
    a = curl("POST", "/rest/domain/example.com/account/41/list/saveform",
             "{\"list\":[{\"name\":\"setloc\",\"value\":\"1\"},{\"name\":\"location\",\"value\":\"6\"}]}", user);
    EXPECT_EQ(a.status, "403");
    EXPECT_EQ(cell_of(server->records("users"), "row", fortyone, "location"), "");
}

// The system's user permission for the address book holds for a user's
// form saves as for the REST route: with it off the own book takes no new
// entry and no white-list mark; with it on again it does.
TEST_F(web_ui_program, a_form_save_changes_no_own_address_book_without_the_users_permission)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    accounts = {{"40", "secret-40", ""}};
    int own_entry = 0;
    prepare = [this, &own_entry] {
        own_entry = tbl_adrbook.new_row(true);
        tbl_adrbook.set(own_entry, col::adrbook::domain, str(domain, 1), save::now);
        tbl_adrbook.set(own_entry, col::adrbook::user, tbl_user_alias.get(tbl_user_alias.find_first(
                                                           col::user_alias::name, str("40")), col::user_alias::user),
                        save::now);
        tbl_adrbook.set(own_entry, col::adrbook::first, str("Mine"), save::now);
    };
    ASSERT_NO_FATAL_FAILURE(start({{"x.htm", "x"}}));
    const std::string user = cookie_for("40@example.com", "web-40");
    ASSERT_NE(user, "");
    const std::string path = "/rest/domain/example.com/account/40/list/saveform";
    const std::string add = "{\"list\":[{\"name\":\"addadrbook\",\"value\":\"1\"},{\"name\":\"first\",\"value\":\"Ann\"}]}";
    const std::string mark = "{\"list\":[{\"name\":\"white_list\",\"value\":\"1\"},{\"name\":\"adrbook_" +
                             std::to_string(own_entry) + "\",\"value\":\"on\"}]}";
    auto named = [this](const std::string& first) {
        int count = 0;
        for (auto& row : server->records("adrbook"))
            count += row["first"] == first;
        return count;
    };
    auto permission = [this](const char* value) {
        return curl("POST", "/rest/system/config", "{\"usr_change_adrbook\":\"" + std::string(value) + "\"}",
                    "-u admin:").status;
    };

    ASSERT_EQ(permission("false"), "200");
    EXPECT_EQ(curl("POST", path, add, user).status, "200");
    EXPECT_EQ(curl("POST", path, mark, user).status, "200");
    EXPECT_EQ(named("Ann"), 0);
    EXPECT_EQ(cell_of(server->records("adrbook"), "row", std::to_string(own_entry), "type"), "");
    EXPECT_NE(read_whole("output.txt").find("Form: users may not change the address book (setting usr_change_adrbook)"),
              std::string::npos);

    ASSERT_EQ(permission("true"), "200");
    EXPECT_EQ(curl("POST", path, add, user).status, "200");
    EXPECT_EQ(curl("POST", path, mark, user).status, "200");
    EXPECT_EQ(named("Ann"), 1);
    EXPECT_EQ(cell_of(server->records("adrbook"), "row", std::to_string(own_entry), "type"), "white");
}

TEST_F(web_ui_program, posted_translations_and_domain_settings_survive_a_restart)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start({{"show.htm", "[[hello]]"}}));
    std::string cookie = "-H 'Cookie: " + admin_cookie_of("admin ") + "' -H 'Host: example.com'";
    curl("POST", "/show.htm", "translation=1&page=show.htm&lang=en&content=hello%3AKept+it", cookie);
    curl("POST", "/show.htm", "gotodomain=" + std::to_string(domain), cookie);
    curl("POST", "/show.htm", "editdomain=1&display=After+restart", cookie);
    const std::string saved = read_whole("vizori/dict.json");
    EXPECT_EQ(saved, "{\n\"en\":{\n \"show\":{\n  \"hello\":\"Kept it\"\n }\n}}");

    ASSERT_NO_FATAL_FAILURE(restart());
    cookie = "-H 'Cookie: " + admin_cookie_of("admin ") + "' -H 'Host: example.com'";
    EXPECT_EQ(curl("GET", "/show.htm", "", cookie).body, "Kept it");
    EXPECT_EQ(read_whole("vizori/dict.json"), saved);
    EXPECT_EQ(cell_of(server->records("domains"), "row", std::to_string(domain), "display"), "After restart");
}

} // namespace

// A user books a conference room on the web page: the schedule is stored
// with PINs of the room's length, the user (the moderator) is mailed the
// moderator PIN, the other invitees the participant PIN, each with the
// meeting as "calendar.ics"; an invitee who is neither a user nor an
// address gets nothing.
TEST_F(web_ui_program, a_conference_booked_on_the_web_invites_by_mail)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    accounts = {{"40", "secret-40", ""}, {"41", "secret-41", ""}};
    prepare = [] {
        for (const char* name : {"40", "41"}) {
            const int alias = tbl_user_alias.find_first(col::user_alias::name, str(name));
            const int account = tbl_user_alias.get(alias, col::user_alias::user).to_int();
            tbl_extensions.set(tbl_users.get(account, col::users::id).to_int(), str("email_address"),
                               str(name) + str("@example.com"), save::now);
            tbl_domains.set(tbl_users.get(account, col::users::domain).to_int(), col::domains::email_from,
                            str("pbx@example.com"), save::now);
        }
        const int domain_row = tbl_users.get(
            tbl_user_alias.get(tbl_user_alias.find_first(col::user_alias::name, str("40")), col::user_alias::user)
                .to_int(),
            col::users::domain).to_int();
        const str room = create_user(domain_row, 0, {str("800")}, str("conferences"), true, false);
        const int row = tbl_conferences.new_row(true);
        tbl_conferences.set(row, col::conferences::length, str("5"), save::now);
        tbl_conferences.set(row, col::conferences::name, str("Blue room"), save::now);
        tbl_users.set(room.to_int(), col::users::id, str(row, 0), save::now);
    };
    // The installation's own mail template and dictionary.
    ASSERT_EQ(mkdir("vizori", 0700), 0);
    write_whole("vizori/dict.json", read_whole(std::string(PBX_SOURCE_DIR) + "/data/web/dict.json"));
    ASSERT_NO_FATAL_FAILURE(start({{"me.htm", "{lng state}"},
                                   {"email_conference.txt",
                                    read_whole(std::string(PBX_SOURCE_DIR) + "/data/mail/email_conference.txt")}}));
    const std::string user = cookie_for("40@example.com", "web-40");
    ASSERT_NE(user, "");
    answer a = curl("POST", "/me.htm",
                    "addconf=1&room=800&date=3%2F4%2F30&start=10%3A30&end=11%3A30&name=Weekly"
                    "&emails=40%3B41%3Bguest%40example.org%3Bnobody&numbers=&record=true",
                    user);
    EXPECT_EQ(a.status, "200");
    const auto schedules = server->records("schedules");
    ASSERT_EQ(schedules.size(), 1u) << read_whole("output.txt");
    const std::string mpin = schedules[0].at("mpin"), upin = schedules[0].at("upin");
    EXPECT_EQ(mpin.size(), 5u);
    EXPECT_EQ(upin.size(), 5u);
    EXPECT_EQ(schedules[0].at("status"), "pending");
    std::vector<std::map<std::string, std::string>> mails;
    ASSERT_TRUE(wait_until([&] { return (mails = server->mails()).size() >= 3; }, 30000)) << read_whole("output.txt");
    std::map<std::string, std::string> body_of;
    for (const auto& mail : mails) {
        EXPECT_NE(mail.at("attachments").find("calendar.ics:text/calendar"), std::string::npos) << mail.at("attachments");
        EXPECT_FALSE(mail.at("subject").empty());
        for (const char* to : {"40@example.com", "41@example.com", "guest@example.org"})
            if (mail.at("to").find(to) != std::string::npos)
                body_of[to] = mail.at("body");
    }
    EXPECT_EQ(mails.size(), 3u);
    ASSERT_EQ(body_of.size(), 3u);

    EXPECT_NE(body_of["40@example.com"].find(mpin), std::string::npos) << body_of["40@example.com"];
    EXPECT_EQ(body_of["40@example.com"].find(upin), std::string::npos);
    for (const char* to : {"41@example.com", "guest@example.org"}) {
        EXPECT_NE(body_of[to].find(upin), std::string::npos) << body_of[to];
        EXPECT_EQ(body_of[to].find(mpin), std::string::npos) << body_of[to];
    }
    EXPECT_TRUE(program_output_has("nobody is neither a user nor a valid email address", 30000));
}

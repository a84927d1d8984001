// A tenant copied through the started program as its administrator does
// it with curl: the domain's archive is downloaded (GNU tar reads it) and
// loaded into a new domain, where the accounts log in and register with
// their passwords and each mailbox keeps its greetings, with the greeting
// that was in use still in use.
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "rest_program.h"
#include "served_pbx.h"
#include "sip_udp_socket.h"
#include "support/missing_tool.h"
#include "system/program_runner.h"
#include "system/system_fixture.h"

namespace {

class tenant_copy_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body = "", const std::string& body_file = "")
    {
        return rest_curl(http_port, {.credentials = credentials,
                                     .method = method,
                                     .path = path,
                                     .body = body,
                                     .body_file = body_file,
                                     .head_file = "head.txt"});
    }
    static std::string answer() { return rest_answer(); }

    // The started program, with root's password set and the tenant
    // example.test made.
    void start_with_tenant()
    {
        server = std::make_unique<served_pbx>([] {});
        std::string why;
        ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why)) << why;
        ASSERT_EQ(curl("admin:", "POST", "rest/system/config", "{\"pw_pass\":\"Root-pw-1234\"}"), "200");
        ASSERT_EQ(curl(root, "POST", "rest/system/domains", "[\"example.test\"]"), "200");
    }

    // A recording made with sox: a tone of that many seconds and hertz.
    static void make_wave(const std::string& file, int seconds, int hertz)
    {
        ASSERT_EQ(run_command("sox -n -r 8000 -c 1 -b 16 -e signed-integer " + file + " synth " +
                              std::to_string(seconds) + " sine " + std::to_string(hertz) + " 2>&1; echo $?"),
                  "0\n")
            << file;
    }

    // example.test's archive, downloaded to tenant.tar.
    void download_tenant()
    {
        ASSERT_EQ(curl(root, "GET", "rest/system/domains/example.test"), "200");
        ASSERT_EQ(run_command("mv body.txt tenant.tar && echo ok"), "ok\n");
    }

    // tenant.tar loaded into the new tenant copy.test.
    void load_copy()
    {
        ASSERT_EQ(curl(root, "POST", "rest/system/domains", "[\"copy.test\"]"), "200");
        ASSERT_EQ(curl(root, "PUT", "rest/system/domains/copy.test", "", "tenant.tar"), "200");
        EXPECT_EQ(answer(), "true");
    }

    const std::string root = "admin:Root-pw-1234";
    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0;
};

TEST_F(tenant_copy_program, a_copied_tenant_keeps_its_accounts_passwords_and_greetings)
{
    if (run_command("command -v curl").empty() || run_command("command -v sox").empty() ||
        run_command("command -v sipp").empty())
        SKIP_FOR_MISSING_TOOL() << "curl, sox or sipp is not installed";
    ASSERT_NO_FATAL_FAILURE(start_with_tenant());
    for (const char* e : {"200", "201"}) {
        const std::string n(e);
        ASSERT_EQ(curl(root, "POST", "rest/domain/example.test/addacc",
                       "{\"type\":\"extensions\",\"account_ext\":\"" + n + "\",\"password\":\"Sip-" + n +
                           "-pw\",\"web_pass\":\"Web-" + n + "-x\"}"),
                  "200")
            << answer();
    }
    // Greetings 1 and 3 of 201, the third one in use.
    ASSERT_NO_FATAL_FAILURE(make_wave("one.wav", 1, 600));
    ASSERT_NO_FATAL_FAILURE(make_wave("three.wav", 2, 900));
    const std::string user = "201@example.test:Web-201-x";
    ASSERT_EQ(curl(user, "POST", "rest/user/201@example.test/greetings/personal1", "", "one.wav"), "200");
    ASSERT_EQ(curl(user, "POST", "rest/user/201@example.test/greetings/personal3", "", "three.wav"), "200");
    ASSERT_EQ(curl(root, "POST", "rest/domain/example.test/account/201/user_settings",
                   "{\"table\":\"users\",\"settings\":[{\"name\":\"personal\",\"value\":\"3\"}]}"),
              "200")
        << answer();

    ASSERT_NO_FATAL_FAILURE(download_tenant());
    EXPECT_EQ(rest_header("Content-Type"), "application/x-tar");
    ASSERT_EQ(run_command("tar -tf tenant.tar 2>&1 | head -1"), "domain.xml\n");

    ASSERT_NO_FATAL_FAILURE(load_copy());

    ASSERT_EQ(curl(root, "GET", "rest/domain/copy.test/extensions"), "200");
    EXPECT_NE(answer().find("\"name\":\"200\""), std::string::npos) << answer();
    EXPECT_NE(answer().find("\"name\":\"201\""), std::string::npos) << answer();

    // The copy's account logs in with its web password and finds its
    // greetings, the one in use among them.
    const std::string copied = "201@copy.test:Web-201-x";
    ASSERT_EQ(curl(copied, "GET", "rest/user/201@copy.test/greetings"), "200");
    EXPECT_EQ(answer(), "{\"name\":false,\"personal1\":true,\"personal2\":true,\"personal3\":false,"
                        "\"personal4\":false,\"personal5\":false,\"ringback\":false}");
    // The greeting in use, as the copy's mailbox holds it.
    std::string copy_domain;
    for (auto& row : server->records("domains"))
        if (row["name"] == "copy.test")
            copy_domain = row["row"];
    ASSERT_FALSE(copy_domain.empty());
    std::string in_use = "(none)";
    for (auto& account : server->records("users")) {
        if (account["domain"] != copy_domain || account["type"] != "extensions")
            continue;
        for (auto& extension : server->records("extensions"))
            if (extension["row"] == account["id"] && !extension["personal_greetings"].empty()) {
                EXPECT_EQ(extension["personal_greetings"], "1 2");
                in_use = extension["personal"];
            }
    }
    EXPECT_EQ(in_use, "2");
    ASSERT_EQ(curl(copied, "GET", "rest/user/201@copy.test/greetings/personal" + in_use), "200");
    EXPECT_EQ(answer(), read_whole("three.wav"));
    ASSERT_EQ(curl(copied, "GET", "rest/user/201@copy.test/greetings/personal1"), "200");
    EXPECT_EQ(answer(), read_whole("one.wav"));

    // A phone of the copy registers with the SIP password.
    const std::string registered = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + std::string(PBX_TEST_DATA) +
        "/sipp/phone_register.xml -s 200 -au 200 -ap Sip-200-pw -key domain copy.test -key expires 300 -m 1 "
        "-t u1 -i 127.0.0.1 -p " + std::to_string(free_udp_port()) +
        " -mp 0 -recv_timeout 30000 -timeout 60s -nostdin 2>&1; echo \"exit=$?\"");
    EXPECT_NE(registered.find("exit=0"), std::string::npos) << registered << read_whole("output.txt");
}

// The administrator loads a domain's archive into a domain that already
// holds its DIDs (the archive loaded a second time): each number is still
// listed once, the account's, the trunk's and the one given to nobody.
TEST_F(tenant_copy_program, an_archive_loaded_again_lists_each_did_once)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start_with_tenant());
    ASSERT_EQ(curl(root, "POST", "rest/domain/example.test/addacc",
                   "{\"type\":\"extensions\",\"account_ext\":\"200\",\"password\":\"Sip-200-pw\"}"),
              "200")
        << answer();
    ASSERT_EQ(curl(root, "GET", "rest/domain/example.test/extensions"), "200");
    const std::string extensions = answer();
    const size_t id_at = extensions.find("\"id\":");
    ASSERT_NE(id_at, std::string::npos) << extensions;
    const std::string account = std::to_string(std::stoi(extensions.substr(id_at + 5)));
    std::string domain;
    for (auto& row : server->records("domains"))
        if (row["name"] == "example.test")
            domain = row["row"];
    ASSERT_FALSE(domain.empty());
    ASSERT_EQ(curl(root, "POST", "rest/system/did",
                   "{\"cmd\":\"add\",\"dom\":\"" + domain + "\",\"did\":\"+12125550100\",\"user\":\"" + account +
                       "\",\"outbound\":\"true\"}"),
              "200");
    EXPECT_EQ(answer(), "true");
    ASSERT_EQ(curl(root, "POST", "rest/system/did",
                   "{\"cmd\":\"add\",\"dom\":\"" + domain + "\",\"did\":\"+12125550101\"}"),
              "200");
    EXPECT_EQ(answer(), "true");
    ASSERT_EQ(curl(root, "POST", "rest/domain/example.test/domain_trunks",
                   "{\"name\":\"carrier\",\"type\":\"gateway\",\"outbound_proxy\":\"127.0.0.1:9\","
                   "\"dids\":[\"+12125550200\"]}"),
              "200")
        << answer();

    ASSERT_NO_FATAL_FAILURE(download_tenant());
    ASSERT_EQ(curl(root, "PUT", "rest/system/domains/example.test", "", "tenant.tar"), "200");
    EXPECT_EQ(answer(), "true");

    ASSERT_EQ(curl(root, "GET", "rest/domain/example.test/did"), "200");
    const std::string dids = answer();
    for (const char* number : {"+12125550100", "+12125550101", "+12125550200"}) {
        const std::string member = std::string("\"did\":\"") + number + "\"";
        const size_t first = dids.find(member);
        EXPECT_NE(first, std::string::npos) << number << " " << dids;
        EXPECT_EQ(dids.find(member, first + 1), std::string::npos) << number << " twice: " << dids;
    }
}

// A paging group copied with its tenant keeps its recorded announcement:
// the copy's group has the recording under its own name, and the original
// one's file, which the copy may not play, is named nowhere in the copy.
TEST_F(tenant_copy_program, a_copied_paging_group_keeps_its_announcement)
{
    if (run_command("command -v curl").empty() || run_command("command -v sox").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sox is not installed";
    ASSERT_NO_FATAL_FAILURE(start_with_tenant());
    ASSERT_EQ(curl(root, "POST", "rest/domain/example.test/addacc", "{\"type\":\"hoots\",\"account\":\"82\"}"),
              "200")
        << answer();
    ASSERT_NO_FATAL_FAILURE(make_wave("page.wav", 1, 700));
    ASSERT_EQ(curl(root, "POST", "rest/page/82@example.test/wave", "", "page.wav"), "200");
    EXPECT_EQ(answer(), "true");

    ASSERT_NO_FATAL_FAILURE(download_tenant());
    ASSERT_NO_FATAL_FAILURE(load_copy());

    ASSERT_EQ(curl(root, "GET", "rest/page/82@copy.test/wave"), "200");
    EXPECT_EQ(answer(), read_whole("page.wav"));
    std::string original, copy;
    for (auto& account : server->records("users")) {
        if (account["type"] != "hoots")
            continue;
        for (auto& group : server->records("hoots"))
            if (group["row"] == account["id"])
                (original.empty() ? original : copy) = group["wavfile"];
    }
    EXPECT_EQ(original.rfind("recordings/pag", 0), 0u) << original;
    EXPECT_EQ(copy.rfind("recordings/pag", 0), 0u) << copy;
    EXPECT_NE(copy, original);
    EXPECT_EQ(read_whole(copy), read_whole("page.wav"));
}

// A tenant archive whose download broke off, inside a recording or right
// after the document, is refused whole: the answer says nothing was
// loaded and the domain stays as it was, instead of holding the accounts
// without the recordings after the cut. The whole archive then loads.
TEST_F(tenant_copy_program, a_cut_archive_loads_nothing)
{
    if (run_command("command -v curl").empty() || run_command("command -v sox").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sox is not installed";
    ASSERT_NO_FATAL_FAILURE(start_with_tenant());
    ASSERT_EQ(curl(root, "POST", "rest/domain/example.test/addacc", "{\"type\":\"ivrnodes\",\"account\":\"81\"}"),
              "200")
        << answer();
    ASSERT_NO_FATAL_FAILURE(make_wave("node.wav", 1, 800));
    ASSERT_EQ(curl(root, "POST", "rest/ivrnode/81@example.test/wave", "", "node.wav"), "200");
    ASSERT_NO_FATAL_FAILURE(download_tenant());
    const std::string archive = read_whole("tenant.tar");
    // The document's member, then the recording's.
    ASSERT_EQ(run_command("tar -tf tenant.tar 2>&1"), "domain.xml\n1\n");
    const size_t document = std::stoul(archive.substr(124, 11), nullptr, 8);
    const size_t after_document = 512 + (document + 511) / 512 * 512;
    ASSERT_GT(archive.size(), after_document + 1024);
    ASSERT_EQ(curl(root, "POST", "rest/system/domains", "[\"copy.test\"]"), "200");
    for (const size_t cut : {after_document, after_document + 512 + 100}) {
        write_whole("cut.tar", archive.substr(0, cut));
        ASSERT_EQ(curl(root, "PUT", "rest/system/domains/copy.test", "", "cut.tar"), "200") << cut;
        EXPECT_EQ(answer(), "false") << cut;
        EXPECT_NE(curl(root, "GET", "rest/ivrnode/81@copy.test/wave"), "200") << cut << " the node was loaded";
    }
    EXPECT_TRUE(served_pbx::output_has("Import: the archive is damaged or cut short", 60000));

    ASSERT_EQ(curl(root, "PUT", "rest/system/domains/copy.test", "", "tenant.tar"), "200");
    EXPECT_EQ(answer(), "true");
    ASSERT_EQ(curl(root, "GET", "rest/ivrnode/81@copy.test/wave"), "200");
    EXPECT_TRUE(answer() == read_whole("node.wav"));
}

// A registering trunk copied with its tenant registers with an instance id
// of its own, as the original does: the copy's REGISTER carried none.
TEST_F(tenant_copy_program, a_copied_trunk_registers_with_its_own_instance)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const sip_udp_socket registrar(0);
    ASSERT_GE(registrar.fd, 0);
    ASSERT_NO_FATAL_FAILURE(start_with_tenant());
    const std::string at = "127.0.0.1:" + std::to_string(registrar.local_port);
    ASSERT_EQ(curl(root, "POST", "rest/domain/example.test/domain_trunks",
                   "{\"name\":\"carrier\",\"type\":\"register\",\"reg_account\":\"acct@127.0.0.1\","
                   "\"reg_registrar\":\"" + at + "\",\"reg_user\":\"acct\",\"reg_pass\":\"Trunk-pw-1\"}"),
              "200")
        << answer();
    ASSERT_NO_FATAL_FAILURE(download_tenant());
    ASSERT_NO_FATAL_FAILURE(load_copy());

    // The REGISTERs of both trunks (unanswered, so sent again), by Call-ID:
    // the instance each one's Contact names.
    auto header = [](const std::string& message, const std::string& name) {
        const size_t at_name = message.find("\r\n" + name + ":");
        if (at_name == std::string::npos)
            return std::string();
        const size_t start = at_name + 3 + name.size();
        return message.substr(start, message.find("\r\n", start) - start);
    };
    std::map<std::string, std::string> instances;
    for (int waited = 0; instances.size() < 2 && waited < 120; waited++) {
        const std::string message = registrar.receive(1000);
        if (message.rfind("REGISTER ", 0) != 0)
            continue;
        const std::string contact = header(message, "Contact");
        const size_t instance = contact.find("+sip.instance=");
        instances[header(message, "Call-ID")] = instance == std::string::npos ? "(none)" : contact.substr(instance);
    }
    ASSERT_EQ(instances.size(), 2u) << "the original and the copy register";
    std::set<std::string> distinct;
    for (const auto& [call_id, instance] : instances) {
        EXPECT_NE(instance, "(none)") << call_id;
        distinct.insert(instance);
    }
    EXPECT_EQ(distinct.size(), 2u) << "each trunk has an instance of its own";
}

// A service flag copied with its tenant pages the copy's paging group with
// the copy's audio file, where it named the original tenant's rows (which
// the copy may not page).
TEST_F(tenant_copy_program, a_copied_service_flag_pages_the_copied_group)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start_with_tenant());
    for (const char* account : {"{\"type\":\"hoots\",\"account\":\"82\"}", "{\"type\":\"srvflags\",\"account\":\"90\"}"})
        ASSERT_EQ(curl(root, "POST", "rest/domain/example.test/addacc", account), "200") << answer();
    ASSERT_EQ(curl(root, "POST", "rest/domain/example.test/audio", "{\"string\":\"Closed\"}"), "200");
    const std::string audio = answer();
    ASSERT_GT(std::atoi(audio.c_str()), 0) << audio;
    std::map<std::string, std::string> domain_of;
    auto refresh = [&] {
        for (auto& d : server->records("domains"))
            domain_of[d["row"]] = d["name"];
    };
    refresh();
    // The account of the name in the domain, and the service flag's row.
    auto account_of = [&](const std::string& domain, const std::string& name) {
        for (auto& a : server->records("user_alias"))
            if (a["name"] == name && domain_of[a["domain"]] == domain)
                return a["user"];
        return std::string();
    };
    auto flag_row = [&](const std::string& domain) {
        const std::string account = account_of(domain, "90");
        for (auto& u : server->records("users"))
            if (u["row"] == account)
                for (auto& f : server->records("srvflags"))
                    if (f["row"] == u["id"])
                        return f;
        return std::map<std::string, std::string>();
    };
    const std::string group = account_of("example.test", "82");
    ASSERT_FALSE(group.empty());
    ASSERT_EQ(curl(root, "POST", "rest/domain/example.test/user_settings/90",
                   "{\"page\":\"" + group + "\",\"audio1\":\"" + audio + "\"}"),
              "200")
        << answer();
    auto original = flag_row("example.test");
    ASSERT_EQ(original["page"], group);
    ASSERT_EQ(original["audio1"], audio);

    ASSERT_NO_FATAL_FAILURE(download_tenant());
    ASSERT_NO_FATAL_FAILURE(load_copy());
    refresh();

    const std::string copied_group = account_of("copy.test", "82");
    ASSERT_FALSE(copied_group.empty());
    ASSERT_NE(copied_group, group);
    std::string copied_audio;
    for (auto& a : server->records("audiofiles"))
        if (domain_of[a["domain"]] == "copy.test" && a["desc"] == "Closed")
            copied_audio = a["row"];
    ASSERT_FALSE(copied_audio.empty());
    auto copy = flag_row("copy.test");
    EXPECT_EQ(copy["page"], copied_group);
    EXPECT_EQ(copy["audio1"], copied_audio);
}

// A domain hidden from the administrators of the "admins" table is not
// theirs to export: the REST call refuses it, and so does the download
// page, which handed such an administrator the hidden tenant's whole
// archive (its accounts' passwords among it). The main administrator
// still downloads it, and the other administrator a visible domain.
TEST_F(tenant_copy_program, a_hidden_domain_is_not_downloaded_by_another_administrator)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start_with_tenant());
    ASSERT_EQ(curl(root, "POST", "rest/system/domains", "[\"hidden.test\"]"), "200");
    ASSERT_EQ(curl(root, "POST", "rest/domain/hidden.test/settings", "{\"visible\":\"false\"}"), "200");
    ASSERT_EQ(curl(root, "POST", "rest/system/administrators", "[{\"name\":\"ops\",\"password\":\"Ops-pw-1234\"}]"),
              "200");
    const std::string ops = "ops:Ops-pw-1234";
    EXPECT_EQ(curl(ops, "GET", "rest/system/domains/hidden.test"), "404");

    // A web session of each administrator; the page's download through it.
    auto session_of = [&](const std::string& name, const std::string& password) {
        const std::string hash = run_command("printf %s '" + password + "' | md5sum | cut -c1-32");
        write_whole("login.json", "{\"name\":\"auth\",\"value\":\"" + name + " " + hash.substr(0, 32) + "\"}");
        run_command("curl -s --max-time 30 -o /dev/null -D login.txt --data-binary @login.json "
                    "'http://127.0.0.1:" + std::to_string(http_port) + "/rest/system/session'");
        std::smatch m;
        const std::string head = read_whole("login.txt");
        return std::regex_search(head, m, std::regex("Set-Cookie: (session=[0-9a-z]{20})")) ? m[1].str()
                                                                                           : std::string();
    };
    auto download = [&](const std::string& cookie, const std::string& domain) {
        return run_command("curl -s --max-time 60 -o page.tar -w '%{http_code}' -H 'Cookie: " + cookie +
                           "' 'http://127.0.0.1:" + std::to_string(http_port) + "/domain.tar?domain=" + domain +
                           "' && tar -tf page.tar 2>/dev/null | head -1");
    };
    const std::string ops_session = session_of("ops", "Ops-pw-1234");
    const std::string root_session = session_of("admin", "Root-pw-1234");
    ASSERT_FALSE(ops_session.empty());
    ASSERT_FALSE(root_session.empty());
    EXPECT_EQ(download(ops_session, "hidden.test"), "404");
    EXPECT_EQ(download(ops_session, "example.test"), "200domain.xml\n");
    EXPECT_EQ(download(root_session, "hidden.test"), "200domain.xml\n");
}

}  // namespace

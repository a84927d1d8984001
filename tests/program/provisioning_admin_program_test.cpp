// The administration of provisioning against the started program, with
// curl: two tenants' administrators and an account keep their
// plug-and-play description, parameters, templates and pictures and reach
// no other tenant's; a phone that fetched its file over HTTP and registered
// with its MAC address (a python phone) is told to resync once it is
// assigned.
#include <memory>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "script/model_hooks.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

const char* const phone_mac = "000413AAAAAA";

// The system's description: one file named by the MAC address and one
// parameter.
const char* const system_description =
    "<plug-and-play><file name=\"phone.cfg\"><vendor>Acme</vendor><pattern mac=\"0\">############.cfg</pattern>"
    "<parameter name=\"tone\"><value>bell</value><display>Tone</display></parameter></file></plug-and-play>";

class provisioning_admin_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    static bool have(const char* tool) { return !run_command(std::string("command -v ") + tool).empty(); }

    void start(const std::string& extra = "")
    {
        server = std::make_unique<served_pbx>([] {});
        const int a = prepare_call_tables("a.test", {{"41", "pw-a41", ""}, {"42", "pw-a42", ""}}, {}, {});
        ASSERT_NE(a, 0);
        const int b = prepare_call_tables("b.test", {{"41", "pw-b41", ""}}, {}, {});
        ASSERT_NE(b, 0);
        ctrl_run_mutex.lock("provisioning_admin_program", 1);
        auto admin = [](const char* name, int domain, const char* password) {
            const int row = tbl_admins.new_row(true);
            tbl_admins.set(row, col::admins::name, str(name), save::now);
            tbl_admins.set(row, col::admins::domain, str(domain, 0), save::now);
            tbl_admins.set(row, col::admins::password, str(password), save::now);
        };
        admin("anna", a, "Anna-pw-1234");
        admin("bert", b, "Bert-pw-1234");
        auto web_password = [](int domain, const char* user, const char* password) {
            const int account = find_account(domain, str(user));
            tbl_extensions.set(tbl_users.get(account, col::users::id).to_int(), col::extensions::web_pass,
                               str(password), save::now);
        };
        web_password(a, "41", "web-a41");
        web_password(a, "42", "web-a42");
        const int page = tbl_webpages.new_row(true);
        tbl_webpages.set(page, col::webpages::name, str("pnp.xml"), save::now);
        tbl_webpages.set(page, col::webpages::content, str(system_description), save::now);
        const int templ = tbl_webpages.new_row(true);
        tbl_webpages.set(templ, col::webpages::name, str("phone.cfg"), save::now);
        tbl_webpages.set(templ, col::webpages::content, str("mac={mac} tone={tone}\n"), save::now);
        // The phone script knows the "AcmePhone" User-Agent.
        const int script = tbl_webpages.new_row(true);
        tbl_webpages.set(script, col::webpages::name, str("model.js"), save::now);
        tbl_webpages.set(script, col::webpages::content,
                         str("function getVendorModelHttp(mac, agent) {\n"
                             "  if (agent.indexOf('AcmePhone') === 0) return {vendor: 'Acme', model: 'P1', version: ''};\n"
                             "}\n"), save::now);
        ctrl_run_mutex.unlock("provisioning_admin_program", 2);

        // The folder default of a template, to be changed under its copies.
        run_command("mkdir -p pbxwebai");
        write_whole("pbxwebai/menu.htm", "menu v1");

        std::string why;
        ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why, "<http_content>all</http_content>" + extra))
            << why;
    }

    // The answer's status code; its body goes to body.txt, its headers to
    // head.txt.
    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body, const std::string& options = "")
    {
        return rest_curl(http_port, {.credentials = credentials,
                                     .method = method,
                                     .path = path,
                                     .body = body,
                                     .head_file = "head.txt",
                                     .options = options});
    }
    static std::string answer() { return rest_answer(); }
    // A header of the last answer, "" when it has none.
    static std::string header(const std::string& name) { return rest_header(name); }

    // The system's description gives the anonymous file "common.cfg", whose
    // template holds system_file; A's gives "tenant.cfg" under the pattern
    // tenant_pattern, whose template holds "tenant file".
    void store_descriptions(const std::string& system_file, const std::string& tenant_pattern)
    {
        auto page = [](const std::string& content) { return "{\"content\":\"" + content + "\",\"comment\":\"\"}"; };
        ASSERT_EQ(curl(root, "POST", "rest/system/webtempl?name=pnp.xml",
                       page("<plug-and-play><file name=\\\"common.cfg\\\"><anonymous>true</anonymous>"
                            "<pattern>common.cfg</pattern></file></plug-and-play>")),
                  "200");
        ASSERT_EQ(curl(root, "POST", "rest/system/webtempl?name=common.cfg", page(system_file)), "200");
        ASSERT_EQ(curl(anna, "POST", "rest/domain/a.test/webtempl?name=pnp.xml",
                       page("<plug-and-play><file name=\\\"tenant.cfg\\\"><anonymous>true</anonymous><pattern>" +
                            tenant_pattern + "</pattern></file></plug-and-play>")),
                  "200");
        ASSERT_EQ(curl(anna, "POST", "rest/domain/a.test/webtempl?name=tenant.cfg", page("tenant file")), "200");
    }

    // What a phone of the host is served at the path: the body, a space and
    // the status code; only the status code with status_only.
    std::string phone_fetch(const std::string& host, const std::string& path, bool status_only = false)
    {
        const std::string written = status_only ? "-o /dev/null -w '%{http_code}'" : "-w ' %{http_code}'";
        return run_command("curl -s " + written + " --max-time 30 -H 'Host: " + host + "' http://127.0.0.1:" +
                           std::to_string(http_port) + path);
    }

    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0;
    const std::string anna = "anna:Anna-pw-1234", bert = "bert:Bert-pw-1234", root = "admin:";
};

TEST_F(provisioning_admin_program, tenants_keep_their_own_files_parameters_and_pictures)
{
    if (!have("curl"))
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());

    // What each caller may reach: its own level and the levels below it.
    struct call {
        std::string who, method, path, body, status;
    };
    const std::string description =
        "{\"content\":\"<plug-and-play><file name=\\\"phone.cfg\\\"><vendor>Acme</vendor>"
        "<parameter name=\\\"tone\\\"><value>bell</value><display>Tone</display></parameter></file>"
        "</plug-and-play>\",\"comment\":\"A's\"}";
    const std::string tone = "{\"name\":\"tone\",\"value\":\"chime\"}";
    const std::string menu = "{\"content\":\"mine\",\"comment\":\"\"}";
    const std::vector<call> calls = {
        {anna, "POST", "rest/domain/a.test/webtempl?name=pnp.xml", description, "200"},
        {anna, "POST", "rest/domain/b.test/webtempl?name=pnp.xml", description, "403"},
        {bert, "POST", "rest/domain/a.test/webtempl?name=pnp.xml", description, "403"},
        {anna, "POST", "rest/domain/a.test/parameters", tone, "200"},
        {anna, "POST", "rest/domain/b.test/parameters", tone, "403"},
        {anna, "GET", "rest/domain/b.test/parameters", "", "403"},
        {anna, "POST", "rest/system/parameters", tone, "403"},
        {anna, "POST", "rest/system/webtempl?name=menu.htm", menu, "403"},
        {anna, "POST", "rest/domain/a.test/webtempl?name=menu.htm", menu, "200"},
        {anna, "GET", "rest/domain/b.test/webtempl", "", "403"},
        {anna, "POST", "rest/user/41@a.test/parameters", "{\"name\":\"tone\",\"value\":\"buzz\"}", "200"},
        {anna, "POST", "rest/user/41@b.test/parameters", tone, "403"},
        {"41:web-a41", "POST", "rest/user/41@a.test/webtempl?name=menu.htm", menu, "200"},
        {"41:web-a41", "POST", "rest/user/42@a.test/webtempl?name=menu.htm", menu, "403"},
        {"41:web-a41", "POST", "rest/user/42@a.test/parameters", tone, "403"},
        {"41:web-a41", "POST", "rest/domain/a.test/parameters", tone, "403"},
        {"42:web-a42", "POST", "rest/user/42@a.test/parameters", "{\"name\":\"tone\",\"value\":\"gong\"}", "200"},
        {root, "POST", "rest/system/webtempl?name=menu.htm", menu, "200"},
    };
    for (const call& k : calls)
        EXPECT_EQ(curl(k.who, k.method, k.path, k.body), k.status) << k.who << " " << k.method << " " << k.path;

    // Each level shows its override over the one above; A's description
    // kept the domain's and accounts' rows.
    EXPECT_EQ(curl(anna, "GET", "rest/domain/a.test/parameters", ""), "200");
    EXPECT_EQ(answer(), "[{\"name\":\"tone\",\"override\":true,\"value\":\"chime\",\"textarea\":false,"
                        "\"display\":\"Tone\",\"vendor\":\"Acme\",\"default\":\"bell\"}]");
    EXPECT_EQ(curl("41:web-a41", "GET", "rest/user/41@a.test/parameters", ""), "200");
    EXPECT_EQ(answer(), "[{\"name\":\"tone\",\"override\":true,\"value\":\"buzz\",\"textarea\":false,"
                        "\"display\":\"Tone\",\"vendor\":\"Acme\",\"default\":\"chime\"}]");
    EXPECT_EQ(curl(root, "GET", "rest/system/parameters", ""), "200");
    EXPECT_EQ(answer(), "[{\"name\":\"tone\",\"override\":false,\"value\":\"bell\",\"textarea\":false,"
                        "\"display\":\"Tone\",\"vendor\":\"Acme\",\"default\":\"bell\"}]");

    // A changed folder default shows as a warning on every copy made from
    // the old one.
    write_whole("pbxwebai/menu.htm", "menu v2");
    EXPECT_EQ(curl(root, "GET", "rest/system/webtempl?domain=", ""), "200");
    EXPECT_NE(answer().find("{\"name\":\"menu.htm\",\"domain\":\"\",\"user\":\"\",\"comment\":\"\",\"warn\":true}"),
              std::string::npos)
        << answer();
    EXPECT_EQ(curl(anna, "GET", "rest/domain/a.test/webtempl", ""), "200");
    EXPECT_NE(answer().find("{\"name\":\"pnp.xml\",\"user\":\"\",\"comment\":\"A's\",\"warn\":false}"),
              std::string::npos)
        << answer();
    EXPECT_NE(answer().find("{\"name\":\"menu.htm\",\"user\":\"\",\"comment\":\"\",\"warn\":true}"), std::string::npos)
        << answer();
    EXPECT_NE(answer().find("{\"name\":\"menu.htm\",\"user\":\"41\",\"comment\":\"\",\"warn\":true}"),
              std::string::npos)
        << answer();

    // 100 bytes in base64: 72 characters, CR LF, 64.
    std::string hundred;
    for (int i = 0; i < 100; i++)
        hundred.push_back(char('A' + i % 26));
    write_whole("hundred.txt", hundred);
    const std::string encoded = run_command("base64 -w 0 hundred.txt");
    ASSERT_EQ(encoded.size(), 136u);
    EXPECT_EQ(curl(anna, "PUT", "rest/domain/a.test/webtempl?name=hundred.txt&encoding=base64",
                   "{\"content\":\"" + encoded + "\",\"comment\":\"b64\"}"),
              "200");
    EXPECT_EQ(curl(anna, "GET", "rest/domain/a.test/webtempl?name=hundred.txt", ""), "200");
    EXPECT_EQ(answer().rfind("{\"content\":\"" + hundred + "\",\"comment\":\"b64\"", 0), 0u) << answer();
    EXPECT_EQ(curl(anna, "GET", "rest/domain/a.test/webtempl?name=hundred.txt&encoding=base64", ""), "200");
    EXPECT_EQ(answer().rfind("{\"content\":\"" + encoded.substr(0, 72) + "\\r\\n" + encoded.substr(72) + "\"", 0),
              0u)
        << answer();

    // A picture stored as a page comes back as bytes, never sniffed; its
    // date answers If-Modified-Since with 304.
    const std::string picture = "rest/domain/a.test/image?category=pic&resolution=64";
    EXPECT_EQ(curl(anna, "POST", picture + "&type=text/html", "<script>alert(1)</script>"), "200");
    EXPECT_EQ(curl(bert, "POST", picture + "&type=image/png", "PNG"), "403");
    EXPECT_EQ(curl(anna, "GET", picture, ""), "200");
    EXPECT_EQ(answer(), "<script>alert(1)</script>");
    EXPECT_EQ(header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(header("X-Content-Type-Options"), "nosniff");
    const std::string modified = header("Last-Modified");
    ASSERT_FALSE(modified.empty());
    EXPECT_EQ(curl(anna, "GET", picture, "", "-H 'If-Modified-Since: " + modified + "'"), "304");
}

// A tenant's own description serves its phones while it is stored; once
// its administrator deletes it, they are served from the system's again at
// once (as after a start), and the other tenant's never left it.
TEST_F(provisioning_admin_program, a_deleted_tenant_description_gives_way_to_the_system_one)
{
    if (!have("curl"))
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(store_descriptions("system file", "common.cfg"));
    EXPECT_EQ(phone_fetch("a.test", "/common.cfg"), "tenant file 200");
    EXPECT_EQ(phone_fetch("b.test", "/common.cfg"), "system file 200");

    EXPECT_EQ(curl(anna, "DELETE", "rest/domain/a.test/webtempl?name=pnp.xml", ""), "200");
    EXPECT_EQ(answer(), "true");
    EXPECT_EQ(phone_fetch("a.test", "/common.cfg"), "system file 200") << read_whole("output.txt");
    EXPECT_EQ(phone_fetch("b.test", "/common.cfg"), "system file 200");
}

// A tenant whose description adds a file of its own still serves its
// phones the files that only the system's description gives: a request that
// the tenant's definitions do not match is matched with the system's, and
// the file is then identified and produced from the system's definition.
// Before, the system's definition matched the request but the file was then
// looked for among the tenant's definitions only, and the phone got "File
// ... not found".
TEST_F(provisioning_admin_program, a_tenant_description_adds_to_the_system_one)
{
    if (!have("curl"))
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(store_descriptions("system file {open-curly}", "tenant.cfg"));
    EXPECT_EQ(phone_fetch("a.test", "/tenant.cfg"), "tenant file 200");
    EXPECT_EQ(phone_fetch("a.test", "/common.cfg"), "system file { 200") << read_whole("output.txt");
    EXPECT_EQ(phone_fetch("b.test", "/common.cfg"), "system file { 200");
    // The other tenant has no such file: the request is no provisioning one.
    EXPECT_NE(phone_fetch("b.test", "/tenant.cfg", true), "200");
}

TEST_F(provisioning_admin_program, an_assigned_phone_registered_by_its_mac_is_told_to_resync)
{
    if (!have("curl"))
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());

    // The phone asks for its file before anybody assigned it: it is
    // listed, recognised by its User-Agent.
    run_command("curl -s -o /dev/null --max-time 30 -A AcmePhone/1.0 http://127.0.0.1:" + std::to_string(http_port) +
                "/" + phone_mac + ".cfg");
    EXPECT_EQ(curl(root, "GET", "rest/system/prov_phones", ""), "200");
    EXPECT_NE(answer().find("\"mac\":\"" + std::string(phone_mac) + "\""), std::string::npos) << answer();

    // It registers with its MAC address as user name and waits.
    sipp_run phone("timeout 300 /usr/bin/python3 " + std::string(PBX_SOURCE_DIR) +
                   "/tests/program/mac_phone_peer.py " + std::to_string(sip_port) + " " + phone_mac + " a.test 240");
    ASSERT_TRUE(wait_until([&] {
        return curl(root, "GET", "rest/system/prov_phones", "") == "200" &&
               answer().find("\"provisional\":true") != std::string::npos;
    }, 60000)) << answer() << read_whole("output.txt");

    // Assigned to A's 41: one row with a fresh password, the window open,
    // and the NOTIFY to the phone.
    const std::string assign = "{\"mac\":\"" + std::string(phone_mac) + "\",\"domain\":\"a.test\",\"extension\":\"41\"}";
    EXPECT_EQ(curl(root, "POST", "rest/system/prov_phones", assign), "200");
    EXPECT_EQ(answer(), "true");
    phone.join();
    EXPECT_TRUE(phone.passed()) << phone.output;
    EXPECT_NE(phone.output.find("NOTIFY sip:" + std::string(phone_mac) + "@127.0.0.1:"), std::string::npos)
        << phone.output;
    int rows = 0;
    for (const auto& row : server->records("macs")) {
        if (cell(row, "adr") != phone_mac)
            continue;
        rows++;
        EXPECT_EQ(cell(row, "pass").size(), 16u);
    }
    EXPECT_EQ(rows, 1);
    bool window_open = false;
    for (const auto& row : server->records("extensions"))
        window_open = window_open || !cell(row, "pnp_open").empty();
    EXPECT_TRUE(window_open);

    // The same MAC address for B is refused.
    const std::string other = "{\"mac\":\"" + std::string(phone_mac) + "\",\"domain\":\"b.test\",\"extension\":\"41\"}";
    EXPECT_EQ(curl(root, "POST", "rest/system/prov_phones", other), "200");
    EXPECT_EQ(answer(), "false");
    EXPECT_TRUE(served_pbx::output_has("MAC " + std::string(phone_mac) + " is already used in domain a.test", 30000));
}

// A phone's DHCP request reaches the monitor: listed at once, its vendor
// and model empty while no model script names them.
TEST_F(provisioning_admin_program, a_phone_seen_by_dhcp_is_listed_without_a_vendor)
{
    const int dhcp_port = free_udp_port();
    ASSERT_NO_FATAL_FAILURE(start("<ip_dhcp_monitor>127.0.0.1:" + std::to_string(dhcp_port) + "</ip_dhcp_monitor>"));
    // BOOTREQUEST from 00:04:13:BB:BB:BB, DHCPREQUEST for 192.168.1.20,
    // host name "deskphone", vendor class "vendor-phone".
    const std::string sender =
        "import socket, sys\n"
        "p = bytearray(240)\n"
        "p[0], p[1], p[2] = 1, 1, 6\n"
        "p[28:34] = bytes.fromhex('000413bbbbbb')\n"
        "p[236:240] = bytes([99, 130, 83, 99])\n"
        "p += bytes([53, 1, 3, 50, 4, 192, 168, 1, 20, 12, 9]) + b'deskphone' + bytes([60, 12]) + b'vendor-phone'\n"
        "p += bytes([255])\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "s.sendto(bytes(p), ('127.0.0.1', int(sys.argv[1])))\n";
    write_whole("dhcp_request.py", sender);
    std::string listed;
    ASSERT_TRUE(wait_until(
        [&] {
            run_command("/usr/bin/python3 dhcp_request.py " + std::to_string(dhcp_port));
            if (curl(root, "GET", "rest/system/prov_phones", "") != "200")
                return false;
            listed = answer();
            return listed.find("\"mac\":\"000413BBBBBB\"") != std::string::npos;
        },
        60000))
        << listed << read_whole("output.txt");
    EXPECT_NE(listed.find("{\"vendor\":\"\",\"model\":\"\",\"version\":\"\",\"mac\":\"000413BBBBBB\","
                          "\"ip\":\"192.168.1.20\",\"hostname\":\"deskphone\",\"vci\":\"vendor-phone\","
                          "\"assigned\":[],\"provisional\":false}"),
              std::string::npos)
        << listed;
}

} // namespace

// A new desk phone finds the started program by itself, the way phones do
// it on a LAN: a sipp phone subscribes to its "ua-profile" event with its
// MAC address, the phone script names it and gives the address of its
// file, and the NOTIFY carries that address. The phone is listed for the
// administrator, who assigns it to an extension; the extension's user sets
// its keys over REST; and the file that curl (as the phone) fetches from
// the address in the NOTIFY holds the account and the keys.
#include <memory>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sip_udp_socket.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "system/program_runner.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

const char* const phone_mac = "0004F2DD0007";

class plug_and_play_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    static bool have(const char* tool) { return !run_command(std::string("command -v ") + tool).empty(); }

    static void store(const char* name, const char* content)
    {
        const int row = tbl_webpages.new_row(true);
        tbl_webpages.set(row, col::webpages::name, str(name), save::now);
        tbl_webpages.set(row, col::webpages::content, str(content), save::now);
    }

    void start()
    {
        server = std::make_unique<served_pbx>([] {});
        const int domain = prepare_call_tables("a.test", {{"41", "pw-a41", ""}, {"42", "pw-a42", ""}}, {}, {});
        ASSERT_NE(domain, 0);
        ctrl_run_mutex.lock("plug_and_play_program", 1);
        const int account = find_account(domain, str("41"));
        tbl_extensions.set(tbl_users.get(account, col::users::id).to_int(), col::extensions::web_pass,
                           str("web-a41"), save::now);
        store("pnp.xml", "<plug-and-play><file name=\"phone.cfg\"><vendor>Acme</vendor>"
                         "<authenticate>Digest</authenticate><pattern mac=\"0\">############.cfg</pattern>"
                         "</file></plug-and-play>");
        store("phone.cfg", "mac={mac}\n{loop-start}user{lc}={account}\n{loop-end}{yealink-buttons}\n");
        // The phone script knows the phones that announce vendor "acme" and
        // sends them to their file on this server's HTTP listener.
        store("model.js",
              "function getVendorModelSip(vendor, model, version, mac) {\n"
              "  if (vendor === 'acme')\n"
              "    return {vendor: 'Acme', model: 'S1', version: version, url: 'http://{http}/{mac}.cfg', notify: true};\n"
              "  if (vendor === 'listener')\n"
              "    return {vendor: 'Acme', model: 'S2', version: version, url: 'http://{http}/{mac}.cfg', notify: true,\n"
              "            contact: true};\n"
              "}\n"
              "function getVendorModelHttp(mac, agent) {\n"
              "  if (agent.indexOf('AcmePhone') === 0) return {vendor: 'Acme', model: 'S1', version: '7'};\n"
              "}\n");
        ctrl_run_mutex.unlock("plug_and_play_program", 2);
        std::string why;
        ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why)) << why;
    }

    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body)
    {
        return rest_curl(http_port, {.credentials = credentials, .method = method, .path = path, .body = body});
    }

    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0;
};

// The body of the first NOTIFY in a sipp message trace, "" without one.
std::string notify_of(const std::string& trace)
{
    const size_t at = trace.find("NOTIFY sip:");
    if (at == std::string::npos)
        return "";
    const size_t end = trace.find("\n\n", trace.find("\r\n\r\n", at) + 4);
    return trace.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

TEST_F(plug_and_play_program, a_phone_that_looks_for_its_server_gets_its_file_with_its_account_and_keys)
{
    if (!have("curl"))
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());

    // The phone asks; the answer and the NOTIFY with its file's address
    // come once the phone script has named it.
    const std::string phone =
        run_command("timeout 300 sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                    "profile_phone.xml -s " + phone_mac + " -m 1 -t u1 -i 127.0.0.1 -p " +
                    std::to_string(free_udp_port()) +
                    " -recv_timeout 120000 -timeout 240s -nostdin -trace_msg -message_file phone.msg 2>&1;"
                    " echo \"exit=$?\"");
    EXPECT_NE(phone.find("exit=0"), std::string::npos) << phone << read_whole("phone.msg") << read_whole("output.txt");
    const std::string notify = notify_of(read_whole("phone.msg"));
    EXPECT_NE(notify.find("\r\nCSeq: 1 NOTIFY\r\n"), std::string::npos) << notify;
    EXPECT_NE(notify.find("\r\nSubscription-State: terminated;reason=timeout\r\n"), std::string::npos) << notify;
    EXPECT_NE(notify.find("\r\nEvent: ua-profile;profile-type=\"device\";vendor=\"acme\";model=\"x1\";version=\"7\"\r\n"),
              std::string::npos)
        << notify;
    EXPECT_NE(notify.find("\r\nContent-Type: application/url\r\n"), std::string::npos) << notify;
    const std::string url = "http://127.0.0.1:" + std::to_string(http_port) + "/" + phone_mac + ".cfg";
    const size_t body = notify.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << notify;
    EXPECT_EQ(notify.substr(body + 4, url.size()), url) << notify;

    // Listed for the administrator as the script named it, not assigned.
    EXPECT_EQ(curl("admin:", "GET", "rest/system/prov_phones", ""), "200");
    EXPECT_NE(rest_answer().find("{\"vendor\":\"Acme\",\"model\":\"S1\",\"version\":\"7\",\"mac\":\"" +
                                 std::string(phone_mac) + "\",\"ip\":\"127.0.0.1\""),
              std::string::npos)
        << rest_answer();
    EXPECT_NE(rest_answer().find("\"assigned\":[]"), std::string::npos) << rest_answer();

    // Assigned to 41, whose user gives it a line key and a busy lamp on 42.
    EXPECT_EQ(curl("admin:", "POST", "rest/system/prov_phones",
                   "{\"mac\":\"" + std::string(phone_mac) + "\",\"domain\":\"a.test\",\"extension\":\"41\","
                   "\"vendor\":\"Acme\",\"model\":\"S1\",\"version\":\"7\"}"),
              "200");
    EXPECT_EQ(rest_answer(), "true");
    EXPECT_EQ(curl("admin:", "GET", "rest/system/prov_phones", ""), "200");
    EXPECT_NE(rest_answer().find("\"assigned\":[\"41@a.test\"]"), std::string::npos) << rest_answer();
    const std::string keys = "{\\\"buttons\\\":[{\\\"number\\\":\\\"linekey.1\\\",\\\"type\\\":\\\"private\\\","
                             "\\\"identity\\\":\\\"1\\\",\\\"label\\\":\\\"Me\\\"},{\\\"number\\\":\\\"linekey.2\\\","
                             "\\\"type\\\":\\\"extension\\\",\\\"parameter\\\":\\\"42\\\",\\\"label\\\":\\\"Desk 42\\\"}]}";
    EXPECT_EQ(curl("41@a.test:web-a41", "POST", "rest/user/41@a.test/buttons",
                   "{\"mac\":\"" + std::string(phone_mac) + "\",\"buttons\":\"" + keys + "\",\"template\":\"0\"}"),
              "200");
    EXPECT_EQ(rest_answer(), "true");

    // The phone fetches the address it was given; the assignment opened
    // its window, so it needs no credentials yet.
    const std::string file = run_command("curl -s -w ' %{http_code}' --max-time 30 -A AcmePhone/7 " + url);
    EXPECT_EQ(file, std::string("mac=") + phone_mac + "\nuser1=41\n"
                    "linekey.1.line = 1\nlinekey.1.value = %NULL%\nlinekey.1.pickup_value = %NULL%\n"
                    "linekey.1.type = 15\nlinekey.1.xml_phonebook = %NULL%\nlinekey.1.label = Me\n\n"
                    "linekey.2.line = 1\nlinekey.2.value = 42\nlinekey.2.pickup_value = %NULL%\n"
                    "linekey.2.type = 16\nlinekey.2.xml_phonebook = %NULL%\nlinekey.2.label = Desk 42\n\n 200")
        << read_whole("output.txt");
}

// Phones of some makes ask from one port and listen on another, the one
// their Contact names; the phone script says so ("contact"), and the NOTIFY
// with the file's address goes there, while the answer goes to the asking
// port.
TEST_F(plug_and_play_program, a_phone_that_listens_at_its_contact_gets_the_notify_there)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const sip_udp_socket asking(sip_port), listening(sip_port);
    ASSERT_GE(asking.fd, 0);
    ASSERT_GE(listening.fd, 0);
    const std::string mac = "0004F2DD0008";
    asking.send_text("SUBSCRIBE sip:MAC" + mac + "@224.0.1.75 SIP/2.0\r\n"
                     "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(asking.local_port) + ";branch=z9hG4bK-pnp-8\r\n"
                     "From: <sip:MAC" + mac + "@224.0.1.75>;tag=pnp8\r\nTo: <sip:MAC" + mac + "@224.0.1.75>\r\n"
                     "Call-ID: pnp-8@phone\r\nCSeq: 1 SUBSCRIBE\r\n"
                     "Contact: <sip:" + mac + "@127.0.0.1:" + std::to_string(listening.local_port) + ">\r\n"
                     "Event: ua-profile;profile-type=\"device\";vendor=\"listener\";model=\"x2\";version=\"7\"\r\n"
                     "Accept: application/url\r\nMax-Forwards: 70\r\nExpires: 0\r\nContent-Length: 0\r\n\r\n");
    std::string answer, notify;
    ASSERT_TRUE(wait_until([&] { return (answer = asking.receive(200)).rfind("SIP/2.0 200 ", 0) == 0; }, 60000))
        << answer << read_whole("output.txt");
    ASSERT_TRUE(wait_until([&] { return (notify = listening.receive(200)).rfind("NOTIFY ", 0) == 0; }, 60000))
        << read_whole("output.txt");
    EXPECT_EQ(notify.rfind("NOTIFY sip:" + mac + "@127.0.0.1:" + std::to_string(listening.local_port) + " SIP/2.0\r\n", 0),
              0u)
        << notify;
    EXPECT_NE(notify.find("\r\nSubscription-State: terminated;reason=timeout\r\n"), std::string::npos) << notify;
    const std::string url = "http://127.0.0.1:" + std::to_string(http_port) + "/" + mac + ".cfg";
    EXPECT_EQ(notify.substr(notify.find("\r\n\r\n") + 4), url) << notify;
    // Nothing more reaches the asking port.
    EXPECT_EQ(asking.receive(2000), "");
}

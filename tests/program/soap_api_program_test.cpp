// The SOAP API of the started program as its clients meet it: secrets
// stay out of its answers, its log and its settings file; a SOAP client
// library (python3-zeep) reads its answers and its Faults, and the texts
// a phone sent come back as texts, in SOAP and in a CSTA device list;
// wrong Basic credentials black-list their client while right ones never
// do; an untrusted post stays an ordinary web request.
#include <functional>
#include <memory>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class soap_api_program : public sipp_road_test {
protected:
    void TearDown() override
    {
        server.reset();
        sipp_road_test::TearDown();
    }

    // Extension 40 of example.com (its tables as prepare changes them);
    // the program with its web server on a fresh port and the settings
    // given, ready once that answers.
    void start_program(const std::string& extra_settings = "", const std::function<void(int)>& prepare = nullptr)
    {
        server = std::make_unique<served_pbx>([] {});
        const int domain = prepare_call_tables("example.com", {{"40", "sip-secret-40", ""}}, {}, {});
        ASSERT_NE(domain, 0);
        if (prepare) {
            ctrl_run_mutex.lock("soap_api_program", 1);
            prepare(domain);
            ctrl_run_mutex.unlock("soap_api_program", 2);
        }
        http_port = free_tcp_port();
        ASSERT_NO_FATAL_FAILURE(start(*server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>" + extra_settings));
        ASSERT_TRUE(wait_until([&] {
            return run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 10 'http://127.0.0.1:" +
                               std::to_string(http_port) + "/img/none.png'") == "404";
        }, 60000)) << read_whole("output.txt");
    }

    // Posts the text as a SOAP request (options: credentials, the source
    // address); the answer goes to answer.xml, its head to head.txt, the
    // status comes back ("000" when nothing answered).
    std::string post_text(const std::string& text, const std::string& options = "",
                          const std::string& path = "/soap")
    {
        write_whole("request.xml", text);
        return run_command("curl -s -D head.txt -o answer.xml -w '%{http_code}' --max-time 10 " + options +
                           " -H 'Content-Type: text/xml; charset=utf-8' --data-binary @request.xml "
                           "'http://127.0.0.1:" + std::to_string(http_port) + path + "'");
    }
    std::string post(const std::string& operation, const std::string& options = "")
    {
        return post_text("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                         "<soap:Body>" + operation + "</soap:Body></soap:Envelope>",
                         options);
    }
    std::string zeep(const std::string& credentials, const std::string& operation, const std::string& arguments = "")
    {
        return run_command("/usr/bin/python3 " PBX_SOURCE_DIR "/tests/program/soap_client.py " +
                           std::to_string(http_port) + " " + credentials + " " + operation + " " + arguments +
                           " 2>&1");
    }
    // The extensions row of the account named 40.
    std::string extension_row()
    {
        for (const auto& row : server->records("users"))
            if (cell(row, "type") == "extensions")
                return cell(row, "id");
        return "";
    }

    std::unique_ptr<served_pbx> server;
    int http_port = 0;
};

TEST_F(soap_api_program, secrets_stay_out_of_answers_the_log_and_the_settings_file)
{
    // The trust entries as shipped: "localhost".
    ASSERT_NO_FATAL_FAILURE(start_program());
    const std::string row = extension_row();
    ASSERT_NE(row, "");

    // DBGet of the SIP password from 127.0.0.1: no password in the answer,
    // the other cells as asked, as SOAP's own content type.
    ASSERT_EQ(post("<DBGet><Table>extensions</Table><Index>" + row + "</Index><Column><Name>password</Name></Column>"
                   "<Column><Name>dial_plan</Name></Column></DBGet>"),
              "200");
    const std::string answer = read_whole("answer.xml");
    EXPECT_NE(answer.find("<Name>dial_plan</Name>"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("password"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("sip-secret-40"), std::string::npos) << answer;
    EXPECT_EQ(rest_header("Content-Type"), "text/xml; charset=utf-8") << read_whole("head.txt");

    // A DBSet of a new password works, and the password is in no log line
    // (the program logs at level 9).
    ASSERT_EQ(post("<DBSet><Table>extensions</Table><Index>" + row + "</Index><Column><Name>password</Name>"
                   "<Value>fresh-secret-77</Value></Column></DBSet>"),
              "200");
    EXPECT_TRUE(served_pbx::output_has("Receive SOAP request via HTTP interface", 30000));
    bool changed = false;
    for (const auto& cells : server->records("extensions"))
        changed = changed || cell(cells, "password") == "fresh-secret-77";
    EXPECT_TRUE(changed);
    EXPECT_EQ(read_whole("output.txt").find("fresh-secret-77"), std::string::npos);

    // A Basic secret for soap_trusted_ip goes to pbx.xml encrypted, and the
    // configuration read-out does not show it.
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/system/config",
                                    .body = "{\"soap_trusted_ip\":\"localhost soapuser:soap-pw-4711\"}"}),
              "200")
        << rest_answer();
    ASSERT_TRUE(wait_until([] { return read_whole("pbx.xml").find("<soap_trusted_ip encrypted=\"true\">") !=
                                       std::string::npos; },
                           60000))
        << read_whole("pbx.xml");
    EXPECT_EQ(read_whole("pbx.xml").find("soap-pw-4711"), std::string::npos);
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .path = "rest/system/config"}), "200");
    EXPECT_NE(rest_answer().find("\"soap_trusted_ip\":false"), std::string::npos);
    EXPECT_EQ(rest_answer().find("soap-pw-4711"), std::string::npos);
    // The secret trusts a client that the address entries do not.
    EXPECT_EQ(post("<DBIndex><Table>hunts</Table></DBIndex>", "--interface 127.0.0.5 -u soapuser:soap-pw-4711"),
              "200");
    EXPECT_NE(read_whole("answer.xml").find("<sns:DBIndexResponse>"), std::string::npos) << read_whole("answer.xml");
    EXPECT_EQ(read_whole("output.txt").find("soap-pw-4711"), std::string::npos);
}

TEST_F(soap_api_program, a_soap_client_library_reads_answers_and_faults)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    // A request zeep builds from the WSDL is answered.
    const std::string index = zeep("-", "DBIndex");
    EXPECT_EQ(index.rfind("index 1", 0), 0u) << index;
    // An operation the server does not have: a Fault zeep reads, code and
    // text.
    const std::string unknown = zeep("-", "Frobnicate");
    EXPECT_EQ(unknown, "fault env:Client|Unknown operation Frobnicate\n") << unknown;

    // Not an envelope: 500 as before, now with a Fault whose code's prefix
    // is bound to the SOAP 1.1 envelope namespace.
    EXPECT_EQ(post_text("<Request/>"), "500");
    EXPECT_TRUE(served_pbx::output_has("SOAP: Unrecognized type Request, expect envelope", 30000));
    EXPECT_EQ(rest_header("Content-Type"), "text/xml; charset=utf-8");
    const std::string read = run_command(
        "/usr/bin/python3 -c \"import lxml.etree as E\n"
        "d = E.parse('answer.xml').getroot()\n"
        "ns = 'http://schemas.xmlsoap.org/soap/envelope/'\n"
        "f = d.find('{%s}Body/{%s}Fault' % (ns, ns))\n"
        "code = f.find('faultcode')\n"
        "prefix, local = code.text.split(':')\n"
        "print(d.tag == '{%s}Envelope' % ns, code.nsmap[prefix] == ns, local, f.find('faultstring').text)\" 2>&1");
    EXPECT_EQ(read, "True True Client The request is no SOAP envelope\n") << read << read_whole("answer.xml");

    // An untrusted post is an ordinary web request: the answer a post of
    // a form to the same path gets, no SOAP answer.
    const std::string ordinary =
        run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 10 --interface 127.0.0.5 --data a=b "
                    "'http://127.0.0.1:" + std::to_string(http_port) + "/soap'");
    EXPECT_EQ(post("<Frobnicate/>", "--interface 127.0.0.5"), ordinary);
    EXPECT_TRUE(served_pbx::output_has("SOAP: Request from untrusted IP address 127.0.0.5", 30000));
    EXPECT_EQ(read_whole("answer.xml").find("Fault"), std::string::npos) << read_whole("answer.xml");
}

// Python's repr of a text without quotes or backslashes in it.
std::string python_literal(const std::string& text)
{
    return "'" + text + "'";
}

TEST_F(soap_api_program, texts_a_phone_sent_stay_texts_in_soap_and_csta_answers)
{
    // A phone whose User-Agent would close the Device element and open one
    // of its own, and whose Contact's display name holds markup; an
    // extension whose names would do the same in a CSTA device list.
    const std::string agent = "evil</Device><Injected>yes</Injected><Device>x & \"y\" <z>";
    const std::string contact_name = "a<b>&c</Contact>";
    const std::string first = "evil</name><Injected>yes</Injected><name>x";
    const std::string last = "& <Co>";
    ASSERT_NO_FATAL_FAILURE(start_program("<csta_trusted_ip>40@example.com:127.0.0.3</csta_trusted_ip>", [&](int domain) {
        const int ext = tbl_users.get(find_account(domain, str("40")), col::users::id).to_int();
        tbl_extensions.set(ext, col::extensions::first_name, str(first.c_str()), save::now);
        tbl_extensions.set(ext, col::extensions::display_name, str(last.c_str()), save::now);
    }));
    const int phone_port = free_udp_port();
    const std::string registered = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " PBX_TEST_DATA "/sipp/phone_register_as.xml -s 40"
        " -au 40 -ap sip-secret-40 -key domain example.com -key expires 300 -key user_agent '" + agent +
        "' -key contact_name '" + contact_name + "' -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(phone_port) +
        " -mp 0 -recv_timeout 30000 -timeout 60s -nostdin 2>&1; echo \"exit=$?\"");
    ASSERT_NE(registered.find("exit=0"), std::string::npos) << registered;

    // The SOAP client library reads the answer, and the texts are the
    // phone's, character for character.
    const std::string listed = zeep("-", "GetRegistrations", "40 example.com");
    const std::string device = "|" + python_literal(agent) + "\n";
    EXPECT_EQ(listed.rfind("registration 'REGISTER'|", 0), 0u) << listed;
    EXPECT_NE(listed.find(contact_name), std::string::npos) << listed;
    EXPECT_NE(listed.find("<sip:40@127.0.0.1:" + std::to_string(phone_port)), std::string::npos) << listed;
    EXPECT_EQ(listed.size() - listed.rfind(device), device.size()) << listed;
    EXPECT_EQ(listed.find("error"), std::string::npos) << listed;

    // The document itself: well-formed, and no element the phone named.
    ASSERT_EQ(post("<GetRegistrations><Extension>40</Extension><Domain>example.com</Domain></GetRegistrations>"),
              "200");
    EXPECT_EQ(run_command("xmllint --noout answer.xml 2>&1; echo rc=$?"), "rc=0\n") << read_whole("answer.xml");
    const std::string elements = run_command(
        "/usr/bin/python3 -c \"import lxml.etree as E\n"
        "d = E.parse('answer.xml')\n"
        "print(len(d.findall('.//Injected')), len(d.findall('.//Registration')), len(d.findall('.//Device')))\" 2>&1");
    EXPECT_EQ(elements, "0 1 1\n") << elements << read_whole("answer.xml");

    // The CSTA device list of a trusted client: a document a parser reads,
    // the names as stored.
    write_whole("devices.py",
                "import socket, struct, sys\n"
                "import lxml.etree as E\n"
                "def read_exact(s, n):\n"
                "    data = b''\n"
                "    while len(data) < n:\n"
                "        chunk = s.recv(n - len(data))\n"
                "        if not chunk: raise SystemExit('closed')\n"
                "        data += chunk\n"
                "    return data\n"
                "u = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=30,\n"
                "                             source_address=('127.0.0.3', 0))\n"
                "body = b'<GetSwitchingFunctionDevices/>'\n"
                "u.sendall(b'\\0\\0' + struct.pack('>H', len(body) + 8) + b'0201' + body)\n"
                "for _ in range(2):\n"
                "    head = read_exact(u, 8)\n"
                "    doc = E.fromstring(read_exact(u, struct.unpack('>H', head[2:4])[0] - 8))\n"
                "    if not doc.tag.endswith('}SwitchingFunctionDevices'): continue\n"
                "    ns = {'c': doc.nsmap[None]}\n"
                "    for d in doc.findall('.//c:device', ns):\n"
                "        print('device %r|%r' % (d.findtext('c:deviceID', namespaces=ns), d.findtext('c:name', namespaces=ns)))\n"
                "    print('injected', len(doc.findall('.//c:Injected', ns)))\n");
    const std::string devices =
        run_command("timeout 120 /usr/bin/python3 devices.py " + std::to_string(http_port) + " 2>&1");
    EXPECT_EQ(devices, "device '40'|" + python_literal(first + " " + last) + "\ninjected 0\n") << devices;
}

// A phone of 40 registered and a watcher of 40's subscribed to 41's
// dialogs: the client library reads a registration without a Target and
// a subscription whose Target is the watched account.
TEST_F(soap_api_program, registrations_name_a_target_only_for_subscriptions)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_EQ(post("<CreateExtension><Extension>41</Extension><Domain>example.com</Domain></CreateExtension>"), "200");
    const auto sipp = [&](const std::string& scenario, const std::string& keys) {
        return run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " PBX_TEST_DATA "/sipp/" + scenario +
                           " -s 40 -au 40 -ap sip-secret-40 " + keys + " -m 1 -t u1 -i 127.0.0.1 -p " +
                           std::to_string(free_udp_port()) +
                           " -mp 0 -recv_timeout 30000 -timeout 60s -nostdin 2>&1; echo \"exit=$?\"");
    };
    std::string ran = sipp("phone_register_as.xml",
                           "-key domain example.com -key expires 300 -key user_agent desk/1 -key contact_name Desk");
    ASSERT_NE(ran.find("exit=0"), std::string::npos) << ran;
    ran = sipp("dialog_subscribe.xml", "-key target 41");
    ASSERT_NE(ran.find("exit=0"), std::string::npos) << ran;

    const std::string listed = zeep("-", "GetRegistrations", "40 example.com");
    EXPECT_EQ(listed.rfind("registration 'REGISTER'|None|", 0), 0u) << listed;
    EXPECT_NE(listed.find("\nregistration 'dialog'|'41'|"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("error"), std::string::npos) << listed;
}

TEST_F(soap_api_program, wrong_basic_passwords_black_list_their_client_and_right_ones_never)
{
    // A low black-listing threshold; the address entries trust 127.0.0.1
    // only, so the other loopback addresses must give credentials.
    ASSERT_NO_FATAL_FAILURE(start_program("<soap_trusted_ip>localhost soapuser:soap-pw-9</soap_trusted_ip>"
                  "<blacklist_attempts>1</blacklist_attempts>"));
    const std::string operation = "<DBIndex><Table>hunts</Table></DBIndex>";
    // Right credentials, many times over: always answered.
    for (int i = 0; i < 60; i++)
        ASSERT_EQ(post(operation, "--interface 127.0.0.6 -u soapuser:soap-pw-9"), "200") << i;
    // Wrong ones: answered as ordinary web requests until the address is
    // black-listed, and then not at all.
    int tries = 0;
    while (tries < 200 && post(operation, "--interface 127.0.0.7 -u soapuser:guess") != "000")
        tries++;
    EXPECT_LT(tries, 200) << read_whole("answer.xml");
    EXPECT_EQ(post(operation, "--interface 127.0.0.7 -u soapuser:soap-pw-9"), "000");
    // The right client is still heard.
    EXPECT_EQ(post(operation, "--interface 127.0.0.6 -u soapuser:soap-pw-9"), "200");
    EXPECT_EQ(read_whole("output.txt").find("soap-pw-9"), std::string::npos);
}

} // namespace

// A trusted address mistyped with an octet past 255 ("127.0.0.261") once
// trusted the address it came to modulo 256 (127.0.0.5); it trusts no one
// now, while the address written right is trusted.
TEST_F(soap_api_program, a_mistyped_trusted_address_trusts_no_other_address)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    struct {
        const char* trusted;
        bool answered;
    } cases[] = {{"127.0.0.261", false}, {"127.0.0.5", true}};
    for (const auto& c : cases) {
        ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/system/config",
                                        .body = std::string("{\"soap_trusted_ip\":\"") + c.trusted + "\"}"}),
                  "200")
            << rest_answer();
        const std::string status = post("<DBIndex><Table>hunts</Table></DBIndex>", "--interface 127.0.0.5");
        EXPECT_EQ(status == "200", c.answered) << c.trusted << " " << status << " " << read_whole("answer.xml");
    }
    EXPECT_TRUE(served_pbx::output_has("Access list entry 127.0.0.261 is no address, ignored", 30000))
        << read_whole("output.txt");
}

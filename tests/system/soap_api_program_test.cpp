// The SOAP API of the started program as its clients meet it: secrets
// stay out of its answers, its log and its settings file; a SOAP client
// library (python3-zeep) reads its answers and its Faults; wrong Basic
// credentials black-list their client while right ones never do; an
// untrusted post stays an ordinary web request.
#include <memory>
#include <string>

#include "program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "system/system_fixture.h"

namespace {

class soap_api_program : public sipp_road_test {
protected:
    void TearDown() override
    {
        server.reset();
        sipp_road_test::TearDown();
    }

    // Extension 40 of example.com; the program with its web server on a
    // fresh port and the settings given, ready once that answers.
    void start_program(const std::string& extra_settings = "")
    {
        server = std::make_unique<served_pbx>([] {});
        ASSERT_NE(prepare_call_tables("example.com", {{"40", "sip-secret-40", ""}}, {}, {}), 0);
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
    std::string zeep(const std::string& credentials, const std::string& operation)
    {
        return run_command("/usr/bin/python3 " PBX_SOURCE_DIR "/tests/system/soap_client.py " +
                           std::to_string(http_port) + " " + credentials + " " + operation + " 2>&1");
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

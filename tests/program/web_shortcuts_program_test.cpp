// The plain HTTP shortcuts of other systems through the started program:
// curl places click-to-dial calls with a password or a time token (a
// python3 phone registered by sipp receives the INVITEs), steers calls,
// reports external calls, logs in with Basic for one request, posts to
// post.htm and SOAP; a link login's session plays a voicemail message that
// sox reads.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class web_shortcuts_program : public sipp_road_test {
protected:
    void TearDown() override
    {
        server.reset();
        sipp_road_test::TearDown();
    }

    void start_program()
    {
        server = std::make_unique<served_pbx>([] {});
        const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
        ASSERT_NE(domain, 0);
        ctrl_run_mutex.lock("web_shortcuts_program", 1);
        alice = find_account(domain, str("40"));
        bob = find_account(domain, str("41"));
        alice_extension = to_std(tbl_users.get(alice, col::users::id));
        bob_extension = to_std(tbl_users.get(bob, col::users::id));
        set_account_setting(alice, str("web_pass"), str("webpw-40"));
        set_account_setting(bob, str("web_pass"), str("webpw-41"));
        const int admin = tbl_admins.new_row(true);
        tbl_admins.set(admin, col::admins::name, str("boss"), save::now);
        tbl_admins.set(admin, col::admins::password, str("bosspw"), save::now);
        message = tbl_messages.new_row(true);
        tbl_messages.set(message, col::messages::user, str(alice, 0), save::now);
        tbl_messages.set(message, col::messages::filename, str("recordings/msg1.wav"), save::now);
        tbl_messages.set(message, col::messages::new_, str("true"), save::now);
        tbl_messages.set(message, col::messages::callid, str("vm-call-1"), save::now);
        ctrl_run_mutex.unlock("web_shortcuts_program", 2);
        std::filesystem::create_directories("recordings");
        // A mu-law message: the answer is converted to 16-bit PCM.
        run_command("sox -n -r 8000 -c 1 -e mu-law recordings/msg1.wav synth 1 sine 440 2>&1");
        ASSERT_TRUE(std::filesystem::exists("recordings/msg1.wav"));

        http_port = free_tcp_port();
        ASSERT_NO_FATAL_FAILURE(start(*server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) +
                           "</ip_http_port><soap_trusted_ip>192.0.2.9 soapuser:soappw</soap_trusted_ip><pw_pass>" +
                           to_std(md5_hex(str("admin-secret"))) + "</pw_pass>"));
        ASSERT_TRUE(wait_until([&] {
            return run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + url("/img/none.png")) ==
                   "404";
        }, 60000)) << read_whole("output.txt");
    }

    // Quoted for the shell: queries hold "&".
    std::string url(const std::string& path) const
    {
        return "'http://127.0.0.1:" + std::to_string(http_port) + path + "'";
    }

    // The status code of a GET.
    std::string code(const std::string& arguments) const
    {
        const bool keeps_body = arguments.find("-o ") != std::string::npos;
        return run_command(std::string("curl -s ") + (keeps_body ? "" : "-o /dev/null ") +
                           "-w '%{http_code}' --max-time 30 " + arguments);
    }

    // Posts the operation in an envelope; the answer goes to answer.xml, the
    // status comes back.
    std::string soap_post(const std::string& credentials, const std::string& operation) const
    {
        write_whole("request.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                   "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                   "<soap:Body>" + operation + "</soap:Body></soap:Envelope>");
        return run_command("curl -s -o answer.xml -w '%{http_code}' --max-time 30 " + credentials +
                           "-H 'Content-Type: text/xml; charset=utf-8' --data-binary @request.xml " + url("/soap"));
    }

    // The text of the answer's elements of that local name, as python3's
    // XML parser reads them, one per line.
    static std::string soap_values(const char* name)
    {
        return run_command(std::string("python3 -c \"import xml.etree.ElementTree as E\n"
                                       "for e in E.parse('answer.xml').iter():\n"
                                       "    if e.tag.split('}')[-1] == '") +
                           name + "': print(e.text or '')\" 2>&1");
    }

    // An account column in the running program ("extensions" row).
    std::string account_cell(int account, const char* column)
    {
        const std::string extension = account == alice ? alice_extension : bob_extension;
        for (const auto& row : server->records("extensions"))
            if (cell(row, "row") == extension)
                return cell(row, column);
        return "?";
    }

    std::unique_ptr<served_pbx> server;
    int alice = 0, bob = 0, message = 0, http_port = 0;
    std::string alice_extension, bob_extension;  // their "extensions" rows
};

std::string token(const std::string& user, const std::string& web_pass, const std::string& destination,
                  const std::string& time, const std::string& duration)
{
    return to_std(md5_hex(str((user + web_pass + destination + time + duration).c_str())));
}

} // namespace

TEST_F(web_shortcuts_program, call_control_pages_and_external_call_state)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start_program());
    const int phone_port = free_udp_port();
    register_phone("40", phone_port);
    // Bob is reachable too: an unreachable extension gets no answer at all.
    register_phone("41", free_udp_port());
    // Alice's phone: every INVITE it gets is noted.
    write_whole("phone.py",
                "import socket, sys\n"
                "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                "s.settimeout(120)\n"
                "open('phone-ready.txt', 'w').write('ready')\n"
                "while True:\n"
                "    try:\n"
                "        data = s.recv(65535).decode(errors='replace')\n"
                "    except socket.timeout:\n"
                "        break\n"
                "    if not data.startswith('INVITE '):\n"
                "        continue\n"
                "    with open('invites.txt', 'a') as f:\n"
                "        f.write(data.split('\\r\\n')[0] + '\\n')\n"
                "    # Ringing keeps the call until it is hung up.\n"
                "    head = data.split('\\r\\n\\r\\n')[0].split('\\r\\n')\n"
                "    keep = [h for h in head[1:] if h.split(':')[0].lower() in ('via', 'from', 'to', 'call-id', 'cseq')]\n"
                "    keep = [h + ';tag=phone40' if h.lower().startswith('to:') else h for h in keep]\n"
                "    via = [h for h in keep if h.lower().startswith('via:')][0]\n"
                "    host, port = via.split()[2].split(';')[0].rsplit(':', 1)\n"
                "    for status in ('100 Trying', '180 Ringing'):\n"
                "        s.sendto(('SIP/2.0 ' + status + '\\r\\n' + '\\r\\n'.join(keep) +\n"
                "                  '\\r\\nContent-Length: 0\\r\\n\\r\\n').encode(), (host, int(port)))\n");
    run_command("/usr/bin/python3 phone.py " + std::to_string(phone_port) + " > phone.out 2>&1 &");
    ASSERT_TRUE(wait_until([] { return read_whole("phone-ready.txt") == "ready"; }, 60000));
    auto invites = [] {
        const std::string text = read_whole("invites.txt");
        int n = 0;
        for (size_t at = text.find("INVITE "); at != std::string::npos; at = text.find("INVITE ", at + 1))
            n++;
        return n;
    };

    // The password places a click-to-dial call: Alice's phone rings.
    EXPECT_NE(code(url("/remote_call.htm?user=40@example.com&password=webpw-40&dest=41")), "401")
        << read_whole("output.txt");
    EXPECT_TRUE(wait_until([&] { return invites() >= 1; }, 60000)) << read_whole("output.txt");
    EXPECT_EQ(code(url("/remote_call.htm?user=40@example.com&password=wrong&dest=41")), "401");

    // A time token: good until its start plus its lifetime, not from a
    // start far ahead.
    const long long now = static_cast<long long>(std::time(nullptr));
    struct token_case {
        long long start;
        const char* expected;  // "401" or "not 401"
    };
    for (const token_case& t : {token_case{now - 58, "not 401"}, token_case{now - 61, "401"},
                                token_case{now + 100000, "401"}}) {
        const std::string time = std::to_string(t.start);
        const std::string query = "/remote_call.htm?user=40@example.com&extension=true&dest=41&time=" + time +
                                  "&duration=60&auth=" + token("40@example.com", "webpw-40", "41", time, "60");
        const std::string got = code(url(query));
        if (std::string(t.expected) == "401")
            EXPECT_EQ(got, "401") << time;
        else
            EXPECT_NE(got, "401") << time;
    }
    // The token binds the destination.
    const std::string time = std::to_string(now);
    EXPECT_EQ(code(url("/remote_call.htm?user=40@example.com&extension=true&dest=42&time=" + time +
                       "&duration=60&auth=" + token("40@example.com", "webpw-40", "41", time, "60"))),
              "401");

    // Another account's credentials end nothing of Alice's calls.
    ASSERT_TRUE(wait_until([&] { return server->row_count("cobjs") > 0; }, 60000))
        << read_whole("phone.out") << read_whole("invites.txt") << read_whole("output.txt").substr(0, 60000);
    const int calls = server->row_count("cobjs");
    const std::string call_id = cell(server->records("cobjs").front(), "id");
    EXPECT_NE(code(url("/hangup_call.htm?user=41@example.com&password=webpw-41&callrefid=" + call_id)), "401");
    EXPECT_EQ(server->row_count("cobjs"), calls);
    EXPECT_NE(code(url("/hangup_call.htm?user=40@example.com&password=webpw-40&callrefid=" + call_id)), "401");
    EXPECT_TRUE(wait_until([&] {
        for (const auto& row : server->records("cobjs"))
            if (cell(row, "id") == call_id)
                return false;
        return true;
    }, 60000));

    // An external call report is stored with the account.
    EXPECT_EQ(code(url("/call_state.htm?domain=example.com&user=40&password=webpw-40&number=0301234")), "200");
    EXPECT_TRUE(wait_until([&] { return account_cell(alice, "extcall") == "0301234"; }, 30000))
        << account_cell(alice, "extcall");
    EXPECT_EQ(code(url("/call_state.htm?domain=example.com&user=40&password=wrong&number=1")), "404");
}

TEST_F(web_shortcuts_program, basic_logins_posts_and_audio)
{
    if (run_command("command -v curl").empty() || run_command("command -v sox").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sox is not installed";
    ASSERT_NO_FATAL_FAILURE(start_program());
    // One request as Alice: do-not-disturb may be set, the web password not.
    code("-u 40@example.com:webpw-40 " + url("/usr_index.htm?auth=basic&name=dnd&value=true"));
    code("-u 40@example.com:webpw-40 " + url("/usr_index.htm?auth=basic&name=web_pass&value=taken"));
    EXPECT_TRUE(wait_until([&] { return account_cell(alice, "dnd") == "true"; }, 30000)) << account_cell(alice, "dnd");
    EXPECT_TRUE(served_pbx::output_has("may not set the parameter web_pass", 30000));
    EXPECT_EQ(code(url("/call_state.htm?domain=example.com&user=40&password=webpw-40&number=")), "200")
        << read_whole("output.txt");
    EXPECT_EQ(code(url("/usr_index.htm?auth=basic")), "401");

    // post.htm with a wrong password: its 404 page.
    std::string out = run_command("curl -s --max-time 30 " + url("/post.htm?user=admin&pass=wrong&file=x.htm"));
    EXPECT_NE(out.find("Please use parameters"), std::string::npos) << out;

    // SOAP from an untrusted client, also one presenting an address entry
    // as Basic credentials.
    for (const char* credentials : {"", "-H 'Authorization: Basic bG9jYWxob3N0' ",
                                    "-H 'Authorization: Basic MTkyLjAuMi45' "}) {
        code(std::string(credentials) + "-H 'Content-Type: text/xml' --data '<Envelope/>' " + url("/soap"));
    }
    EXPECT_TRUE(served_pbx::output_has("SOAP: Request from untrusted IP address 127.0.0.1", 30000));
    EXPECT_EQ(run_command("grep -c 'SOAP: Request from untrusted IP address 127.0.0.1' output.txt"), "3\n");
    // An entry's credentials trust the client: its post reaches the SOAP API
    // as the host's domain administrator (an envelope without a Body is a
    // Client fault there).
    EXPECT_EQ(code("-u soapuser:soappw -H 'Content-Type: text/xml; charset=utf-8' --data '<Envelope/>' " + url("/soap")),
              "500");
    EXPECT_TRUE(served_pbx::output_has("SOAP: Request from IP address 127.0.0.1 without a session", 30000));

    // A JSON post reaches the web interface's actions (as an untrusted
    // client's); a page playback needs the extension's web password.
    code("-H 'Content-Type: application/json' --data '{\"action\":\"x\"}' " + url("/any"));
    EXPECT_TRUE(served_pbx::output_has("Received JSON from 127.0.0.1", 30000));
    EXPECT_NE(code(url("/playpage.wav?user=40@example.com&auth=40@example.com:webpw-40&dest=41&file=x.wav")), "401");
    EXPECT_EQ(code(url("/playpage.wav?user=40@example.com&auth=40@example.com:wrong&dest=41&file=x.wav")), "401");

    // A link login for Alice's account: its session plays her message.
    code("-c alice.jar -H 'Host: example.com' " +
         url("/welcome.htm?page=usr_index.htm&username=boss&password=bosspw&user=40"));
    code("-c bob.jar -H 'Host: example.com' " +
         url("/welcome.htm?page=usr_index.htm&username=boss&password=bosspw&user=41"));
    ASSERT_NE(read_whole("alice.jar").find("session"), std::string::npos) << read_whole("output.txt");
    const std::string audio = url("/audio.wav?type=voicemail&id=" + std::to_string(message));
    EXPECT_EQ(code("-b alice.jar -H 'Host: example.com' -D message-head.txt -o message.wav " + audio), "200");
    out = run_command("sox --i message.wav 2>&1");
    if (out.find("16-bit") == std::string::npos)
        ADD_FAILURE() << read_whole("message-head.txt") << read_whole("alice.jar") << read_whole("output.txt");
    EXPECT_NE(out.find("16-bit"), std::string::npos) << out;
    EXPECT_NE(out.find("00:00:01.00"), std::string::npos) << out;
    EXPECT_NE(run_command("sox message.wav -n stat 2>&1").find("Length (seconds):      1.0"), std::string::npos);
    // A range past the header: the stored bytes.
    EXPECT_EQ(code("-b alice.jar -H 'Host: example.com' -r 100-1123 -o part.bin " + audio), "206");
    EXPECT_TRUE(read_whole("part.bin") == read_whole("recordings/msg1.wav").substr(100, 1024));
    // Bob's session is declined: no audio.
    run_command("curl -s -D bob-head.txt -o bob.bin --max-time 30 -b bob.jar -H 'Host: example.com' " + audio);
    EXPECT_EQ(read_whole("bob-head.txt").find("audio/"), std::string::npos) << read_whole("bob-head.txt");
}

// A Basic login acts as the user for one request, so its one setting goes
// by the rules of the user's own settings: the credit and the longest call
// (an administrator's) stay as they are, with the reason in the log, while
// a forwarding of the user's own is set.
TEST_F(web_shortcuts_program, a_basic_login_sets_only_what_the_user_may_set)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start_program());
    const auto users_cell = [&](const char* column) {
        for (const auto& row : server->records("users"))
            if (cell(row, "row") == std::to_string(alice))
                return cell(row, column);
        return std::string("?");
    };
    for (const char* column : {"credit", "max_call_duration"}) {
        code("-u 40@example.com:webpw-40 " + url(std::string("/usr_index.htm?auth=basic&name=") + column + "&value=999"));
        EXPECT_TRUE(served_pbx::output_has(std::string("Basic login of 40@example.com: the parameter ") + column +
                                               " is not changed: a user may not change this setting",
                                           30000))
            << column;
    }
    code("-u 40@example.com:webpw-40 " + url("/usr_index.htm?auth=basic&name=cfa&value=41"));
    EXPECT_TRUE(wait_until([&] { return account_cell(alice, "cfa") == "41"; }, 30000)) << account_cell(alice, "cfa");
    EXPECT_EQ(users_cell("credit"), "");
    EXPECT_EQ(users_cell("max_call_duration"), "");
}

// A wrong password in Basic credentials is one failed login, on the Basic
// login and on the call pages: with three allowed, two wrong ones leave the
// account open to its right password, the third locks it.
TEST_F(web_shortcuts_program, a_wrong_basic_login_counts_once)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_EQ(code("-u admin:admin-secret --data '{\"login_lock_attempts\":\"3\"}' " + url("/rest/system/config")),
              "200");
    const std::string wrong = "-u 40@example.com:wrong ";
    int forward = 50;
    for (const char* page : {"/usr_index.htm?auth=basic", "/remote_call.htm?user=40@example.com&dest=41"}) {
        EXPECT_EQ(code(wrong + url(page)), "401") << page;
        EXPECT_EQ(code(wrong + url(page)), "401") << page;
        const std::string number = std::to_string(++forward);
        code("-u 40@example.com:webpw-40 " + url("/usr_index.htm?auth=basic&name=cfa&value=" + number));
        EXPECT_TRUE(wait_until([&] { return account_cell(alice, "cfa") == number; }, 30000))
            << page << " " << account_cell(alice, "cfa");
    }
    EXPECT_FALSE(served_pbx::output_has("Password logins of 40@example.com locked", 0));

    for (int i = 0; i < 3; i++)
        EXPECT_EQ(code(wrong + url("/usr_index.htm?auth=basic")), "401");
    EXPECT_TRUE(served_pbx::output_has("Password logins of 40@example.com locked for 60 seconds after 3 failed logins",
                                       30000));
    EXPECT_EQ(code("-u 40@example.com:webpw-40 " + url("/usr_index.htm?auth=basic&name=cfa&value=42")), "401");
    EXPECT_EQ(account_cell(alice, "cfa"), std::to_string(forward));
}

TEST_F(web_shortcuts_program, soap_table_operations_through_the_web_server)
{
    if (run_command("command -v curl").empty() || run_command("command -v python3").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or python3 is not installed";
    ASSERT_NO_FATAL_FAILURE(start_program());
    const auto post = [&](const std::string& credentials, const std::string& operation) {
        return soap_post(credentials, operation);
    };
    const auto values = [](const char* name) { return soap_values(name); };
    const std::string trusted = "-u soapuser:soappw ";

    // An untrusted client changes nothing: its post is an ordinary web
    // request.
    const std::string set = "<sns:DBSet xmlns:sns=\"http://pbx.local/pbx\"><Table>hunts</Table>"
                            "<Column><Name>display</Name><Value>Sales &amp; &lt;Support&gt;</Value></Column></sns:DBSet>";
    post("", set);
    EXPECT_TRUE(served_pbx::output_has("SOAP: Request from untrusted IP address 127.0.0.1", 30000));
    EXPECT_EQ(post(trusted, "<DBIndex><Table>hunts</Table></DBIndex>"), "200");
    EXPECT_EQ(values("Index"), "1\n") << read_whole("answer.xml");

    // The trusted client creates a row, reads it back and sees the next
    // row number move on.
    EXPECT_EQ(post(trusted, set), "200");
    EXPECT_EQ(values("Index"), "1\n") << read_whole("answer.xml");
    EXPECT_NE(read_whole("answer.xml").find("<sns:DBSetResponse><Index>1</Index></sns:DBSetResponse>"),
              std::string::npos)
        << read_whole("answer.xml");
    EXPECT_EQ(post(trusted, "<DBGet><Table>hunts</Table><Index>1</Index><Column><Name>display</Name></Column>"
                            "<Column><Name>nosuch</Name></Column></DBGet>"),
              "200");
    EXPECT_EQ(values("Name"), "display\n") << read_whole("answer.xml");
    EXPECT_EQ(values("Value"), "Sales & <Support>\n") << read_whole("answer.xml");
    EXPECT_EQ(post(trusted, "<DBIndex><Table>hunts</Table></DBIndex>"), "200");
    EXPECT_EQ(values("Index"), "2\n") << read_whole("answer.xml");

    // A closed table: the empty answer; an unknown operation: a Fault.
    EXPECT_EQ(post(trusted, "<DBIndex><Table>admins</Table></DBIndex>"), "200");
    EXPECT_EQ(values("Index"), "") << read_whole("answer.xml");
    EXPECT_EQ(post(trusted, "<Frobnicate/>"), "500");
    EXPECT_NE(read_whole("answer.xml").find("<faultcode>env:Client</faultcode>"), std::string::npos)
        << read_whole("answer.xml");
    // Not an envelope.
    write_whole("request.xml", "<Request/>");
    EXPECT_EQ(run_command("curl -s -o answer.xml -w '%{http_code}' --max-time 30 " + trusted +
                          "-H 'Content-Type: text/xml' --data-binary @request.xml " + url("/soap")),
              "500");
}

TEST_F(web_shortcuts_program, soap_tenant_operations_through_the_web_server)
{
    if (run_command("command -v curl").empty() || run_command("command -v python3").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or python3 is not installed";
    ASSERT_NO_FATAL_FAILURE(start_program());
    const std::string trusted = "-u soapuser:soappw ";
    const auto domain_names = [&] {
        std::string out;
        for (const auto& row : server->records("domain_alias"))
            out += cell(row, "name") + " ";
        return out;
    };

    // A tenant with two names and a country code, then an extension in it
    // with a first name, which then gets credit.
    ASSERT_EQ(soap_post(trusted, "<CreateDomain><Name>Tenant.example</Name><alias>t2.example</alias>"
                                 "<country_code>49</country_code></CreateDomain>"),
              "200");
    const std::string tenant = soap_values("Index");
    ASSERT_NE(tenant, "0\n") << read_whole("answer.xml") << read_whole("output.txt");
    EXPECT_NE(domain_names().find("tenant.example t2.example"), std::string::npos) << domain_names();
    EXPECT_EQ(soap_post(trusted, "<CreateAccount><Domain>t2.example</Domain><Type>Extensions</Type><Name>50</Name>"
                                 "<first_name>Dora</first_name></CreateAccount>"),
              "200");
    const std::string dora = soap_values("Index");
    EXPECT_NE(dora, "0\n") << read_whole("answer.xml");
    EXPECT_EQ(soap_post(trusted, "<AddCredit><Domain>tenant.example</Domain><Extension>50</Extension>"
                                 "<Amount>2.50</Amount></AddCredit>"),
              "200");
    EXPECT_EQ(soap_values("Ok") + soap_values("CreditBalance"), "true\n2.5\n") << read_whole("answer.xml");
    EXPECT_EQ(soap_post(trusted, "<CountRegistrations><Domain>tenant.example</Domain></CountRegistrations>"), "200");
    EXPECT_EQ(soap_values("Result"), "0\n") << read_whole("answer.xml");
    bool found = false;
    for (const auto& row : server->records("extensions"))
        found = found || cell(row, "first_name") == "Dora";
    EXPECT_TRUE(found);

    // The extension, then the whole tenant, go again.
    EXPECT_EQ(soap_post(trusted, "<DeleteAccount><Domain>tenant.example</Domain><Type>extensions</Type>"
                                 "<Name>50</Name></DeleteAccount>"),
              "200");
    EXPECT_EQ(soap_values("Index"), dora) << read_whole("answer.xml");
    EXPECT_EQ(soap_post(trusted, "<DeleteDomain><Name>t2.example</Name></DeleteDomain>"), "200");
    EXPECT_EQ(soap_values("Index"), tenant) << read_whole("answer.xml");
    EXPECT_EQ(domain_names().find("t2.example"), std::string::npos) << domain_names();
    EXPECT_EQ(domain_names().find("tenant.example"), std::string::npos) << domain_names();
}

// Scripts that never end, through the started program: an administrator's
// script (rest/system/script) and a phone's model script (model.js, asked
// by a TFTP read) each end after the time budget of the settings with the
// log line, their callers take their failure paths, and a static page, a
// REST request and a REGISTER sent while a script runs are answered.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"

namespace {

const char* const root = "admin:Root-pw-1234";

// Sends an unauthenticated REGISTER for 40@localhost (again until an
// answer comes, at most two minutes) and prints the final answer's status
// line.
const char* const register_peer =
    "import socket, sys, time\n"
    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "s.bind(('127.0.0.1', 0))\n"
    "local = s.getsockname()[1]\n"
    "m = ('REGISTER sip:localhost SIP/2.0\\r\\n'\n"
    "     'Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-bounds-%d\\r\\n'\n"
    "     'Max-Forwards: 70\\r\\nFrom: <sip:40@localhost>;tag=bounds\\r\\nTo: <sip:40@localhost>\\r\\n'\n"
    "     'Call-ID: bounds-%d@127.0.0.1\\r\\nCSeq: 1 REGISTER\\r\\n'\n"
    "     'Contact: <sip:40@127.0.0.1:%d>\\r\\nExpires: 60\\r\\nContent-Length: 0\\r\\n\\r\\n')"
    " % (local, local, local, local)\n"
    "s.settimeout(2)\n"
    "end = time.time() + 120\n"
    "while time.time() < end:\n"
    "    s.sendto(m.encode(), ('127.0.0.1', int(sys.argv[1])))\n"
    "    try:\n"
    "        while True:\n"
    "            line = s.recv(65535).split(b'\\r\\n')[0].decode()\n"
    "            if not line.startswith('SIP/2.0 1'):\n"
    "                print(line)\n"
    "                sys.exit(0)\n"
    "    except socket.timeout:\n"
    "        pass\n";

class script_bounds_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    // The program with a budget of one second, HTTP and TFTP on loopback,
    // and a model.js whose TFTP identification never ends.
    void start()
    {
        const std::string binary = PBX_BINARY;
        std::filesystem::copy_file(binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat", "meltrix.dat",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::create_directories("js");
        write_whole("js/model.js", "function getVendorModelTftp(file, second) { for (;;) {} }\n");
        write_whole("register.py", register_peer);
        server = std::make_unique<served_pbx>([] {});
        ASSERT_NE(prepare_call_tables("localhost", {{"40", "secret-40", ""}}, {}, {}), 0);
        tftp_port = free_udp_port();
        std::string why;
        ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why,
                                       "<script_timeout>1000</script_timeout><ip_tftp_port>127.0.0.1:" +
                                           std::to_string(tftp_port) + "</ip_tftp_port>" +
                                           // The test's many requests must not black-list loopback.
                                           "<blacklist_conthres>1000000</blacklist_conthres>"))
            << why;
        ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/system/config",
                                        .body = "{\"pw_pass\":\"Root-pw-1234\"}"}),
                  "200");
    }

    // Posts the script file to rest/system/script; the status code, the
    // answer in answer_file.
    std::string post_script(const std::string& script_file, const std::string& answer_file)
    {
        return run_command("curl -s -o " + answer_file + " -w '%{http_code}' --max-time 120 -u " + root +
                           " --data-binary @" + script_file + " http://127.0.0.1:" + std::to_string(http_port) +
                           "/rest/system/script");
    }
    std::string small_script()
    {
        write_whole("small.js", "var after = 40 + 2; after === 42;");
        const std::string status = post_script("small.js", "small.txt");
        return status + " " + read_whole("small.txt");
    }
    // How often the program's output holds the text.
    static int logged(const std::string& text)
    {
        const std::string all = read_whole("output.txt");
        int count = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            count++;
        return count;
    }

    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0, tftp_port = 0;
};

TEST_F(script_bounds_program, a_script_that_never_ends_is_stopped_and_the_server_serves_on)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const struct {
        const char* what;
        const char* loop;
    } cases[] = {
        {"an empty loop", "while (true) {}"},
        // Interns new property names without end, dropping them often
        // enough to stay under the heap limit.
        {"interned strings under the limit",
         "var names = {}; for (var i = 0; ; i++) { names['name-' + i] = i; if (i % 100000 === 0) names = {}; }"},
        // The matcher backtracks for many seconds in one native call, with
        // no script instruction in between.
        {"a regular expression that backtracks, caught again and again",
         "var re = /(a+)+b/; for (;;) { try { re.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'); } catch (e) {} }"},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string n = std::to_string(++serial);
        // The script first writes a setting (the settings file is saved at
        // once): the requests below are sent while its loop runs.
        const std::string marker = "bounds-marker-" + n;
        write_whole("loop-" + n + ".js", "restApi({method: 'POST', path: 'rest/system/config', body: "
                                         "'{\"no_cid_update\":\"" + marker + "\"}'});\n" + c.loop + "\n");
        const int before = logged("Script script timed out after 1000 ms");
        std::string script_status;
        std::thread script([&] { script_status = post_script("loop-" + n + ".js", "loop-" + n + ".txt"); });
        const bool looping = wait_until([&] { return read_whole("pbx.xml").find(marker) != std::string::npos; }, 60000);
        const std::string port = std::to_string(http_port);
        const std::string answers = run_command(
            "curl -s -o page-" + n + ".txt -w 'page %{http_code}\\n' --max-time 120 http://127.0.0.1:" + port +
            "/robots.txt > page-" + n + ".out & "
            "curl -s -o rest-" + n + ".txt -w 'rest %{http_code}\\n' --max-time 120 -u " + root +
            " http://127.0.0.1:" + port + "/rest/system/getip > rest-" + n + ".out & "
            "/usr/bin/python3 register.py " + std::to_string(sip_port) + " > register-" + n + ".out & wait; "
            "cat page-" + n + ".out rest-" + n + ".out register-" + n + ".out");
        script.join();
        ASSERT_TRUE(looping) << read_whole("output.txt");
        EXPECT_EQ(script_status, "200");
        EXPECT_EQ(read_whole("loop-" + n + ".txt"), "false");
        EXPECT_TRUE(wait_until([&] { return logged("Script script timed out after 1000 ms") > before; }, 60000))
            << read_whole("output.txt");
        EXPECT_NE(answers.find("page 200\n"), std::string::npos) << answers;
        EXPECT_FALSE(read_whole("page-" + n + ".txt").empty());
        EXPECT_NE(answers.find("rest 200\n"), std::string::npos) << answers;
        EXPECT_NE(read_whole("rest-" + n + ".txt").find("\"ip\":"), std::string::npos);
        EXPECT_NE(answers.find("SIP/2.0 401"), std::string::npos) << answers;
        EXPECT_EQ(small_script(), "200 true");
    }
}

// The phone's TFTP read asks model.js, whose function never ends: the read
// is refused as for a phone the script does not know, and the server
// serves on.
TEST_F(script_bounds_program, a_model_script_that_never_ends_fails_its_tftp_read)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    if (run_command("command -v tftp").empty())
        SKIP_FOR_MISSING_TOOL() << "tftp (tftp-hpa) is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    std::filesystem::create_directories("tftp-client");
    const std::string read = run_command("cd tftp-client && timeout 120 tftp -m binary 127.0.0.1 " +
                                         std::to_string(tftp_port) + " -c get 0004F2AB0099.cfg got.cfg 2>&1; echo rc=$?");
    EXPECT_NE(read.find("File Not Found"), std::string::npos) << read;
    EXPECT_TRUE(wait_until([] { return logged("Script getVendorModelTftp timed out after 1000 ms") > 0; }, 60000))
        << read_whole("output.txt");
    EXPECT_EQ(small_script(), "200 true");
}

}  // namespace

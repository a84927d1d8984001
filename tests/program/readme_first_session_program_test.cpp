// The README's first session, run as written: the commands are read from
// README.md itself, pointed at the started program's HTTP port and run
// with curl in a shell, one after the other, on a fresh folder at the
// default log level. Each answers 200 with the answer the README names.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "system/system_fixture.h"

namespace {

// The shell commands of the README's indented block that follows the line
// holding the marker, with "\" continuations joined.
std::vector<std::string> readme_block_after(const std::string& marker)
{
    std::ifstream in(std::string(PBX_SOURCE_DIR) + "/README.md");
    std::vector<std::string> commands;
    std::string line, pending;
    bool after_marker = false, in_block = false;
    while (std::getline(in, line)) {
        if (!after_marker) {
            after_marker = line.find(marker) != std::string::npos;
            continue;
        }
        const bool indented = line.rfind("    ", 0) == 0;
        if (!indented) {
            if (in_block && !line.empty())
                break;
            continue;
        }
        in_block = true;
        std::string text = line.substr(line.find_first_not_of(' '));
        const bool continued = !text.empty() && text.back() == '\\';
        if (continued)
            text.pop_back();
        pending += text;
        if (!continued) {
            commands.push_back(pending);
            pending.clear();
        }
    }
    return commands;
}

// Replaces every "http://127.0.0.1/" with the port's URL.
std::string at_port(std::string command, int port)
{
    const std::string from = "http://127.0.0.1/";
    const std::string to = "http://127.0.0.1:" + std::to_string(port) + "/";
    for (size_t at = command.find(from); at != std::string::npos; at = command.find(from, at + to.size()))
        command.replace(at, from.size(), to);
    return command;
}

using readme_first_session = system_test;

TEST_F(readme_first_session, the_commands_of_the_readme_work_as_written)
{
    const std::vector<std::string> commands = readme_block_after("A first session, for example");
    ASSERT_EQ(commands.size(), 5u) << "the README's first session changed: adjust the answers below";

    served_pbx server([] {});
    const int sip_port = free_udp_port(), http_port = free_tcp_port();
    write_call_settings(sip_port, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>");
    std::string why;
    // The default log level: what the README says reaches the log must.
    ASSERT_TRUE(server.start({"--no-daemon", "--dir", ".", "--ignore-corrupt"}, sip_port, why)) << why;
    ASSERT_TRUE(wait_until([&] { return rest_curl(http_port, {.path = "rest/system/config"}) != "000"; }, 60000))
        << read_whole("output.txt");

    struct expected {
        const char* body;   // the whole answer, or a part of it
        bool whole;
    } answers[] = {{"{}", true}, {"\"ok\"", true}, {"{}", true}, {"\"name\":\"200\"", false}, {"[]", true}};
    for (size_t i = 0; i < commands.size(); i++) {
        SCOPED_TRACE(commands[i]);
        const std::string out = run_command(at_port(commands[i], http_port) + " -s -w '\\n%{http_code}' 2>&1");
        const size_t end = out.rfind('\n');
        ASSERT_NE(end, std::string::npos) << out;
        const std::string body = out.substr(0, end), status = out.substr(end + 1);
        EXPECT_EQ(status, "200") << out << read_whole("output.txt");
        if (answers[i].whole)
            EXPECT_EQ(body, answers[i].body);
        else
            EXPECT_NE(body.find(answers[i].body), std::string::npos) << body;
    }

    // The other login form works too, and a wrong password is a 403 whose
    // reason the log names at the default level.
    const std::string own = "rest/user/200@example.test/registration";
    EXPECT_EQ(rest_curl(http_port, {.credentials = "200:Web-200-x", .path = own}), "200");
    EXPECT_EQ(rest_answer(), "[]");
    EXPECT_EQ(rest_curl(http_port, {.credentials = "200@example.test:wrong", .path = own}), "403");
    EXPECT_EQ(rest_answer(), "");
    EXPECT_TRUE(served_pbx::output_has("REST: GET " + own + ": 403 Permission Denied: the credentials of "
                                       "200@example.test do not allow it",
                                       30000))
        << read_whole("output.txt");
}

}  // namespace

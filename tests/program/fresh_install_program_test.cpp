// A new installation set up the way its first administrator would, with
// curl against the started program on a fresh folder: the main
// administrator comes in from this machine without a password, sets one,
// creates a domain, switches to it, creates an extension and lists it; the
// extension's user logs in, sees only what is his, and his soft phone
// (baresip) registers and shows on his registration list.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"

namespace {

class fresh_install_program : public system_test {
protected:
    void TearDown() override
    {
        if (phone > 0) {
            kill(phone, SIGKILL);
            waitpid(phone, nullptr, 0);
        }
        server.reset();
        system_test::TearDown();
    }

    // The status; body.txt and head.txt hold the answer.
    std::string curl(const std::string& cookie, const std::string& method, const std::string& path,
                     const std::string& body)
    {
        return rest_curl(http_port, {.method = method,
                                     .path = path,
                                     .body = body,
                                     .head_file = "head.txt",
                                     .options = cookie.empty() ? "" : "-H 'Cookie: " + cookie + "'"});
    }
    std::string answer() { return rest_answer(); }
    std::string login(const std::string& user, const std::string& password)
    {
        const std::string hash =
            password.empty() ? "" : run_command("printf %s '" + password + "' | md5sum | cut -c1-32 | tr -d '\\n'");
        curl("", "POST", "rest/system/session", "{\"name\":\"auth\",\"value\":\"" + user + " " + hash + "\"}");
        const std::string head = read_whole("head.txt");
        const size_t at = head.find("Set-Cookie: session=");
        return at == std::string::npos ? std::string() : head.substr(at + 12, 28);
    }

    // baresip in its own folder, registering the account to the program.
    void start_phone(const std::string& user, const std::string& domain, const std::string& password)
    {
        mkdir("phone", 0700);
        char cwd[4096];
        const std::string folder = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/phone";
        write_whole("phone/config", "poll_method epoll\n"
                                    "sip_listen 127.0.0.1:" + std::to_string(free_udp_port()) + "\n"
                                    "sip_transports udp\n"
                                    "net_interface 127.0.0.1\n"
                                    "module_path /usr/lib/baresip/modules\n"
                                    "module g711.so\n"
                                    "module_app account.so\n");
        write_whole("phone/accounts", "<sip:" + user + "@" + domain + ">;auth_pass=" + password +
                                          ";outbound=\"sip:127.0.0.1:" + std::to_string(sip_port) +
                                          ";transport=udp\";regint=300\n");
        phone = fork();
        if (phone == 0) {
            const int out = open("phone/output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            const int none = open("/dev/null", O_RDONLY);
            dup2(none, 0);
            execlp("baresip", "baresip", "-4", "-f", folder.c_str(), nullptr);
            _exit(127);
        }
    }

    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0;
    pid_t phone = -1;
};

TEST_F(fresh_install_program, the_first_administrator_sets_up_a_domain_and_its_first_user)
{
    if (run_command("command -v curl").empty() || run_command("command -v baresip").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or baresip is not installed";
    server = std::make_unique<served_pbx>([] {});
    sip_port = free_udp_port();
    http_port = free_tcp_port();
    write_call_settings(sip_port, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>");
    std::string why;
    ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why)) << why;
    ASSERT_TRUE(wait_until([&] { return curl("", "GET", "rest/system/session", "") != "000"; }, 60000));

    const std::string admin = login("admin", "");
    ASSERT_FALSE(admin.empty()) << read_whole("head.txt") << answer();
    ASSERT_EQ(curl(admin, "POST", "rest/system/config", "{\"pw_pass\":\"Root-pw-1234\"}"), "200");
    ASSERT_EQ(curl(admin, "POST", "rest/system/domains", "[\"example.test\"]"), "200");
    ASSERT_EQ(curl(admin, "POST", "rest/system/session", "{\"name\":\"domain\",\"value\":\"example.test\"}"), "200");
    EXPECT_EQ(answer(), "true");
    ASSERT_EQ(curl(admin, "POST", "rest/domain/self/addacc",
                   "{\"type\":\"extensions\",\"account_ext\":\"200\",\"password\":\"Sip-200-pass\","
                   "\"web_pass\":\"Web-200-pass-x\"}"),
              "200");
    ASSERT_EQ(curl(admin, "GET", "rest/domain/example.test/extensions", ""), "200");
    EXPECT_NE(answer().find("\"name\":\"200\""), std::string::npos) << answer();

    const std::string user = login("200@example.test", "Web-200-pass-x");
    ASSERT_FALSE(user.empty()) << read_whole("head.txt") << answer();
    ASSERT_EQ(curl(user, "GET", "rest/system/session", ""), "200");
    EXPECT_NE(answer().find("\"type\":\"user\""), std::string::npos) << answer();
    EXPECT_EQ(curl(user, "GET", "rest/domain/example.test/extensions", ""), "403");

    start_phone("200", "example.test", "Sip-200-pass");
    const std::string own = "rest/user/200@example.test/registration";
    EXPECT_TRUE(wait_until(
        [&] { return curl(user, "GET", own, "") == "200" && answer().find("\"event\":\"REGISTER\"") != std::string::npos; },
        60000))
        << answer() << read_whole("phone/output.txt");
    EXPECT_NE(answer().find("baresip"), std::string::npos) << answer();
}

} // namespace

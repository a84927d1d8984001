// A soft phone that restarts (baresip, killed and started again on its
// port) registers under a new Call-ID and a Contact user it made up anew:
// the program keeps one binding for it, and a call rings the phone once.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>

#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"

namespace {

// How often the text occurs in the whole.
int occurrences(const std::string& whole, const std::string& text)
{
    int n = 0;
    for (size_t at = whole.find(text); at != std::string::npos; at = whole.find(text, at + text.size()))
        n++;
    return n;
}

class registrar_rebinding_program : public sipp_road_test {
protected:
    void SetUp() override
    {
        sipp_road_test::SetUp();
        if (IsSkipped())
            return;
        if (run_command("command -v baresip").empty())
            SKIP_FOR_MISSING_TOOL() << "baresip is not installed (Debian package baresip, in the Makefile's TEST_PACKAGES)";
    }
    void TearDown() override
    {
        kill_phone();
        sipp_road_test::TearDown();
    }

    // baresip for 41 in its own folder on its fixed port, answering every
    // call at once; its output in a file of the run.
    void start_phone(const std::string& output)
    {
        mkdir("phone", 0700);
        char cwd[4096];
        const std::string folder = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/phone";
        write_whole("phone/config", "poll_method epoll\n"
                                    "sip_listen 127.0.0.1:" + std::to_string(phone_port) + "\n"
                                    "sip_transports udp\n"
                                    "net_interface 127.0.0.1\n"
                                    "audio_player alsa,null\n"
                                    "audio_alert alsa,null\n"
                                    "audio_source alsa,null\n"
                                    "module_path /usr/lib/baresip/modules\n"
                                    "module g711.so\n"
                                    "module alsa.so\n"
                                    "module_app account.so\n"
                                    "module_app menu.so\n");
        write_whole("phone/accounts", "<sip:41@example.com>;auth_pass=secret-41;outbound=\"sip:127.0.0.1:" +
                                          std::to_string(sip_port) + ";transport=udp\";answermode=auto;regint=300\n");
        phone = fork();
        if (phone == 0) {
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            const int none = open("/dev/null", O_RDONLY);
            dup2(none, 0);
            execlp("baresip", "baresip", "-4", "-f", folder.c_str(), nullptr);
            _exit(127);
        }
    }
    // As a phone that loses its power: no unregistration.
    void kill_phone()
    {
        if (phone <= 0)
            return;
        kill(phone, SIGKILL);
        waitpid(phone, nullptr, 0);
        phone = -1;
    }

    int phone_port = 0;
    pid_t phone = -1;
};

TEST_F(registrar_rebinding_program, a_restarted_soft_phone_keeps_one_binding_and_is_rung_once)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    phone_port = free_udp_port();

    start_phone("first.txt");
    ASSERT_TRUE(wait_until([] { return read_whole("first.txt").find("200 Ok") != std::string::npos; }, 60000))
        << read_whole("first.txt") << output();
    ASSERT_TRUE(wait_until([&] { return server.row_count("registrations") == 1; }, 60000));
    const auto before = server.records("registrations");
    ASSERT_EQ(before.size(), 1u);
    kill_phone();

    start_phone("second.txt");
    ASSERT_TRUE(wait_until([] { return read_whole("second.txt").find("200 Ok") != std::string::npos; }, 60000))
        << read_whole("second.txt") << output();
    // The second binding replaced the first: one row, with the new
    // Call-ID and Contact (baresip writes its own memory address into the
    // Contact user).
    std::vector<std::map<std::string, std::string>> after;
    EXPECT_TRUE(wait_until(
        [&] {
            after = server.records("registrations");
            return after.size() == 1 && cell(after[0], "callid") != cell(before[0], "callid");
        },
        60000))
        << after.size() << output();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(cell(after[0], "contact"), cell(before[0], "contact"));
    EXPECT_NE(cell(after[0], "contact").find(":" + std::to_string(phone_port)), std::string::npos);

    // 40 calls 41: the phone answers the one INVITE it gets.
    const std::string out = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call.xml -s 41 -key to_user 41 -key from 40 -key from_host example.com -key to_host example.com "
        "-key extra 'Subject: once' -au 40 -ap secret-40 -auth_uri 41@example.com -m 1 -t u1 -i 127.0.0.1 -p " +
        std::to_string(free_udp_port()) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file caller.log 2>&1");
    EXPECT_NE(read_whole("caller.log").find("final=200"), std::string::npos) << out << read_whole("caller.log");
    EXPECT_TRUE(wait_until([] { return read_whole("second.txt").find("answering call") != std::string::npos; },
                           60000))
        << read_whole("second.txt");
    EXPECT_EQ(occurrences(read_whole("second.txt"), "answering call"), 1) << read_whole("second.txt");
    // No status 486 to a second INVITE; the bit rates baresip prints
    // ("audio=486795/64000") are no status.
    EXPECT_FALSE(std::regex_search(read_whole("second.txt"), std::regex("(^|[^0-9=/])486([^0-9/]|$)")))
        << read_whole("second.txt");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000));
}

}  // namespace

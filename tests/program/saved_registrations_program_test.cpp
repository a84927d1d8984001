// Registrations kept across a restart (`save_registration` "true"), through
// the real program stopped and started again on its folder: a phone that
// registered before the stop is rung at once after the start, and the
// phone that subscribed to message waiting before it gets the next NOTIFY,
// both before either phone has sent anything again. The server half's
// records of the kept rows are made again at the start; without them the
// call would still find the row, but no NOTIFY or MESSAGE would leave.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

namespace {

class saved_registrations_program : public sipp_road_test {
protected:
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        sipp_road_test::TearDown();
    }

    // Starts the program on the folder and waits until it serves.
    bool launch()
    {
        pid = spawn_program({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"});
        return program_output_has("Serving on", 60000);
    }
    // The orderly stop (SIGTERM): its exit status, -1 when it never ended.
    int stop()
    {
        kill(pid, SIGTERM);
        int status = 0;
        const bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60000);
        pid = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A call of the extension to the number from a free port: the final
    // answer the caller logged (0 when none).
    int call(const std::string& from, const std::string& number, const std::string& log)
    {
        const std::string out = run_command(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "phone_call.xml -s '" + number +
            "' -key to_user '" + number + "' -key from " + from +
            " -key from_host example.com -key to_host example.com -key extra 'Subject: kept' -au " + from +
            " -ap secret-" + from + " -auth_uri '" + number + "@example.com' -m 1 -t u1 -i 127.0.0.1 -p " +
            std::to_string(free_udp_port()) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
            " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file " + log + " 2>&1");
        const std::string text = read_whole(log);
        const size_t at = text.find("final=");
        if (at == std::string::npos)
            ADD_FAILURE() << out << text << read_whole("output.txt");
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 6);
    }

    // Where the subscriber logged its n-th NOTIFY (sipp prints its counter
    // as "1" or "1.000000").
    static bool has_notify(const std::string& log, int n)
    {
        const std::string all = read_whole(log);
        return all.find("notify " + std::to_string(n) + ": ") != std::string::npos ||
               all.find("notify " + std::to_string(n) + ".000000: ") != std::string::npos;
    }

    pid_t pid = -1;
};

TEST_F(saved_registrations_program, a_phone_registered_before_a_restart_is_reached_at_once_after_it)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    write_call_settings(sip_port, "<save_registration>true</save_registration>");
    ASSERT_TRUE(launch()) << read_whole("output.txt");

    // 41's phone registers; another phone of 41 subscribes to message
    // waiting and hears its first NOTIFY.
    const int phone_41 = free_udp_port(), watcher = free_udp_port();
    register_phone("41", phone_41);
    sipp_run subscriber("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                        "mwi_subscriber.xml -s 41 -au 41 -ap secret-41 -auth_uri 41@example.com -key event "
                        "message-summary -cid_str mwi-kept@test -m 1 -t u1 -i 127.0.0.1 -p " +
                        std::to_string(watcher) + " -recv_timeout 240000 -timeout 300s -nostdin -trace_logs "
                        "-log_file watcher.log");
    ASSERT_TRUE(wait_until([] { return has_notify("watcher.log", 1); }, 60000))
        << read_whole("watcher.log") << read_whole("output.txt");

    ASSERT_EQ(stop(), 0) << read_whole("output.txt");
    ASSERT_TRUE(launch()) << read_whole("output.txt");
    EXPECT_TRUE(program_output_has("Registrations kept across the restart: 2", 60000)) << read_whole("output.txt");

    // 40 calls 41: the phone on its registered port rings and answers.
    auto phone = callee("phone_answer.xml", phone_41, "phone-41.log");
    EXPECT_EQ(call("40", "41", "caller.log"), 200) << read_whole("output.txt");
    phone->join();
    EXPECT_TRUE(phone->passed()) << phone->output << read_whole("phone-41.log");
    EXPECT_NE(read_whole("phone-41.log").find("rung by"), std::string::npos) << read_whole("phone-41.log");

    // 41 dials the code that clears its message-waiting lamp: the state
    // goes out to the subscription kept across the restart.
    call("41", "*99", "clear.log");
    EXPECT_TRUE(wait_until([] { return has_notify("watcher.log", 2); }, 60000))
        << read_whole("watcher.log") << read_whole("output.txt");
    EXPECT_NE(read_whole("watcher.log").find("Messages-Waiting: no"), std::string::npos);
    nudge(watcher, "mwi-kept@test");
    subscriber.join();
    EXPECT_TRUE(subscriber.passed()) << subscriber.output << read_whole("watcher.log");
}

}  // namespace

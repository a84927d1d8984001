// Soft phones over TLS (baresip) whose registrations the program keeps
// across a restart while the phones keep their bindings: a call from one,
// with SRTP, picked up by a third phone (sipp) with the pickup code, whose
// echo of the caller's audio comes back to the caller; and a kept
// subscription's NOTIFY, which never goes out on a connection that another
// peer opened to the new process.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <string>

#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "soft_phone.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

namespace {

class tls_restart_road : public sipp_road_test {
protected:
    void SetUp() override
    {
        sipp_road_test::SetUp();
        if (IsSkipped())
            return;
        if (run_command("command -v baresip").empty() || run_command("command -v tshark").empty())
            SKIP_FOR_MISSING_TOOL() << "baresip or tshark is not installed";
        tls_port = free_tcp_port();
    }
    void TearDown() override
    {
        stop_phone();
        sipp_road_test::TearDown();
    }

    // Starts the program with kept registrations and its TLS port.
    void launch(served_pbx& server)
    {
        write_call_settings(sip_port, "<save_registration>true</save_registration><ip_sip_tls_port>127.0.0.1:" +
                                          std::to_string(tls_port) + "</ip_sip_tls_port>");
        std::string why;
        ASSERT_TRUE(server.start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why))
            << why;
        ASSERT_TRUE(served_pbx::output_has("Opening socket on 127.0.0.1:" + std::to_string(tls_port), 60000))
            << output();
    }

    // baresip for the user over TLS with SRTP, its media on the four ports
    // from media_base on, its microphone a quiet tone; driven through its
    // console. With mwi it subscribes to its message waiting.
    void start_phone(const std::string& user, bool mwi = false)
    {
        mkdir("phone-a", 0700);
        char cwd[4096];
        const std::string here = getcwd(cwd, sizeof cwd) ? cwd : ".";
        media_base = free_udp_port();
        console_port = free_udp_port();

        // Ten seconds of a quiet tone: a stream the phone sends all along.
        run_command("sox -n -r 8000 -c 1 -b 16 quiet.wav synth 10 sine 440 vol 0.1 2>&1");
        write_whole("phone-a/config", "poll_method epoll\n"
                                      "sip_listen 127.0.0.1:" + std::to_string(free_udp_port()) + "\n"
                                      "sip_transports tls\n"
                                      "net_interface 127.0.0.1\n"
                                      "audio_player alsa,null\n"
                                      "audio_alert alsa,null\n"
                                      "audio_source aufile," + here + "/quiet.wav\n"
                                      "rtp_ports " + std::to_string(media_base) + "-" +
                                      std::to_string(media_base + 3) + "\n"
                                      "module_path /usr/lib/baresip/modules\n"
                                      "module g711.so\n"
                                      "module srtp.so\n"
                                      "module aufile.so\n"
                                      "module alsa.so\n"
                                      "module cons.so\n"
                                      "module_app account.so\n" +
                                      std::string(mwi ? "module_app mwi.so\n" : "") +
                                      "module_app menu.so\n"
                                      "cons_listen 127.0.0.1:" + std::to_string(console_port) + "\n");
        write_whole("phone-a/accounts", "<sip:" + user + "@example.com>;auth_pass=secret-" + user +
                                            ";outbound=\"sip:127.0.0.1:" + std::to_string(tls_port) +
                                            ";transport=tls\";regint=600;mediaenc=srtp" + (mwi ? "" : ";mwi=no") +
                                            "\n");
        phone_pid = fork();
        if (phone_pid == 0) {
            const int out = open("phone-a/output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            const int none = open("/dev/null", O_RDONLY);
            dup2(none, 0);
            execlp("baresip", "baresip", "-4", "-f", (here + "/phone-a").c_str(), nullptr);
            _exit(127);
        }
    }
    std::string phone_output() const { return read_whole("phone-a/output.txt"); }
    // A line to the phone's console ("/dial ...", "/hangup").
    void command(const std::string& line) const { baresip_command(console_port, line); }
    void stop_phone()
    {
        if (phone_pid <= 0)
            return;
        command("/quit");
        if (!wait_until([&] { return waitpid(phone_pid, nullptr, WNOHANG) == phone_pid; }, 30000)) {
            kill(phone_pid, SIGKILL);
            waitpid(phone_pid, nullptr, 0);
        }
        phone_pid = -1;
    }

    void picked_up_call(const std::string& ringing);

    int tls_port = 0;
    int media_base = 0;
    int console_port = 0;
    pid_t phone_pid = -1;
};

// Milliseconds since 1970 of a "seconds.milliseconds" stamp.
int64_t stamp_ms(const std::string& text)
{
    const size_t dot = text.find('.');
    if (text.empty() || dot == std::string::npos)
        return 0;
    return std::stoll(text.substr(0, dot)) * 1000 + std::stoll(text.substr(dot + 1));
}

int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The RTP packets of the capture that reached one of the four ports from
// base on (a test port and the three above it, all reserved with it) after
// the moment (seconds since 1970).
int packets_to_ports_after(const std::string& file, int base, double since)
{
    const std::string text = run_command(
        "tshark -r " + file + " -Y 'udp.dstport>=" + std::to_string(base) + " && udp.dstport<=" +
        std::to_string(base + 3) + " && !(udp.dstport & 1) && frame.time_epoch > " + std::to_string(since) +
        "' -T fields -e frame.number 2>/dev/null");
    return int(std::count(text.begin(), text.end(), '\n'));
}

double now_s() { return double(now_ms()) / 1000; }

}  // namespace

// The call of A (40, TLS) to B (41), which rings with the scenario, picked
// up by C (42): the echo of A's stream comes back to A.
void tls_restart_road::picked_up_call(const std::string& ringing)
{
    ASSERT_GT(prepare_call_tables("example.com",
                                  {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {},
                                  {{"code_pickup", "*87"}}),
              0);
    const int phone_b = free_udp_port(), phone_c = free_udp_port();
    {
        served_pbx before([] {});
        ASSERT_NO_FATAL_FAILURE(launch(before));
        start_phone("40");
        ASSERT_TRUE(wait_until([&] { return phone_output().find("200 OK") != std::string::npos ||
                                            phone_output().find("200 Ok") != std::string::npos; }, 60000))
            << phone_output() << output();
        register_phone("41", phone_b);
        register_phone("42", phone_c);
        ASSERT_EQ(before.stop_with(SIGTERM, 60000), 0) << output();
    }
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(launch(server));
    ASSERT_TRUE(served_pbx::output_has("Registrations kept across the restart: 3", 60000)) << output();

    loopback_capture capture("pickup.pcapng", "udp portrange " + std::to_string(media_base) + "-" +
                                                  std::to_string(media_base + 3));
    ASSERT_TRUE(capture.ready) << read_whole("capture.txt");
    auto b = phone(ringing, phone_b, free_udp_port(), "b.log");
    command("/dial sip:41@example.com");
    // A call younger than a second is not taken from a ringing extension.
    ASSERT_TRUE(wait_until(
        [&] {
            const auto calls = server.records("cobjs");
            return calls.size() == 1 && server.row_count("legs") == 2 && stamp_ms(cell(calls[0], "ss")) > 0 &&
                   now_ms() - stamp_ms(cell(calls[0], "ss")) > 1500;
        },
        60000))
        << phone_output() << output();
    // C picks up and echoes what it hears.
    auto c = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call_talk.xml -s '*8741' -key from 42 -key to_host example.com -au 42 -ap secret-42 -auth_uri "
        "'*8741@example.com' -cid_str picking-tls@test -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(phone_c) +
        " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -rtp_echo -recv_timeout 90000 -timeout 180s -nostdin -trace_logs -log_file c.log");
    EXPECT_TRUE(wait_until([&] { return read_whole("b.log").find("cancelled") != std::string::npos; }, 60000))
        << read_whole("b.log") << output();
    ASSERT_TRUE(wait_until([&] { return read_whole("c.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("c.log") << output();
    const double picked = now_s();
    // The echo of A's stream comes back to A.
    EXPECT_TRUE(wait_until([&] { return packets_to_ports_after("pickup.pcapng", media_base, picked) > 100; }, 60000))
        << packets_to_ports_after("pickup.pcapng", media_base, picked) << " packets\n"
        << run_command("tshark -r pickup.pcapng -q -z conv,udp 2>/dev/null") << phone_output() << output();
    command("/hangup");
    c->join();
    b->join();
    EXPECT_NE(read_whole("c.log").find("ended by the program"), std::string::npos) << read_whole("c.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();
}

TEST_F(tls_restart_road, a_tls_caller_picked_up_after_a_restart_hears_the_one_who_picked_up)
{
    picked_up_call("phone_cancelled.xml");
}

// The same while the ringing phone sends early media.
TEST_F(tls_restart_road, a_tls_caller_picked_up_from_early_media_hears_the_one_who_picked_up)
{
    picked_up_call("phone_early_cancelled.xml");
}

// 41's soft phone subscribes to its message waiting; the program restarts
// and keeps the subscription. Another TLS peer connects first to the new
// process, so that its connection takes the number the phone's had in the
// old one; the NOTIFY that 41's cleared lamp sends goes to the phone's
// address, never to the other peer.
TEST_F(tls_restart_road, a_kept_subscription_never_notifies_on_another_peers_connection)
{
    if (run_command("command -v openssl").empty())
        SKIP_FOR_MISSING_TOOL() << "openssl is not installed";
    ASSERT_GT(prepare_call_tables("example.com", {{"41", "secret-41", ""}}, {}, {}), 0);
    {
        served_pbx before([] {});
        ASSERT_NO_FATAL_FAILURE(launch(before));
        start_phone("41", true);
        ASSERT_TRUE(wait_until([&] { return before.row_count("registrations") == 2; }, 60000))
            << phone_output() << output();
        ASSERT_TRUE(served_pbx::output_has("Accept connection 1 from", 60000)) << output();
        ASSERT_EQ(before.stop_with(SIGTERM, 60000), 0) << output();
    }
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(launch(server));
    ASSERT_TRUE(served_pbx::output_has("Registrations kept across the restart: 2", 60000)) << output();

    // The other peer: a TLS client that says nothing and prints what it gets.
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    const pid_t peer = fork();
    if (peer == 0) {
        const int out = open("peer.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        dup2(feed[0], 0);
        close(feed[1]);
        execlp("openssl", "openssl", "s_client", "-quiet", "-connect", ("127.0.0.1:" + std::to_string(tls_port)).c_str(),
               nullptr);
        _exit(127);
    }
    close(feed[0]);
    EXPECT_TRUE(served_pbx::output_has("Accept connection 1 from", 60000)) << output();
    EXPECT_TRUE(served_pbx::output_has("Matched cipher suite", 60000)) << output();

    // 41 dials the code that clears its lamp (from a UDP phone): the state
    // goes to the kept subscription.
    const std::string out = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call.xml -s '*99' -key to_user '*99' -key from 41 -key from_host example.com -key to_host "
        "example.com -key extra 'Subject: lamp' -au 41 -ap secret-41 -auth_uri '*99@example.com' -m 1 -t u1 -i "
        "127.0.0.1 -p " + std::to_string(free_udp_port()) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file clear.log 2>&1");
    // It goes to the phone's own address (its TLS port), over a connection
    // the program opens there (which this phone, without a certificate of
    // its own, cannot take: whether it hears the NOTIFY is not the point).
    EXPECT_TRUE(served_pbx::output_has("Connect to TLS:127.0.0.1:", 60000))
        << out << read_whole("clear.log") << output();
    close(feed[1]);
    kill(peer, SIGTERM);
    waitpid(peer, nullptr, 0);
    EXPECT_EQ(read_whole("peer.txt").find("NOTIFY"), std::string::npos) << read_whole("peer.txt");
}

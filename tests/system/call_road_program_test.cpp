// Calls through the whole program: sipp phones register to one domain and
// call each other, a sipp trunk peer sends calls from the trunk's address.
// The application that an extension's number starts (type "attendant") is
// a small class of this test until the call handler serves that type: it
// offers the call to the dialled account by ringing every contact of it,
// or (trunk rules) only says whom it was offered to and refuses it.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "served_pbx.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

#if __has_include("pbx/call_start.h")
#define HAVE_CALL_START 1
#include "db/schema.h"
#include "pbx/account_names.h"
#include "pbx/account_types.h"
#include "pbx/call_objects.h"
#include "pbx/call_rows.h"
#include "pbx/call_start.h"
#include "pbx/dial_number.h"
#include "pbx/registrar_contacts.h"
#include "pbx/ring_accounts.h"
#include "sip/name_addr.h"
#endif

namespace {

#ifdef HAVE_CALL_START

// What the test classes do when started; chosen in the child before the
// program starts.
enum class offer_mode { ring, name_and_refuse };
offer_mode mode = offer_mode::ring;
// The account whose number dials itself again (a loop); 0: none.
int looping_account = 0;

std::string text_of(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

// "attendant", offering the call to an account: every contact rings.
void offer_call(int call, const call_start& how)
{
    const std::string name = text_of(get_account_name(how.account));
    std::fprintf(stderr, "Test class offers call %d to account %s\n", call, name.c_str());
    if (how.kind != call_start_kind::offer || how.account == 0) {
        hangup_call(call, 404, str("Not Found"), false);
        return;
    }
    if (how.account == looping_account) {
        dial_number(0, 0, call, how.text.is_empty() ? get_account_name(how.account) : how.text);
        return;
    }
    if (mode == offer_mode::name_and_refuse) {
        hangup_call(call, 486, str("Busy Here"), false);
        return;
    }
    contact_lists contacts;
    get_account_contacts(how.account, contacts);
    const name_addr from(tbl_cobjs.get(call, str("from")));
    const name_addr to(tbl_cobjs.get(call, str("to")));
    if (contacts.is_empty() ||
        ring_accounts_with_pai(contacts, call, how.leg, from, to, str(), how.account, false, false).is_empty())
        hangup_call(call, 480, str("Temporarily Unavailable"), false);
}

// "extcall": says which number it was to dial and refuses.
void external_call(int call, const call_start& how)
{
    std::fprintf(stderr, "Test class dials call %d out to %s\n", call, text_of(how.text).c_str());
    hangup_call(call, 480, str("Temporarily Unavailable"), false);
}

void install_test_classes()
{
    call_class attendant = *find_call_class(str("attendant"));
    attendant.start = offer_call;
    set_call_class(attendant);
    call_class extcall = *find_call_class(str("extcall"));
    extcall.start = external_call;
    set_call_class(extcall);
}

#endif

const std::string data = std::string(PBX_TEST_DATA) + "/sipp/";

// Whether a UDP port of loopback is taken (sipp listens on it).
bool port_taken(int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    close(fd);
    return taken;
}

bool wait_until(const std::function<bool()>& done, int limit_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        usleep(50000);
    }
    return true;
}

class call_road : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        if (run_command("command -v sipp").empty())
            GTEST_SKIP() << "sipp (sip-tester) is not installed";
        sip_port = free_udp_port();
    }

    // Starts the program over the prepared folder; its log at every level
    // goes to "output.txt".
    void start(served_pbx& server)
    {
        write_call_settings(sip_port);
        std::string why;
        ASSERT_TRUE(server.start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why))
            << why;
    }

    // One registration of the account from the UDP port.
    void register_phone(const std::string& user, const std::string& password, int port)
    {
        const std::string out =
            run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + data +
                        "registrar_register.xml -s " + user + " -au " + user + " -ap " + password +
                        " -key expires 300 -key params '' -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) +
                        " -recv_timeout 30000 -timeout 60s -nostdin 2>&1; echo \"exit=$?\"");
        ASSERT_NE(out.find("exit=0"), std::string::npos) << user << " did not register\n" << out;
    }

    // A phone that waits on its port for the call (scenario), its media
    // on media_port echoed back; ready once sipp has bound the port.
    std::unique_ptr<sipp_run> phone(const std::string& scenario, int port, int media_port, const std::string& log)
    {
        auto run = std::make_unique<sipp_run>(
            "sipp -sf " + data + scenario + " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) +
            " -mi 127.0.0.1 -mp " + std::to_string(media_port) +
            " -rtp_echo -recv_timeout 120000 -timeout 180s -nostdin -trace_logs -log_file " + log);
        EXPECT_TRUE(wait_until([&] { return port_taken(port); }, 60000)) << "sipp did not listen on " << port;
        return run;
    }

    struct call_outcome {
        int final_code = 0;   // the INVITE's final answer, 0 when none came
        bool passed = false;  // the scenario ran to its end
        bool hung_up = false; // an answered call ended with the caller's BYE
        std::string output;
    };
    // A call from the caller (user@from_host, with the password for a
    // challenge) to number@to_host, sent from the address; extra is one
    // header line of the INVITE.
    call_outcome call(const std::string& from, const std::string& password, const std::string& number,
                      const std::string& extra = "Subject: call", const std::string& address = "127.0.0.1",
                      const std::string& from_host = "example.com", const std::string& to_host = "example.com")
    {
        const std::string log = "caller-" + std::to_string(++calls) + ".log";
        call_outcome outcome;
        outcome.output = run_command(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + data + "phone_call.xml -s " + number +
            " -key from " + from + " -key from_host " + from_host + " -key to_host " + to_host + " -key extra '" +
            extra + "' -au " + from + " -ap '" + password + "' -auth_uri " + number + "@" + to_host +
            " -m 1 -t u1 -i " + address + " -p 0 -mi " + address +
            " -recv_timeout 120000 -timeout 180s -nostdin -trace_logs -log_file " + log + " 2>&1; echo \"exit=$?\"");
        outcome.passed = outcome.output.find("exit=0") != std::string::npos;
        const std::string text = read_whole(log);
        const size_t at = text.find("final=");
        if (at != std::string::npos)
            outcome.final_code = std::stoi(text.substr(at + 6));
        outcome.hung_up = text.find("hung up") != std::string::npos;
        outcome.output += "\n--- log:\n" + text;
        return outcome;
    }

    // The program's output from offset on.
    static std::string output_since(size_t offset)
    {
        const std::string all = read_whole("output.txt");
        return offset < all.size() ? all.substr(offset) : std::string();
    }

    int sip_port = 0;
    int calls = 0;
};

using call_rows = std::vector<std::map<std::string, std::string>>;

}  // namespace

// The program comes up with the call tables and the phones register: the
// part of every call test that needs nothing of the call road.
TEST_F(call_road, phones_of_the_domain_register_to_the_started_program)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    start(server);
    register_phone("40", "secret-40", free_udp_port());
    register_phone("41", "secret-41", free_udp_port());
    EXPECT_EQ(server.row_count("cobjs"), 0);
    EXPECT_EQ(server.row_count("legs"), 0);
}

// Calls the program places itself, through the whole program: sipp phones
// register to one domain; the test asks the running program (through a
// request file in its folder, read by a thread of the test in the child)
// to place a click-to-dial call or a wake-up call, and watches the phones.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_call.h"
#include "system/program_runner.h"
#include "rtp_key_sender.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "system/smtp_peer.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// In the child: the requests the test writes as files into the folder,
// each run in the job thread like any other work of the control half.
// "c2d": Alice's phone first, then Bob, joined without a prompt. "wakeup":
// a wake-up call to Alice with a ringing time of 3 seconds. "hangup": every
// call ends.
// The domain of the test's phones (each test prepares its own).
std::string phones_domain = "example.com";

void run_request(int which)
{
    const int domain = find_domain(str(phones_domain.c_str()));
    const int alice = find_account(domain, str("40"));
    if (which == 0) {
        const bool started = start_c2d2_call(str("c2d-test@pbx"), alice, str("40"), str("41"), str());
        std::fprintf(stderr, "Test started click to dial: %s\n", started ? "yes" : "no");
    } else if (which == 1) {
        const str address = str(("<sip:40@" + phones_domain + ">").c_str());
        caller_call* call = caller_call::create(alice, address, address, str("wakeup-test@pbx"));
        call->start_wakeup(str("40"), str(), 3);
        delete call;
        std::fprintf(stderr, "Test started a wake-up call\n");
    } else {
        end_every_call(0);
    }
}

class click_to_dial_program : public sipp_road_test {
protected:
    static void request(const char* name) { write_whole(name, ""); }

    // The test ends the call of Alice's phone (a) and Bob's (b): both end as
    // their scenarios say, Alice's phone shows the destination as the
    // caller and Bob's shows Alice, and the program keeps no call.
    static void hang_up_and_expect_each_shows_the_other(served_pbx& server, sipp_run& a, sipp_run& b)
    {
        request("hangup");
        a.join();
        b.join();
        EXPECT_TRUE(a.passed()) << a.output << read_whole("phone-a.log");
        EXPECT_TRUE(b.passed()) << b.output << read_whole("phone-b.log");
        EXPECT_NE(read_whole("phone-a.log").find("sip:41@example.com"), std::string::npos) << read_whole("phone-a.log");
        EXPECT_NE(read_whole("phone-b.log").find("sip:40@example.com"), std::string::npos) << read_whole("phone-b.log");
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000));
    }
};

}  // namespace

// Click to dial: Alice's phone rings first and answers; then Bob's phone is
// called, answers, and both hear each other through the program.
TEST_F(click_to_dial_program, the_first_party_answers_then_the_second_is_called_and_both_are_joined)
{
    if (run_command("command -v tshark").empty())
        SKIP_FOR_MISSING_TOOL() << "tshark is not installed";
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] { serve_request_files({"c2d", "wakeup", "hangup"}, run_request); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);

    const int media_a = free_udp_port(), media_b = free_udp_port();
    loopback_capture capture("c2d.pcapng", "udp port " + std::to_string(media_a) + " or udp port " + std::to_string(media_b));
    ASSERT_TRUE(capture.ready) << read_whole("capture.txt");
    auto a = phone("phone_answer_talk.xml", phone_a, media_a, "phone-a.log", " -aa");
    auto b = phone("phone_answer.xml", phone_b, media_b, "phone-b.log", " -rtp_echo -aa");
    request("c2d");
    ASSERT_TRUE(served_pbx::output_has("Test started click to dial: yes", 60000)) << read_whole("output.txt");
    // Alice talks for four seconds; then the test ends the call.
    EXPECT_TRUE(wait_until([] { return read_whole("phone-a.log").find("talked") != std::string::npos; }, 90000))
        << read_whole("phone-a.log") << read_whole("phone-b.log") << read_whole("output.txt");
    hang_up_and_expect_each_shows_the_other(server, *a, *b);
    capture.stop();

    // Alice's voice reaches Bob, Bob's echo reaches Alice.
    const std::vector<rtp_stream> streams = rtp_streams("c2d.pcapng", {media_a, media_b});
    const port_streams from_to_a = streams_of_port(streams, media_a), from_to_b = streams_of_port(streams, media_b);
    EXPECT_GE(from_to_a.from, 1) << describe_streams(streams);
    EXPECT_GE(from_to_b.to, 1) << describe_streams(streams);
    EXPECT_GE(from_to_b.from, 1) << describe_streams(streams);
    EXPECT_GE(from_to_a.to, 1) << describe_streams(streams);
}

// A wake-up call that nobody answers ends after its ringing time and
// sends the failure notice, which a real mail server receives.
TEST_F(click_to_dial_program, an_unanswered_wakeup_call_ends_and_sends_its_notice)
{
    const int domain = prepare_call_tables("hotel.example.com", {{"40", "secret-40", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("click_to_dial_program", 3);
    const int account = find_account(domain, str("40"));
    const int row = tbl_users.get(account, col::users::id).to_int();
    tbl_extensions.set(row, col::extensions::wakeup_fail_email, str("desk@hotel.example"), save::now);
    ctrl_run_mutex.unlock("click_to_dial_program", 4);
    smtp_peer mail("wakeup-mail", "");
    ASSERT_FALSE(mail.port.empty());
    served_pbx server([] {
        phones_domain = "hotel.example.com";
        serve_request_files({"c2d", "wakeup", "hangup"}, run_request);
    });
    ASSERT_NO_FATAL_FAILURE(start(server, "<email_from>pbx@hotel.example.com</email_from><email_smtp>" + mail.server() + "</email_smtp>"));
    const int phone_a = free_udp_port();
    register_phone("40", phone_a, "hotel.example.com");
    auto a = phone("phone_cancelled.xml", phone_a, free_udp_port(), "phone-a.log", " -rtp_echo -aa");
    request("wakeup");
    ASSERT_TRUE(served_pbx::output_has("Test started a wake-up call", 60000)) << read_whole("output.txt");
    a->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("phone-a.log") << read_whole("output.txt");
    EXPECT_TRUE(served_pbx::output_has("Caller: No answer from called party, hanging up", 60000));
    // The notice goes to the extension's address as a plain mail.
    ASSERT_TRUE(wait_until([&] { return !mail.message_to("desk@hotel.example").empty(); }, 90000))
        << mail.record() << read_whole("output.txt");
    const std::string message = mail.message_to("desk@hotel.example");
    EXPECT_NE(message.find("From:<pbx@hotel.example.com>\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("Content-Transfer-Encoding:base64\r\n"), std::string::npos) << message;
    // The body went in base64; its line that begins with a dot arrives intact.
    const std::string body = mail.decoded_body_to("desk@hotel.example");
    EXPECT_EQ(body.rfind("Reason ", 0), 0u) << message;
    EXPECT_NE(body.find("\r\n. Please send someone to the guest room and wake them up!"), std::string::npos) << body;
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000));
}

// Click to dial from a desk tool with the extension's web password: the
// extension's phone rings first showing the destination, answers and
// hears the prompt; its key 1 calls the destination, which shows the
// extension as its caller.
TEST_F(click_to_dial_program, the_page_rings_the_extension_and_its_key_1_calls_the_destination)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("click_to_dial_program", 5);
    set_account_setting(find_account(domain, str("40")), str("web_pass"), str("webpw-40"));
    ctrl_run_mutex.unlock("click_to_dial_program", 6);
    served_pbx server([] { serve_request_files({"c2d", "wakeup", "hangup"}, run_request); });
    const int http_port = free_tcp_port();
    // Alice's scenario takes no INFO: the identity of the party she is
    // connected to is not sent to her.
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) +
                                              "</ip_http_port><no_cid_update>none:sipp-phone</no_cid_update>"));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    const int a_media = free_udp_port();
    rtp_key_sender a_keys(a_media);
    ASSERT_GE(a_keys.socket_fd, 0);
    auto a = std::make_unique<sipp_run>("sipp -sf " + sipp_data + "phone_answer_keys_at.xml -key rtp_port " +
                                        std::to_string(a_media) + " -m 1 -t u1 -i 127.0.0.1 -p " +
                                        std::to_string(phone_a) + " -mp " + std::to_string(free_udp_port()) +
                                        " -recv_timeout 90000 -timeout 180s -nostdin -trace_logs -log_file phone-a.log"
                                        " -trace_msg -message_file phone-a.msg");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(phone_a); }, 60000));
    auto b = phone("phone_answer.xml", phone_b, free_udp_port(), "phone-b.log", " -rtp_echo");

    const std::string base = "'http://127.0.0.1:" + std::to_string(http_port);
    ASSERT_TRUE(wait_until([&] {
        return run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + base + "/img/none.png'") == "404";
    }, 60000)) << read_whole("output.txt");
    const std::string status = run_command("curl -s -o page.txt -w '%{http_code}' --max-time 30 " + base +
                                           "/remote_call.htm?user=40@example.com&password=webpw-40&dest=41'");
    EXPECT_NE(status, "401") << read_whole("page.txt");

    // Alice answers; the program's media port is in the INVITE it sent her.
    ASSERT_TRUE(wait_until([&] {
        const std::string trace = read_whole("phone-a.msg");
        const size_t invite = trace.find("INVITE sip:");
        const size_t media = invite == std::string::npos ? invite : trace.find("m=audio ", invite);
        return media != std::string::npos && (a_keys.destination = std::atoi(trace.c_str() + media + 8)) > 0;
    }, 60000)) << read_whole("phone-a.log") << read_whole("output.txt");
    ASSERT_TRUE(wait_until([] { return read_whole("phone-a.log").find("answered") != std::string::npos; }, 60000));
    EXPECT_TRUE(served_pbx::output_has("aa_clickdial", 30000)) << read_whole("output.txt");
    // A key within the first moment of media is not taken.
    a_keys.silence(30);
    a_keys.key('1');
    a_keys.silence(10);
    EXPECT_TRUE(wait_until([] { return read_whole("phone-b.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("phone-b.log") << read_whole("output.txt");
    hang_up_and_expect_each_shows_the_other(server, *a, *b);
}

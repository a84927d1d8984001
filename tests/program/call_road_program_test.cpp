// Calls through the whole program: sipp phones register to one domain and
// call each other, a sipp trunk peer sends calls from the trunk's address.
// The application that an extension's number starts (type "attendant") is
// the call handler; in a build where that type starts no call yet, a small
// class of this test stands in: it offers the call to the dialled account
// by ringing every contact of it, or (trunk rules) only says whom it was
// offered to and refuses it. Dialling out through a trunk is a small class
// of this test until the external call has its own start.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/call_start.h"
#include "pbx/call/dial_number.h"
#include "media/codecs/g711.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/leg/ring_accounts.h"
#include "system/program_runner.h"
#include "pcma_stream.h"
#include "rtp_key_sender.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "net/sip/name_addr.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// What the test classes do when started; chosen in the child before the
// program starts.
enum class offer_mode { ring, name_and_refuse };
offer_mode mode = offer_mode::ring;
// The account whose number dials itself again (a loop); 0: none.
int looping_account = 0;

// "attendant", offering the call to an account: every contact rings.
void offer_call(int call, const call_start& how)
{
    const std::string name = to_std(get_account_name(how.account));
    std::fprintf(stderr, "Test sees call %d offered to account %s\n", call, name.c_str());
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

// "attendant", a rung contact answered: the call handler takes the answer
// and the call is connected (which stamps its answer time).
bool call_answered(int call, const leg_response&, bool)
{
    set_call_state(call, str("connected"));
    return true;
}

// "extcall": says which number it was to dial and refuses.
void external_call(int call, const call_start& how)
{
    std::fprintf(stderr, "Test class dials call %d out to %s\n", call, to_std(how.text).c_str());
    hangup_call(call, 480, str("Temporarily Unavailable"), false);
}

// The call handler's start, kept to pass each start on after noting it.
void (*handler_start)(int, const call_start&) = nullptr;

// "attendant" as registered, with a line naming the account each call is
// offered to, for the tests of routing.
void noted_offer(int call, const call_start& how)
{
    std::fprintf(stderr, "Test sees call %d offered to account %s\n", call,
                 to_std(get_account_name(how.account)).c_str());
    handler_start(call, how);
}

// The stand-in "attendant" only while the registered class starts no
// call (a build without the call handler); the call handler itself
// otherwise, its starts noted.
void install_test_classes()
{
    call_class attendant = *find_call_class(str("attendant"));
    if (!attendant.start || !attendant.leg_answered) {
        attendant.start = offer_call;
        attendant.leg_answered = call_answered;
    } else {
        handler_start = attendant.start;
        attendant.start = noted_offer;
    }
    set_call_class(attendant);
    call_class extcall = *find_call_class(str("extcall"));
    extcall.start = external_call;
    set_call_class(extcall);
}

// The row of the account's extension, in the tables the test prepared.
int extension_row(int domain, const char* name)
{
    ctrl_run_mutex.lock("call_road", 3);
    const int account = find_account(domain, str(name));
    const int row = account > 0 ? tbl_users.get(account, col::users::id).to_int() : 0;
    ctrl_run_mutex.unlock("call_road", 4);
    return row;
}

// A cell of the extension saved before the program starts.
void set_extension_cell(int row, const char* column, const char* value)
{
    ctrl_run_mutex.lock("call_road", 5);
    tbl_extensions.set(row, str(column), str(value), save::now);
    ctrl_run_mutex.unlock("call_road", 6);
}



class call_road : public sipp_road_test {
protected:
    struct call_outcome {
        int final_code = 0;   // the INVITE's final answer, 0 when none came
        bool passed = false;  // the scenario ran to its end
        bool hung_up = false; // an answered call ended with the caller's BYE
        std::string output;
    };
    struct call_request {
        std::string from;                     // the caller's user
        std::string password;                 // for a challenge
        std::string number;                   // the Request-URI's user
        std::string to_user;                  // the To's user; empty: the number
        std::string extra = "Subject: call";  // one more header line
        std::string address = "127.0.0.1";    // where the INVITE comes from
        std::string from_host = "example.com";
        std::string to_host = "example.com";
        int media_port = 0;                   // 0: any free one
        std::string call_id;                  // empty: sipp's own
        std::string transport = "u1";         // sipp's -t
        int port = 0;                         // the server's port; 0: sip_port
    };
    call_outcome call(const call_request& r)
    {
        const std::string log = "caller-" + std::to_string(++calls) + ".log";
        const int media = r.media_port ? r.media_port : free_udp_port();
        call_outcome outcome;
        outcome.output = run_command(
            "sipp 127.0.0.1:" + std::to_string(r.port ? r.port : sip_port) + " -sf " + sipp_data + "phone_call.xml -s " + r.number +
            " -key to_user " + (r.to_user.empty() ? r.number : r.to_user) + " -key from " + r.from +
            " -key from_host " + r.from_host + " -key to_host " + r.to_host + " -key extra '" + r.extra + "' -au " +
            r.from + " -ap '" + r.password + "' -auth_uri " + r.number + "@" + r.to_host +
            (r.call_id.empty() ? "" : " -cid_str " + r.call_id) + " -m 1 -t " + r.transport + " -i " + r.address +
            " -p 0 -mi " +
            r.address + " -mp " + std::to_string(media) +
            " -recv_timeout 30000 -timeout 90s -nostdin -trace_logs -log_file " + log + " 2>&1; echo \"exit=$?\"");
        outcome.passed = outcome.output.find("exit=0") != std::string::npos;
        const std::string text = read_whole(log);
        const size_t at = text.find("final=");
        if (at != std::string::npos)
            outcome.final_code = std::stoi(text.substr(at + 6));
        outcome.hung_up = text.find("hung up") != std::string::npos;
        outcome.output += "\n--- log:\n" + text;
        return outcome;
    }

    // A call of caller to number in the domain left ringing (the callee's
    // phone must ring without answering); ready once the caller heard the
    // ringing. The caller cancels when told (nudge).
    std::unique_ptr<sipp_run> held_call(const std::string& caller, const std::string& number,
                                        const std::string& domain, const std::string& call_id, int port,
                                        const std::string& log)
    {
        auto run = std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "phone_call_held.xml -s " + number +
            " -key from " + caller + " -key domain " + domain + " -au " + caller + " -ap secret-" + caller +
            " -auth_uri " + number + "@" + domain + " -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " +
            std::to_string(port) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
            " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file " + log);
        EXPECT_TRUE(wait_until([&] { return read_whole(log).find("to-tag=") != std::string::npos; }, 60000))
            << read_whole(log) << read_whole("output.txt");
        return run;
    }
    // Starts the program listening for TCP as well, on a free port of
    // loopback given back in tcp_port, with "nat_tcp2" at 600; ready once
    // the program says it listens there.
    void start_with_tcp(served_pbx& server, int& tcp_port)
    {
        tcp_port = free_tcp_port();
        const std::string listening = "TCP(IPv4): Opening socket on 127.0.0.1:" + std::to_string(tcp_port);
        ASSERT_NO_FATAL_FAILURE(start(server, "<ip_sip_tcp_port>127.0.0.1:" + std::to_string(tcp_port) + "</ip_sip_tcp_port>" +
                          "<nat_tcp2>600</nat_tcp2>"));
        ASSERT_TRUE(served_pbx::output_has(listening, 60000)) << read_whole("output.txt");
    }
    // The program's output from offset on.
    static std::string output_since(size_t offset)
    {
        const std::string all = read_whole("output.txt");
        return offset < all.size() ? all.substr(offset) : std::string();
    }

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
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    register_phone("41", free_udp_port());
    EXPECT_EQ(server.row_count("cobjs"), 0);
    EXPECT_EQ(server.row_count("legs"), 0);
}

// A calls B's extension: B rings and answers, the media of both goes
// through the program both ways without a gap, A hangs up. The call record
// names both parties with the start, answer and end times, and no call or
// leg row is left.
TEST_F(call_road, a_phone_calls_another_which_answers_and_both_hear_each_other)
{
    if (run_command("command -v tshark").empty())
        SKIP_FOR_MISSING_TOOL() << "tshark is not installed";
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] { install_test_classes(); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int phone_b = free_udp_port();
    register_phone("41", phone_b);

    // Every stream of the call has one of the phones' media ports at one
    // end; other tests' packets on loopback stay out of the capture.
    const int media_a = free_udp_port(), media_b = free_udp_port();
    loopback_capture capture("call.pcapng",
                             "udp port " + std::to_string(media_a) + " or udp port " + std::to_string(media_b));
    ASSERT_TRUE(capture.ready) << read_whole("capture.txt");
    auto b = phone("phone_answer.xml", phone_b, media_b, "phone-b.log");
    call_request request;
    request.from = "40";
    request.password = "secret-40";
    request.number = "41";
    request.media_port = media_a;
    const call_outcome a = call(request);
    b->join();
    EXPECT_EQ(a.final_code, 200) << a.output << output_since(0);
    EXPECT_TRUE(a.passed) << a.output;
    EXPECT_TRUE(a.hung_up) << a.output;
    EXPECT_TRUE(b->passed()) << b->output << read_whole("phone-b.log");
    EXPECT_NE(read_whole("phone-b.log").find("sip:40@example.com"), std::string::npos) << read_whole("phone-b.log");

    // The rows go once the call is finished.
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << "cobjs " << server.row_count("cobjs") << " legs " << server.row_count("legs");
    capture.stop();

    // Four streams: A to the program and the program to B, B's echo to the
    // program and the program to A; each with packets and none lost.
    const std::vector<rtp_stream> streams = rtp_streams("call.pcapng", {media_a, media_b});
    for (const rtp_stream& s : streams)
        EXPECT_EQ(s.lost, 0) << describe_streams(streams);
    const port_streams from_to_a = streams_of_port(streams, media_a), from_to_b = streams_of_port(streams, media_b);
    EXPECT_EQ(from_to_a.from, 1) << describe_streams(streams);
    EXPECT_EQ(from_to_b.to, 1) << describe_streams(streams);
    EXPECT_EQ(from_to_b.from, 1) << describe_streams(streams);
    EXPECT_EQ(from_to_a.to, 1) << describe_streams(streams);

    // One call record: both parties, the times in order.
    const call_rows records = server.records("cdr");
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    EXPECT_NE(r.at("f").find("40@example.com"), std::string::npos) << r.at("f");
    EXPECT_NE(r.at("t").find("41@example.com"), std::string::npos) << r.at("t");
    EXPECT_FALSE(r.at("i").empty());
    EXPECT_FALSE(r.at("d").empty());
    EXPECT_FALSE(r.at("y").empty());
    ASSERT_FALSE(r.at("t0").empty());
    ASSERT_FALSE(r.at("t1").empty()) << "the call was answered";
    ASSERT_FALSE(r.at("t2").empty());
    EXPECT_LE(std::stod(r.at("t0")), std::stod(r.at("t1")));
    EXPECT_LE(std::stod(r.at("t1")), std::stod(r.at("t2")));
    EXPECT_EQ(output_since(0).find("Fixing timestamp"), std::string::npos);
}

// Calls one after another: the RTP pairs a call's legs leave stay bound by
// the program, and the next call's legs take them again rather than
// binding new ones.
TEST_F(call_road, the_next_call_takes_the_rtp_pairs_that_the_last_one_left_bound)
{
    if (run_command("command -v tshark").empty())
        SKIP_FOR_MISSING_TOOL() << "tshark is not installed";
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int caller_port = free_udp_port(), callee_port = free_udp_port();
    register_phone("40", caller_port);
    register_phone("41", callee_port);
    const std::regex allocated("Allocated ports ([0-9]+) and ([0-9]+)");
    // No media from either phone: nothing reaches the pairs once the call
    // has ended, and a leg that sent nothing to its phone ends with no
    // RTCP BYE to it.
    std::vector<int> media_ports;
    std::string phone_ports;
    for (int i = 0; i < 6; i++) {
        media_ports.push_back(free_udp_port());
        phone_ports += std::string(i ? " or " : "") + "udp portrange " + std::to_string(media_ports.back()) + "-" +
                       std::to_string(media_ports.back() + 1);
    }
    loopback_capture capture("quiet.pcapng", phone_ports);
    ASSERT_TRUE(capture.ready) << read_whole("capture.txt");
    std::set<int> last;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t offset = read_whole("output.txt").size();
        auto callee = phone("phone_answer.xml", callee_port, media_ports[size_t(round) * 2],
                            "callee-" + std::to_string(round) + ".log", "");
        const std::string log = "quick-" + std::to_string(round) + ".log";
        const std::string out = run_command(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
            "quick_call_uac.xml -s 41 -key from 40 -au 40 -ap secret-40 -auth_uri 41@example.com -m 1 -t u1 -i "
            "127.0.0.1 -p " + std::to_string(caller_port) + " -mi 127.0.0.1 -mp " +
            std::to_string(media_ports[size_t(round) * 2 + 1]) +
            " -recv_timeout 30000 -timeout 90s -nostdin -trace_logs -log_file " + log + " 2>&1");
        callee->join();
        ASSERT_NE(read_whole(log).find("connected"), std::string::npos) << out << read_whole(log);
        ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
        const std::string text = output_since(offset);
        std::set<int> ports;
        for (std::sregex_iterator it(text.begin(), text.end(), allocated), end; it != end; ++it) {
            ports.insert(std::stoi((*it)[1].str()));
            EXPECT_EQ(std::stoi((*it)[2].str()), std::stoi((*it)[1].str()) + 1);
        }
        ASSERT_EQ(ports.size(), 2u) << text;
        if (round > 0) {
            EXPECT_EQ(ports, last) << text;
        }
        for (int p : ports) {
            EXPECT_TRUE(udp_port_taken(p, "127.0.0.1")) << p;
            EXPECT_TRUE(udp_port_taken(p + 1, "127.0.0.1")) << p + 1;
        }
        last = ports;
    }
    capture.stop();
    // A slow machine may stretch a call until the program keeps its silent
    // stream alive or reports on it: that leg has sent, and owes its BYE.
    for (const int port : media_ports)
        if (packets_to("quiet.pcapng", port) + packets_to("quiet.pcapng", port + 1) ==
            rtcp_byes_to("quiet.pcapng", port + 1)) {
            EXPECT_EQ(rtcp_byes_to("quiet.pcapng", port + 1), 0) << port + 1;
        }
}

// The same call with the caller's side over TCP: its INVITE, the digest
// challenge, the answer, the ACK and its BYE travel over the connection it
// opened, while B is rung over UDP.
TEST_F(call_road, a_phone_calls_over_tcp_and_the_call_is_answered_and_ended)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] { install_test_classes(); });
    const int tcp_port = free_tcp_port();
    const std::string listening = "TCP(IPv4): Opening socket on 127.0.0.1:" + std::to_string(tcp_port);
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_sip_tcp_port>127.0.0.1:" + std::to_string(tcp_port) + "</ip_sip_tcp_port>"));
    ASSERT_TRUE(served_pbx::output_has(listening, 60000)) << read_whole("output.txt");
    const int phone_b = free_udp_port();
    register_phone("41", phone_b);
    auto b = phone("phone_answer.xml", phone_b, free_udp_port(), "phone-b.log");
    call_request request;
    request.from = "40";
    request.password = "secret-40";
    request.number = "41";
    request.transport = "t1";
    request.port = tcp_port;
    const call_outcome a = call(request);
    b->join();
    EXPECT_EQ(a.final_code, 200) << a.output << output_since(0);
    EXPECT_TRUE(a.passed) << a.output;
    EXPECT_TRUE(a.hung_up) << a.output;
    EXPECT_NE(a.output.find("(TCP)"), std::string::npos) << a.output;
    EXPECT_TRUE(b->passed()) << b->output << read_whole("phone-b.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << "cobjs " << server.row_count("cobjs") << " legs " << server.row_count("legs");
    const call_rows records = server.records("cdr");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].at("t1").empty()) << "the call was answered";
}

// B registered over TCP and the connection it registered over has closed:
// the registration was bound to that connection and goes with it, so A's
// call takes B's unavailable outcome at once (B's mailbox is off: the refusal)
// instead of ringing a phone that may be gone. A request inside a dialog
// whose connection closed goes over a new one instead (sip_packet_events).
TEST_F(call_road, a_phone_whose_tcp_connection_closed_is_no_longer_rung)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    set_extension_cell(extension_row(domain, "41"), "mb_enable", "false");
    served_pbx server([] { install_test_classes(); });
    int tcp_port = 0;
    ASSERT_NO_FATAL_FAILURE(start_with_tcp(server, tcp_port));

    // B registers over a connection of its own, which ends with sipp.
    const int phone_b = free_tcp_port();
    const std::string registered = run_command(
        "sipp 127.0.0.1:" + std::to_string(tcp_port) + " -sf " + sipp_data + "phone_register_tcp.xml -s 41 -au 41" +
        " -ap secret-41 -key domain example.com -key expires 300 -key contact_port " + std::to_string(phone_b) +
        " -m 1 -t t1 -i 127.0.0.1 -p 0 -recv_timeout 30000 -timeout 60s -nostdin 2>&1; echo \"exit=$?\"");
    ASSERT_NE(registered.find("exit=0"), std::string::npos) << registered << read_whole("output.txt");
    ASSERT_TRUE(served_pbx::output_has("closed connection, removing it", 60000)) << read_whole("output.txt");

    call_request request;
    request.from = "40";
    request.password = "secret-40";
    request.number = "41";
    const auto dialled = std::chrono::steady_clock::now();
    const call_outcome a = call(request);
    EXPECT_TRUE(a.final_code == 480 || a.final_code == 486 || a.final_code == 404) << a.output << output_since(0);
    // An INVITE that nobody answers gives up after 32 seconds.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - dialled).count(), 25.0);
    EXPECT_EQ(output_since(0).find("opening a new connection to 127.0.0.1:" + std::to_string(phone_b)),
              std::string::npos)
        << output_since(0);
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << "cobjs " << server.row_count("cobjs") << " legs " << server.row_count("legs");
}

// B registered over TCP took A's call on its registration connection and
// then closed that connection: the registration goes with it, the call's
// dialog does not. When A hangs up, the BYE to B goes over a new
// connection to B's Contact (the remote target), and B's 200 on it ends
// the call. When nothing listens on B's Contact any more, the failed
// connect is logged and the call ends all the same.
TEST_F(call_road, a_bye_after_the_callee_closed_its_connection_goes_over_a_new_one)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] { install_test_classes(); });
    int tcp_port = 0;
    ASSERT_NO_FATAL_FAILURE(start_with_tcp(server, tcp_port));

    // The program's line about the BYE to B is before, B's Contact port,
    // after.
    struct one_case {
        const char* mode;  // what B does with its Contact's port
        const char* before;
        const char* after;
    };
    const one_case cases[] = {
        {"answer", "has closed, opening a new connection to 127.0.0.1:", "\n"},
        {"gone", "Connect to TCP:127.0.0.1:", " failed"},
    };
    int round = 0;
    for (const one_case& c : cases) {
        SCOPED_TRACE(c.mode);
        const size_t mark = read_whole("output.txt").size();
        const std::string b_log = std::string("b-") + c.mode + ".log", a_log = std::string("a-") + c.mode + ".log";
        sipp_run b("/usr/bin/python3 " + std::string(PBX_TEST_DATA) + "/sip_tcp_phone.py " +
                   std::to_string(tcp_port) + " 41 secret-41 example.com " + b_log + " " + c.mode);
        ASSERT_TRUE(wait_until([&] { return read_whole(b_log).find("registered") != std::string::npos; }, 60000))
            << read_whole(b_log) << b.output << output_since(mark);
        const std::string b_text = read_whole(b_log);
        const size_t at = b_text.find("contact-port ");
        ASSERT_NE(at, std::string::npos) << b_text;
        const std::string contact_port = b_text.substr(at + 13, b_text.find('\n', at) - at - 13);

        const int phone_a = free_udp_port();
        const std::string call_id = "closed-callee-" + std::to_string(++round) + "@test";
        auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, call_id, a_log);
        // B answered, got the ACK and closed the connection it registered
        // over; the program has seen it close.
        ASSERT_TRUE(wait_until([&] { return read_whole(b_log).find("closed") != std::string::npos; }, 60000))
            << read_whole(b_log) << read_whole(a_log) << output_since(mark);
        ASSERT_TRUE(wait_until([&] { return read_whole(a_log).find("answered to-tag=") != std::string::npos; }, 60000))
            << read_whole(a_log) << output_since(mark);
        ASSERT_TRUE(wait_until(
            [&] { return output_since(mark).find("closed connection, removing it") != std::string::npos; }, 60000))
            << output_since(mark);

        nudge(phone_a, call_id);
        a->join();
        EXPECT_TRUE(a->passed()) << a->output << read_whole(a_log);
        EXPECT_NE(read_whole(a_log).find("hung up"), std::string::npos) << read_whole(a_log);
        b.join();
        EXPECT_TRUE(b.passed()) << b.output << read_whole(b_log) << output_since(mark);
        if (std::string(c.mode) == "answer") {
            EXPECT_NE(read_whole(b_log).find("bye BYE sip:41@127.0.0.1:" + contact_port), std::string::npos)
                << read_whole(b_log) << output_since(mark);
            EXPECT_NE(read_whole(b_log).find("bye answered"), std::string::npos) << read_whole(b_log);
        } else {
            // The BYE that could not leave ends at once, not at its
            // time-out.
            EXPECT_TRUE(wait_until(
                [&] {
                    return output_since(mark).find(": the connection to 127.0.0.1:" + contact_port + " has closed") !=
                           std::string::npos;
                },
                60000))
                << output_since(mark);
        }
        EXPECT_TRUE(wait_until(
            [&] { return output_since(mark).find(c.before + contact_port + c.after) != std::string::npos; }, 60000))
            << output_since(mark);
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 120000))
            << "cobjs " << server.row_count("cobjs") << " legs " << server.row_count("legs") << output_since(mark);
    }
}

// A's call over TCP rings B, and A's connection drops before B answers.
// The answer goes over a new connection to the address A's Via names (RFC
// 3261 18.2.2), where A takes it, acknowledges it and later hangs up. The
// answer used to be dropped with the connection, so A never heard it and
// B talked to nobody until the program gave up waiting for the ACK.
TEST_F(call_road, an_answer_to_a_caller_whose_connection_dropped_goes_over_a_new_connection)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    int tcp_port = 0;
    ASSERT_NO_FATAL_FAILURE(start_with_tcp(server, tcp_port));
    // B's registration is sipp's; its port is then the test peer's.
    const int phone_b = free_udp_port();
    register_phone("41", phone_b);
    const std::string out = run_command("timeout 120 /usr/bin/python3 " + std::string(PBX_TEST_DATA) +
                                        "/sip_tcp_caller_gone.py " + std::to_string(tcp_port) + " " +
                                        std::to_string(phone_b) + " 2>&1");
    EXPECT_NE(out.find("closed\n"), std::string::npos) << out << output_since(0);
    EXPECT_NE(out.find("answer on a new connection: SIP/2.0 200 "), std::string::npos) << out << output_since(0);
    EXPECT_NE(out.find("bye answered"), std::string::npos) << out << output_since(0);
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << "cobjs " << server.row_count("cobjs") << " legs " << server.row_count("legs");
    EXPECT_EQ(output_since(0).find("Did not receive ACK"), std::string::npos) << output_since(0);

    // The caller's listener is gone too: the answer can go nowhere, its ACK
    // can never come, and the callee is hung up at once rather than when
    // the wait for that ACK runs out (some 90 s later).
    const size_t mark = read_whole("output.txt").size();
    const std::string gone = run_command("timeout 120 /usr/bin/python3 " + std::string(PBX_TEST_DATA) +
                                         "/sip_tcp_caller_gone.py " + std::to_string(tcp_port) + " " +
                                         std::to_string(phone_b) + " listener-gone 2>&1");
    EXPECT_NE(gone.find("the callee was hung up"), std::string::npos) << gone << output_since(mark);
    EXPECT_NE(output_since(mark).find("200 answer caller-gone@test: the connection to 127.0.0.1:"), std::string::npos)
        << output_since(mark);
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << "cobjs " << server.row_count("cobjs") << " legs " << server.row_count("legs");
}

// Do not disturb on B: A's call takes B's busy outcome in its order
// without B's phone ringing: B's forwarding on busy first, else (no
// mailbox) the rejection. With DND off, B's unconditional forwarding to
// A's own extension is ignored and B rings.
TEST_F(call_road, do_not_disturb_gives_the_busy_outcome_and_forwarding_to_the_caller_is_ignored)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    const int b_row = extension_row(domain, "41");
    ASSERT_GT(b_row, 0);
    set_extension_cell(b_row, "dnd", "true");
    set_extension_cell(b_row, "mb_enable", "false");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_b = free_udp_port(), phone_c = free_udp_port();
    register_phone("41", phone_b);
    register_phone("42", phone_c);
    // B's phone: a socket that only counts what reaches it.
    const int b_socket = bound_udp_socket(phone_b);
    ASSERT_GE(b_socket, 0);
    call_request request;
    request.from = "40";
    request.password = "secret-40";
    request.number = "41";

    // No forwarding, no mailbox: rejected as busy.
    {
        const size_t mark = read_whole("output.txt").size();
        const call_outcome o = call(request);
        EXPECT_EQ(o.final_code, 486) << o.output << output_since(mark);
    }
    // Forwarding on busy comes first: C rings and answers.
    ASSERT_TRUE(server.set_cell("extensions", b_row, "cfb", "42"));
    {
        auto c = phone("phone_answer.xml", phone_c, free_udp_port(), "phone-c.log");
        const size_t mark = read_whole("output.txt").size();
        const call_outcome o = call(request);
        c->join();
        EXPECT_EQ(o.final_code, 200) << o.output << output_since(mark);
        EXPECT_TRUE(c->passed()) << c->output << read_whole("phone-c.log");
    }
    // Both calls are over: nothing was sent to B's phone.
    char packet[4096];
    EXPECT_LT(recv(b_socket, packet, sizeof packet, MSG_DONTWAIT), 0) << "B's phone was rung";
    close(b_socket);

    // DND off, every call forwarded to the caller's own extension: the
    // forwarding is ignored and B rings.
    ASSERT_TRUE(server.set_cell("extensions", b_row, "dnd", "false"));
    ASSERT_TRUE(server.set_cell("extensions", b_row, "cfb", ""));
    ASSERT_TRUE(server.set_cell("extensions", b_row, "cfa", "40"));
    {
        auto b = phone("phone_answer.xml", phone_b, free_udp_port(), "phone-b.log");
        const size_t mark = read_whole("output.txt").size();
        const call_outcome o = call(request);
        b->join();
        EXPECT_EQ(o.final_code, 200) << o.output << output_since(mark);
        EXPECT_TRUE(b->passed()) << b->output << read_whole("phone-b.log");
    }
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// B's phone answers with 302 naming C's number: the answer of a leg to
// one of the system's own accounts is followed, C rings and answers.
TEST_F(call_road, a_redirect_from_an_extension_phone_is_followed)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_b = free_udp_port(), phone_c = free_udp_port();
    register_phone("41", phone_b);
    register_phone("42", phone_c);
    auto b = std::make_unique<sipp_run>("sipp -sf " + sipp_data + "phone_redirect.xml -key target 42 -m 1 -t u1 -i 127.0.0.1 -p " +
                                        std::to_string(phone_b) + " -mp " + std::to_string(free_udp_port()) +
                                        " -recv_timeout 60000 -timeout 120s -nostdin -trace_msg -message_file b.log");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(phone_b); }, 60000));
    auto c = phone("phone_answer.xml", phone_c, free_udp_port(), "phone-c.log");
    call_request request;
    request.from = "40";
    request.password = "secret-40";
    request.number = "41";
    const call_outcome a = call(request);
    b->join();
    c->join();
    EXPECT_EQ(a.final_code, 200) << a.output << output_since(0);
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    EXPECT_TRUE(c->passed()) << c->output << read_whole("phone-c.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// B has two phones: both ring, the first to answer takes the call and the
// other is cancelled (200 for the CANCEL, 487 for its INVITE, which the
// program acknowledges).
TEST_F(call_road, two_phones_of_one_account_ring_and_the_first_answer_wins)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] { install_test_classes(); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int desk = free_udp_port(), mobile = free_udp_port();
    register_phone("41", desk);
    register_phone("41", mobile);
    auto answering = phone("phone_answer.xml", desk, free_udp_port(), "desk.log");
    auto ringing = phone("phone_cancelled.xml", mobile, free_udp_port(), "mobile.log");
    call_request request;
    request.from = "40";
    request.password = "secret-40";
    request.number = "41";
    const call_outcome a = call(request);
    answering->join();
    ringing->join();
    EXPECT_EQ(a.final_code, 200) << a.output << output_since(0);
    EXPECT_TRUE(a.hung_up) << a.output;
    EXPECT_TRUE(answering->passed()) << answering->output << read_whole("desk.log");
    EXPECT_TRUE(ringing->passed()) << ringing->output << read_whole("mobile.log");
    EXPECT_NE(read_whole("mobile.log").find("cancelled"), std::string::npos);
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    EXPECT_EQ(server.records("cdr").size(), 1u);
}

// B's second phone answers just as the first one takes the call: the
// program's CANCEL crosses its 200, which the program acknowledges and ends
// with a BYE. The call stays with the first phone and leaves one record.
TEST_F(call_road, an_answer_crossing_the_cancel_of_a_fork_gets_ack_and_bye)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] { install_test_classes(); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int desk = free_udp_port(), mobile = free_udp_port();
    register_phone("41", desk);
    register_phone("41", mobile);
    auto answering = phone("phone_answer.xml", desk, free_udp_port(), "desk.log");
    auto crossing = phone("leg_late_answer_uas.xml", mobile, free_udp_port(), "mobile.log");
    call_request request;
    request.from = "40";
    request.password = "secret-40";
    request.number = "41";
    const call_outcome a = call(request);
    answering->join();
    crossing->join();
    EXPECT_EQ(a.final_code, 200) << a.output << output_since(0);
    EXPECT_TRUE(a.hung_up) << a.output;
    EXPECT_TRUE(answering->passed()) << answering->output << read_whole("desk.log");
    EXPECT_TRUE(crossing->passed()) << crossing->output << read_whole("mobile.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    EXPECT_EQ(server.records("cdr").size(), 1u);
}

// The refusals on the way in: a caller nobody knows, an account that may
// not call out, the domain's call limit (which an emergency number passes)
// and a number that dials itself until the redirect limit stops it.
TEST_F(call_road, callers_and_calls_the_program_refuses)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", "noreg"},
                        {"43", "secret-43", ""}, {"49", "secret-49", ""}},
        {}, {{"e911", "911"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("call_road", 1);
    const int loop = find_account(domain, str("49"));
    ctrl_run_mutex.unlock("call_road", 2);
    ASSERT_GT(loop, 0);
    // 49 forwards every call to 43 and 43 every call back to 49 (the call
    // handler's loop; the stand-in dials the number again).
    set_extension_cell(extension_row(domain, "49"), "cfa", "43");
    set_extension_cell(extension_row(domain, "43"), "cfa", "49");
    served_pbx server(
        [](int account) {
            install_test_classes();
            looping_account = account;
        },
        loop);
    ASSERT_NO_FATAL_FAILURE(start(server));
    call_request request;
    request.from = "40";
    request.password = "secret-40";
    request.number = "41";

    // A From that names no account, from no trunk: challenged and refused
    // as a wrong password would be.
    {
        call_request unknown = request;
        unknown.from = "77";
        unknown.password = "none";
        const size_t mark = read_whole("output.txt").size();
        const call_outcome o = call(unknown);
        EXPECT_EQ(o.final_code, 401) << o.output;
        EXPECT_TRUE(served_pbx::output_has(
            "Received incoming call without trunk information and user has not been found", 30000))
            << output_since(mark);
    }
    // An account that is not allowed to place calls.
    {
        call_request noreg = request;
        noreg.from = "42";
        noreg.password = "secret-42";
        const size_t mark = read_whole("output.txt").size();
        const call_outcome o = call(noreg);
        EXPECT_EQ(o.final_code, 403) << o.output;
        EXPECT_TRUE(served_pbx::output_has("User 42 is not allowed to place an outbound call", 30000))
            << output_since(mark);
    }
    // The domain's call limit reached while one call rings: a new call
    // gets 503, but an emergency number passes.
    const int callee = free_udp_port(), held_caller = free_udp_port();
    register_phone("41", callee);
    auto ringing = phone("phone_cancelled.xml", callee, free_udp_port(), "ringing.log");
    auto held = held_call("43", "41", "example.com", "ringing-call@test", held_caller, "held.log");
    ASSERT_TRUE(server.set_cell("domains", domain, "max_calls", "1"));
    {
        const size_t mark = read_whole("output.txt").size();
        const call_outcome o = call(request);
        EXPECT_EQ(o.final_code, 503) << o.output;
        EXPECT_NE(output_since(mark).find("Reject call because of too many calls in domain"), std::string::npos)
            << output_since(mark);
    }
    {
        call_request emergency = request;
        emergency.number = "911";
        const size_t mark = read_whole("output.txt").size();
        const call_outcome o = call(emergency);
        EXPECT_NE(o.final_code, 503) << o.output;
        EXPECT_TRUE(served_pbx::output_has("out to 911", 30000)) << output_since(mark);
        EXPECT_EQ(output_since(mark).find("Reject call because of too many calls"), std::string::npos)
            << output_since(mark);
    }
    nudge(held_caller, "ringing-call@test");
    held->join();
    ringing->join();
    EXPECT_TRUE(held->passed()) << held->output;
    EXPECT_TRUE(ringing->passed()) << ringing->output;
    ASSERT_TRUE(server.set_cell("domains", domain, "max_calls", ""));
    // A number that dials itself again and again: 482 once the redirect
    // limit is passed.
    {
        call_request looping = request;
        looping.number = "49";
        const size_t mark = read_whole("output.txt").size();
        const call_outcome o = call(looping);
        EXPECT_EQ(o.final_code, 482) << o.output;
        EXPECT_NE(output_since(mark).find("Too many redirections, configured"), std::string::npos)
            << output_since(mark);
    }
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// Calls from a trunk's address find their destination by the trunk's
// rules: each row sets the rules and sends one call; a line of the test
// names the account the call was offered to (the stand-in refuses it as
// busy, the call handler as unavailable), a call that no rule maps to an
// account gets 404.
TEST_F(call_road, calls_from_a_trunk_reach_the_destination_its_rules_give)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}},
        {{"carrier", "127.0.0.5", "", ""}}, {{"defaa", "42"}});
    ASSERT_GT(domain, 0);
    // No phone is registered and no mailbox is on: the call handler
    // refuses an offered call as unavailable.
    for (const char* name : {"40", "41", "42"})
        set_extension_cell(extension_row(domain, name), "mb_enable", "false");
    served_pbx server([] {
        install_test_classes();
        mode = offer_mode::name_and_refuse;
    });
    ASSERT_NO_FATAL_FAILURE(start(server));
    ASSERT_TRUE(served_pbx::output_has("Trunk 1 (carrier) is associated with the following addresses: 127.0.0.5",
                                       60000))
        << read_whole("output.txt");
    struct rule_case {
        const char* rules;     // the trunk's "dial_extension"
        const char* number;    // the Request-URI's user
        const char* to_user;   // the To's user ("" the number)
        const char* offered;   // the account offered the call; "" none (404)
    };
    const rule_case cases[] = {
        {"", "41", "", "41"},                                  // no rules: the number as it is
        {"!", "41", "", "41"},                                 // default search: the account
        {"!", "999", "", "42"},                                // default search: the domain's default account
        {"!^0(.*)!\\1!", "041", "", "41"},                     // a rule rewrites the number
        {"!^9(.*)!\\1! !(.*)!4\\1!", "1", "", "41"},           // the first rule misses, the second maps
        {"!(.*)!\\1!t!", "999", "40", "40"},                   // the To's user instead of the Request-URI's
        {"!(.*)!7\\1!u!42", "1", "", "42"},                    // no account "71": the fallback name
        {"+4930123", "41", "", ""},                            // a plain number word is taken as it is
        {"!^5(.*)!\\1!", "41", "", ""},                        // no rule matches
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(std::string("rules '") + c.rules + "' number " + c.number);
        ASSERT_TRUE(server.set_cell("trunks", 1, "dial_extension", c.rules));
        call_request request;
        request.from = "+4930555";
        request.password = "none";
        request.number = c.number;
        request.to_user = c.to_user;
        request.address = "127.0.0.5";
        request.from_host = "127.0.0.5";
        const size_t mark = read_whole("output.txt").size();
        const call_outcome o = call(request);
        const std::string said = output_since(mark);
        if (*c.offered) {
            EXPECT_TRUE(o.final_code == 486 || o.final_code == 480) << o.output << said;
            EXPECT_NE(said.find(std::string("to account ") + c.offered + "\n"), std::string::npos) << said;
        } else {
            EXPECT_EQ(o.final_code, 404) << o.output << said;
            EXPECT_EQ(said.find("Test sees call"), std::string::npos) << said;
        }
    }
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// A call whose Replaces names a ringing call of another domain, with the
// right Call-ID and both tags, is refused; the other domain's call rings
// on undisturbed until its caller cancels it.
TEST_F(call_road, a_replaces_that_names_a_call_of_another_domain_is_refused)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    ASSERT_GT(prepare_call_tables("other.org", {{"50", "secret-50", ""}, {"51", "secret-51", ""}}, {}, {}), 0);
    served_pbx server([] { install_test_classes(); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_d = free_udp_port(), phone_c = free_udp_port();
    register_phone("51", phone_d, "other.org");
    auto d = phone("phone_cancelled.xml", phone_d, free_udp_port(), "d.log");
    const std::string call_id = "other-domain-call@test";
    auto c = held_call("50", "51", "other.org", call_id, phone_c, "c.log");
    std::string to_tag = read_whole("c.log").substr(read_whole("c.log").find("to-tag=") + 7);
    to_tag = to_tag.substr(0, to_tag.find_first_of("\r\n"));

    call_request request;
    request.from = "40";
    request.password = "secret-40";
    request.number = "41";
    request.extra = "Replaces: " + call_id + ";to-tag=" + to_tag + ";from-tag=50-held-1";
    const call_outcome a = call(request);
    EXPECT_EQ(a.final_code, 404) << a.output << read_whole("output.txt");
    EXPECT_EQ(read_whole("d.log").find("cancelled"), std::string::npos) << "the other domain's call was touched";

    // The other call's caller is told to give up: it cancels, and its
    // callee's phone is cancelled in turn.
    nudge(phone_c, call_id);
    c->join();
    d->join();
    EXPECT_TRUE(c->passed()) << c->output;
    EXPECT_TRUE(d->passed()) << d->output;
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

namespace {

// The states of the legs left in the program, "40:connected 41:onhold"
// (by the account each leg's party names), for the checks and messages.
std::string leg_states(served_pbx& server)
{
    std::map<std::string, std::string> by_party;
    for (const auto& leg : server.records("legs")) {
        const auto inbound = leg.find("inbound");
        const bool in = inbound != leg.end() && inbound->second == "true";
        const auto party = leg.find(in ? "from" : "to");
        const auto state = leg.find("state");
        if (party == leg.end() || state == leg.end())
            continue;
        const size_t at = party->second.find("sip:");
        const std::string user =
            at == std::string::npos ? party->second : party->second.substr(at + 4, party->second.find('@', at) - at - 4);
        by_party[user] = state->second;
    }
    std::string all;
    for (const auto& [user, state] : by_party)
        all += (all.empty() ? "" : " ") + user + ":" + state;
    return all;
}

// Whether an RTP packet (version 2) reaches the socket within the limit.
bool rtp_arrives(int fd, int limit_ms)
{
    return wait_until(
        [fd] {
            unsigned char packet[2048];
            const ssize_t n = recv(fd, packet, sizeof packet, MSG_DONTWAIT);
            return n >= 12 && (packet[0] >> 6) == 2;
        },
        limit_ms);
}

}  // namespace

// A talks to B and puts B on hold with a=sendonly: A's leg is "holding",
// B's "onhold", and the music reaches B's media socket (A sends no media
// of its own). a=sendrecv takes the call back: both legs are connected
// again and B's leg has no music left.
TEST_F(call_road, a_sendonly_reinvite_holds_the_other_party_with_music_and_sendrecv_resumes)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] { install_test_classes(); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    hold_phones phones;
    ASSERT_NO_FATAL_FAILURE(start_hold_phones(phones));
    const int phone_a = phones.phone_a, b_socket = phones.b_socket;
    auto& b = phones.b;
    const std::string call_id = "hold-call@test";
    auto a = nudged_caller("phone_call_hold.xml", "40", "41", phone_a, call_id, "a.log");
    ASSERT_TRUE(wait_until([&] { return leg_states(server) == "40:connected 41:connected"; }, 60000))
        << leg_states(server) << "\n" << read_whole("a.log") << output_since(0);

    nudge(phone_a, call_id);
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("held") != std::string::npos; }, 60000))
        << read_whole("a.log") << output_since(0);
    EXPECT_TRUE(wait_until([&] { return leg_states(server) == "40:holding 41:onhold"; }, 60000))
        << leg_states(server);
    EXPECT_TRUE(rtp_arrives(b_socket, 60000)) << "no music reached B\n" << output_since(0);
    bool b_has_music = false;
    for (const auto& leg : server.records("legs"))
        b_has_music |= leg.count("state") && leg.at("state") == "onhold" && leg.count("moh") && !leg.at("moh").empty();
    EXPECT_TRUE(b_has_music) << "the held leg names no music";

    nudge(phone_a, call_id);
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("resumed") != std::string::npos; }, 60000))
        << read_whole("a.log") << output_since(0);
    EXPECT_TRUE(wait_until([&] { return leg_states(server) == "40:connected 41:connected"; }, 60000))
        << leg_states(server);
    for (const auto& leg : server.records("legs"))
        EXPECT_TRUE(!leg.count("moh") || leg.at("moh").empty()) << "music left on a resumed leg";

    nudge(phone_a, call_id);
    a->join();
    b->join();
    close(b_socket);
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_NE(read_whole("a.log").find("hung up"), std::string::npos) << read_whole("a.log");
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// The domain's maximum call duration counts from the start of the call: A
// puts the call on hold and takes it back again about every second, and
// the program still ends the call once its 3 seconds are up, while A is
// still at it, instead of granting 3 more seconds after each re-INVITE.
TEST_F(call_road, holding_and_resuming_does_not_stretch_the_maximum_call_duration)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                  {{"max_call_duration", "3"}}),
              0);
    served_pbx server([] { install_test_classes(); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    hold_phones phones;
    ASSERT_NO_FATAL_FAILURE(start_hold_phones(phones));
    sipp_run a("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
               "phone_call_holds_until_bye.xml -s 41 -key from 40 -key to_host example.com -au 40 -ap secret-40"
               " -auth_uri 41@example.com -aa -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(phones.phone_a) +
               " -mp " + std::to_string(free_udp_port()) +
               " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file a.log");
    a.join();
    phones.b->join();
    close(phones.b_socket);
    const std::string log = read_whole("a.log");
    EXPECT_TRUE(a.passed()) << a.output << log;
    EXPECT_NE(log.find("re-invite 1"), std::string::npos) << log;
    EXPECT_NE(log.find("ended by the program"), std::string::npos) << log;
    EXPECT_EQ(log.find("kept going"), std::string::npos) << log << output_since(0);
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// A's own longest call is set to some 35 days, more milliseconds than a
// timer's count holds: the call is answered and goes on until A hangs up,
// not cut as soon as it is answered.
TEST_F(call_road, a_longest_call_of_many_days_does_not_cut_the_call_when_answered)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("call_road", 1);
    tbl_users.set(find_account(domain, str("40")), col::users::max_call_duration, str("3000000"), save::now);
    ctrl_run_mutex.unlock("call_road", 2);
    served_pbx server([] { install_test_classes(); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phones({{"40", phone_a}, {"41", phone_b}});
    auto b = phone("phone_answer.xml", phone_b, free_udp_port(), "b.log");
    const std::string call_id = "long-call@test";
    auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, call_id, "a.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    // Both legs connected: the program has taken the answer, which arms
    // the call's longest duration.
    ASSERT_TRUE(wait_until([&] {
        int connected = 0;
        for (const auto& leg : server.records("legs"))
            connected += cell(leg, "state") == "connected" ? 1 : 0;
        return connected == 2;
    }, 60000)) << output();
    nudge(phone_a, call_id);
    a->join();
    b->join();
    EXPECT_NE(read_whole("a.log").find("hung up"), std::string::npos) << read_whole("a.log");
    EXPECT_EQ(read_whole("a.log").find("ended by the program"), std::string::npos) << read_whole("a.log");
    EXPECT_EQ(output().find("Hangup: Due to max duration"), std::string::npos) << output();
    EXPECT_TRUE(calls_cleared(server)) << output();
}

// B answers A's call and REFERs it with a Replaces that names no dialog of
// the program: 404, the call goes on, and A's hang-up ends it.
TEST_F(call_road, a_refer_whose_replaces_names_an_unknown_dialog_gets_404)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] { install_test_classes(); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    auto b = std::make_unique<sipp_run>(
        "sipp -sf " + sipp_data + "phone_refer.xml -key refer_to "
        "'<sip:40@example.com?Replaces=nobody%40test%3Bto-tag%3Dnone%3Bfrom-tag%3Dnone>' -m 1 -t u1 -i 127.0.0.1 "
        "-p " + std::to_string(phone_b) + " -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file b.log");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(phone_b); }, 60000));
    const std::string call_id = "replaced-call@test";
    auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, call_id, "a.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("b.log").find("refer=") != std::string::npos; }, 60000))
        << read_whole("b.log") << read_whole("a.log") << output_since(0);
    EXPECT_NE(read_whole("b.log").find("refer=404"), std::string::npos) << read_whole("b.log");
    EXPECT_TRUE(served_pbx::output_has("Replaces: Call-ID nobody@test not found", 30000)) << output_since(0);
    EXPECT_EQ(leg_states(server), "40:connected 41:connected");

    nudge(phone_a, call_id);
    a->join();
    b->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// A talks to B; B REFERs A to C's number: 202, B's leg is ended, C rings
// and answers, and A and C are connected in the call until A hangs up,
// which ends C's leg too.
TEST_F(call_road, a_blind_transfer_by_refer_connects_the_caller_to_the_target)
{
    ASSERT_GT(prepare_call_tables("example.com",
                                  {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {}),
              0);
    served_pbx server([] { install_test_classes(); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port(), phone_c = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    register_phone("42", phone_c);
    auto c = phone("phone_answer.xml", phone_c, free_udp_port(), "c.log");
    auto b = std::make_unique<sipp_run>("sipp -sf " + sipp_data + "phone_refer.xml -key refer_to '<sip:42@example.com>'" +
                                        " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(phone_b) + " -mp " +
                                        std::to_string(free_udp_port()) +
                                        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file b.log");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(phone_b); }, 60000));
    const std::string call_id = "transferred-call@test";
    auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, call_id, "a.log");
    b->join();
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log") << output_since(0);
    EXPECT_NE(read_whole("b.log").find("refer=202"), std::string::npos) << read_whole("b.log");
    EXPECT_TRUE(served_pbx::output_has("Redirecting call to 42", 30000)) << output_since(0);
    EXPECT_TRUE(wait_until([&] { return read_whole("c.log").find("rung by") != std::string::npos; }, 60000))
        << read_whole("c.log") << output_since(0);
    EXPECT_TRUE(wait_until([&] { return leg_states(server) == "40:connected 42:connected"; }, 60000))
        << leg_states(server) << "\n" << output_since(0);
    EXPECT_EQ(server.row_count("cobjs"), 1);

    nudge(phone_a, call_id);
    expect_caller_hangs_up(server, *a, "a.log", *c, "c.log");
}

// An attended transfer: A talks to B, B consults C in a second call, then
// REFERs A to C with a Replaces naming its consultation dialog. Both of
// B's legs are ended, and A and C are connected until A hangs up.
TEST_F(call_road, an_attended_transfer_by_refer_with_replaces_joins_the_caller_and_the_consulted_party)
{
    ASSERT_GT(prepare_call_tables("example.com",
                                  {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {}),
              0);
    served_pbx server([] { install_test_classes(); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port(), phone_c = free_udp_port();
    const int consulting_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    register_phone("42", phone_c);

    // B's consultation call to C, answered.
    auto c = phone("phone_answer_reinvited.xml", phone_c, free_udp_port(), "c.log");
    const std::string consultation = "consultation@test";
    auto b_consults = nudged_caller("phone_call_hold.xml", "41", "42", consulting_b, consultation, "b2.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("b2.log").find("to-tag=") != std::string::npos; }, 60000))
        << read_whole("b2.log") << output_since(0);
    // B holds C while it goes back to A: the held consultation is the
    // dialog whose party the transfer moves.
    nudge(consulting_b, consultation);
    ASSERT_TRUE(wait_until([&] { return read_whole("b2.log").find("held") != std::string::npos; }, 60000))
        << read_whole("b2.log") << output_since(0);
    const std::string to_tag = logged_to_tag("b2.log");

    // A's call to B, which B transfers to its consultation.
    auto b = referring_phone(phone_b, consultation, to_tag);
    ASSERT_TRUE(udp_port_taken(phone_b));
    const std::string call_id = "consulted-call@test";
    auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, call_id, "a.log");
    b->join();
    b_consults->join();
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log") << output_since(0);
    EXPECT_NE(read_whole("b.log").find("refer=202"), std::string::npos) << read_whole("b.log");
    EXPECT_TRUE(b_consults->passed()) << b_consults->output << read_whole("b2.log");
    EXPECT_NE(read_whole("b2.log").find("ended by the program"), std::string::npos) << read_whole("b2.log");
    EXPECT_TRUE(wait_until([&] { return leg_states(server) == "40:connected 42:connected"; }, 60000))
        << leg_states(server) << "\n" << output_since(0);
    EXPECT_EQ(server.row_count("legs"), 2);

    nudge(phone_a, call_id);
    expect_caller_hangs_up(server, *a, "a.log", *c, "c.log");
}

// A phone behind a NAT: its SDP names one media port, its packets come
// from another, and later from a third once the NAT's mapping changed
// (the same stream, same SSRC). What the other party sends follows the
// packets each time, and what the phone sends reaches the other party.
TEST_F(call_road, media_follows_a_phone_whose_packets_come_from_another_port_and_then_move)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] { install_test_classes(); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    const int named = free_udp_port(), mapped = free_udp_port(), remapped = free_udp_port(),
              bob_media = free_udp_port();
    const int named_socket = bound_udp_socket(named), mapped_socket = bound_udp_socket(mapped),
              remapped_socket = bound_udp_socket(remapped), bob_socket = bound_udp_socket(bob_media);
    ASSERT_GE(named_socket, 0);
    ASSERT_GE(mapped_socket, 0);
    ASSERT_GE(remapped_socket, 0);
    ASSERT_GE(bob_socket, 0);
    auto b = std::make_unique<sipp_run>("sipp -sf " + sipp_data + "phone_answer_at.xml -key rtp_port " +
                                        std::to_string(bob_media) + " -m 1 -t u1 -i 127.0.0.1 -p " +
                                        std::to_string(phone_b) + " -mp " + std::to_string(free_udp_port()) +
                                        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file b.log"
                                        " -trace_msg -message_file b.msg");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(phone_b); }, 60000));
    const std::string call_id = "nat-media@test";
    auto a = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call_talk_at.xml -s 41 -key from 40 -key to_host example.com -key rtp_port " + std::to_string(named) +
        " -au 40 -ap secret-40 -auth_uri 41@example.com -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " +
        std::to_string(phone_a) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file a.log -trace_msg -message_file a.msg");
    int a_program_port = 0, b_program_port = 0;
    ASSERT_TRUE(wait_until([&] { return (a_program_port = rtp_key_sender::program_port(read_whole("a.msg"))) > 0; },
                           60000))
        << read_whole("a.log") << output_since(0);
    ASSERT_TRUE(wait_until([&] {
        const std::string trace = read_whole("b.msg");
        const size_t invite = trace.find("INVITE sip:");
        const size_t media = invite == std::string::npos ? invite : trace.find("m=audio ", invite);
        return media != std::string::npos && (b_program_port = std::atoi(trace.c_str() + media + 8)) > 0;
    }, 60000)) << read_whole("b.log");
    pcma_sender alice(mapped_socket, 0xaa);
    pcma_sender bob(bob_socket, 0xbb);
    alice.start(a_program_port);
    bob.start(b_program_port);

    EXPECT_TRUE(pcma_payload_arrives(bob_socket, 0xaa, 60000)) << "B does not hear A\n" << output_since(0);
    EXPECT_TRUE(pcma_payload_arrives(mapped_socket, 0xbb, 60000)) << "A's mapped port does not hear B\n"
                                                                  << output_since(0);
    // The NAT's mapping changes: the stream goes on from a third port.
    alice.move_to(remapped_socket);
    EXPECT_TRUE(pcma_payload_arrives(remapped_socket, 0xbb, 60000)) << "B is not heard at A's new port\n"
                                                                    << output_since(0);
    drain(bob_socket);
    EXPECT_TRUE(pcma_payload_arrives(bob_socket, 0xaa, 60000)) << "B does not hear A from its new port";
    // Nothing more goes to the port that A's packets left.
    drain(mapped_socket);
    EXPECT_FALSE(pcma_payload_arrives(mapped_socket, 0xbb, 1000)) << "B is still sent to A's old port";

    nudge(phone_a, call_id);
    a->join();
    b->join();
    alice.stop();
    bob.stop();
    for (const int fd : {named_socket, mapped_socket, remapped_socket, bob_socket})
        close(fd);
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

namespace {

// The keys of the RFC 4733 events (payload type 101) that reach the socket
// within the limit, one per event (its end packets counted once), until
// count keys came; other packets are passed over.
std::string telephone_events_arrive(int fd, size_t count, int limit_ms)
{
    std::string keys;
    uint32_t last_end = 0;
    bool ended_one = false;
    wait_until(
        [&] {
            unsigned char packet[2048];
            ssize_t n;
            while ((n = recv(fd, packet, sizeof packet, MSG_DONTWAIT)) >= 0) {
                if (n < 16 || (packet[0] >> 6) != 2 || (packet[1] & 0x7f) != 101)
                    continue;
                const uint32_t rtp_time =
                    uint32_t(packet[4]) << 24 | uint32_t(packet[5]) << 16 | uint32_t(packet[6]) << 8 | packet[7];
                if ((packet[13] & 0x80) == 0 || (ended_one && rtp_time == last_end))
                    continue;
                ended_one = true;
                last_end = rtp_time;
                keys += packet[12] <= 9 ? char('0' + packet[12]) : packet[12] == 10 ? '*' : packet[12] == 11 ? '#' : '?';
            }
            return keys.size() >= count;
        },
        limit_ms);
    return keys;
}

}  // namespace

// Both phones offer telephone-event: the keys each one sends as RFC 4733
// events reach the other as events, each key once, in the order sent.
TEST_F(call_road, telephone_events_of_each_phone_reach_the_other_through_the_relay)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] { install_test_classes(); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    const int a_media = free_udp_port(), b_media = free_udp_port();
    rtp_key_sender a_keys(a_media), b_keys(b_media);
    ASSERT_GE(a_keys.socket_fd, 0);
    ASSERT_GE(b_keys.socket_fd, 0);
    auto b = std::make_unique<sipp_run>("sipp -sf " + sipp_data + "phone_answer_keys_at.xml -key rtp_port " +
                                        std::to_string(b_media) + " -m 1 -t u1 -i 127.0.0.1 -p " +
                                        std::to_string(phone_b) + " -mp " + std::to_string(free_udp_port()) +
                                        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file b.log"
                                        " -trace_msg -message_file b.msg");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(phone_b); }, 60000));
    const std::string call_id = "relayed-keys@test";
    auto a = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call_keys_at.xml -s 41 -key from 40 -key to_host example.com -key rtp_port " + std::to_string(a_media) +
        " -au 40 -ap secret-40 -auth_uri 41@example.com -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " +
        std::to_string(phone_a) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file a.log -trace_msg -message_file a.msg");
    ASSERT_TRUE(wait_until([&] { return (a_keys.destination = rtp_key_sender::program_port(read_whole("a.msg"))) > 0; },
                           60000))
        << read_whole("a.log") << output_since(0);
    ASSERT_TRUE(wait_until([&] {
        const std::string trace = read_whole("b.msg");
        const size_t invite = trace.find("INVITE sip:");
        const size_t media = invite == std::string::npos ? invite : trace.find("m=audio ", invite);
        return media != std::string::npos && (b_keys.destination = std::atoi(trace.c_str() + media + 8)) > 0;
    }, 60000)) << read_whole("b.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("b.log").find("answered") != std::string::npos; }, 60000));
    // Media first, so that each side's source is known, then the keys.
    a_keys.silence(10);
    b_keys.silence(10);
    for (const char key : std::string("159")) {
        a_keys.key(key);
        a_keys.silence(5);
    }
    EXPECT_EQ(telephone_events_arrive(b_keys.socket_fd, 3, 30000), "159") << output_since(0);
    for (const char key : std::string("208")) {
        b_keys.key(key);
        b_keys.silence(5);
    }
    EXPECT_EQ(telephone_events_arrive(a_keys.socket_fd, 3, 30000), "208") << output_since(0);

    nudge(phone_a, call_id);
    a->join();
    b->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// A caller's PCMA reaches a PCMU phone through the program's codec change:
// of frames that arrive swapped in pairs (each one 20 ms late) and one that
// is lost, every frame sent is heard once.
TEST_F(call_road, reordered_frames_through_a_codec_change_are_each_heard_once)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] { install_test_classes(); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    const int a_media = free_udp_port(), b_media = free_udp_port();
    const int a_socket = bound_udp_socket(a_media), b_socket = bound_udp_socket(b_media);
    ASSERT_GE(a_socket, 0);
    ASSERT_GE(b_socket, 0);
    auto b = std::make_unique<sipp_run>("sipp -sf " + sipp_data + "phone_answer_pcmu_at.xml -key rtp_port " +
                                        std::to_string(b_media) + " -m 1 -t u1 -i 127.0.0.1 -p " +
                                        std::to_string(phone_b) + " -mp " + std::to_string(free_udp_port()) +
                                        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file b.log");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(phone_b); }, 60000));
    const std::string call_id = "reordered@test";
    auto a = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call_talk_at.xml -s 41 -key from 40 -key to_host example.com -key rtp_port " + std::to_string(a_media) +
        " -au 40 -ap secret-40 -auth_uri 41@example.com -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " +
        std::to_string(phone_a) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file a.log -trace_msg -message_file a.msg");
    int program_port = 0;
    ASSERT_TRUE(wait_until([&] { return (program_port = rtp_key_sender::program_port(read_whole("a.msg"))) > 0; },
                           60000))
        << read_whole("a.log") << output_since(0);

    // Frame k carries one A-law byte throughout whose mu-law image no
    // other frame's byte shares, so that B's frames name their k.
    std::vector<unsigned char> codes;
    std::map<unsigned char, int> frame_of_image;
    for (int code = 0xff; code >= 0 && codes.size() < 48; code--) {
        const unsigned char image = alaw_to_ulaw_byte(uint8_t(code));
        if (frame_of_image.count(image))
            continue;
        frame_of_image[image] = int(codes.size());
        codes.push_back(uint8_t(code));
    }
    ASSERT_EQ(codes.size(), 48u);
    const int frames = int(codes.size()), lost = 31;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(program_port));
    const auto send_frame = [&](int k) {
        const uint16_t sequence = uint16_t(100 + k);
        const uint32_t timestamp = 8000 + 160 * uint32_t(k);
        std::string rtp = {char(0x80), char(8), char(sequence >> 8), char(sequence & 0xff)};
        for (int shift = 24; shift >= 0; shift -= 8)
            rtp += char((timestamp >> shift) & 0xff);
        rtp += std::string("\x51\x52\x53\x54", 4) + std::string(160, char(codes[size_t(k)]));
        sendto(a_socket, rtp.data(), rtp.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    // In order at first, so that the program knows the stream.
    auto next = std::chrono::steady_clock::now();
    for (int k = 0; k < frames; k++) {
        const int sent = k < 8 ? k : (k % 2 == 0 ? k + 1 : k - 1);
        if (sent != lost && sent < frames)
            send_frame(sent);
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    std::vector<int> heard;
    wait_until(
        [&] {
            unsigned char packet[2048];
            ssize_t n;
            while ((n = recv(b_socket, packet, sizeof packet, MSG_DONTWAIT)) >= 0) {
                if (n != 12 + 160 || (packet[1] & 0x7f) != 0)
                    continue;
                bool uniform = true;
                for (ssize_t i = 13; i < n && uniform; i++)
                    uniform = packet[i] == packet[12];
                const auto it = frame_of_image.find(packet[12]);
                if (uniform && it != frame_of_image.end())
                    heard.push_back(it->second);
            }
            return !heard.empty() && heard.back() >= frames - 2;
        },
        10000);
    std::string order;
    std::map<int, int> times;
    for (const int k : heard) {
        order += std::to_string(k) + " ";
        times[k]++;
    }
    // The relay sorts a late frame in among those still queued and plays
    // one that comes after its successor left as it comes: each frame is
    // heard once all the same, and the lost one not at all (the first ones,
    // sent in order while the call may still be being joined, and the last
    // pair, which the wait may end within, are not counted).
    for (int k = 8; k < frames - 2; k++)
        EXPECT_EQ(times[k], k == lost ? 0 : 1) << "frame " << k << " in " << order;

    nudge(phone_a, call_id);
    a->join();
    b->join();
    close(a_socket);
    close(b_socket);
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
}

#pragma once
// Shared helpers of the tests that run calls through the whole program with
// sipp phones: the fixture that starts the program and drives its phones,
// the request that tells a waiting sipp scenario to go on, files the test
// writes into the folder as requests to the running program, and a packet
// capture of loopback with its RTP streams.
#include <sys/types.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "system/system_fixture.h"

class served_pbx;
class sipp_run;

// The folder of the sipp scenarios.
extern const std::string sipp_data;

// Whether a UDP port of the address is taken (sipp listens on it).
bool udp_port_taken(int port, const char* address = "127.0.0.1");
// A UDP socket bound to the port of loopback, -1 when it is taken.
int bound_udp_socket(int port);

// A request of the dialog (Call-ID) to the sipp phone on the port of the
// address: tells the scenario to go on.
void nudge(int port, const std::string& call_id, const char* address = "127.0.0.1");

// The cell of a row that served_pbx::records gives, empty when missing.
std::string cell(const std::map<std::string, std::string>& row, const char* column);
// The Call-ID that a callee scenario logged ("call-id=..."), empty before.
std::string logged_call_id(const std::string& log);
// The request line and the header lines of the first INVITE in a sipp
// message trace; empty when none came.
std::string first_invite(const std::string& trace);

// A trunk's far end at the address and port running the scenario for the
// number of calls, its messages traced to the file; it gives up after
// limit_s seconds, or waiting recv_limit_s for a message. Ready once it
// listens.
std::unique_ptr<sipp_run> sipp_trunk_peer(const std::string& scenario, const char* address, int port, int calls,
                                          const std::string& trace, int recv_limit_s, int limit_s);

// With the control half's tables held: a dial plan "outside" of the domain
// that sends every number to the trunk unchanged, made the domain's default.
void route_every_number_to(int domain, int trunk);

// In the child: every call of the program ends.
void end_every_call(int);
// In the child: a thread that watches the folder for the files named; when
// the test writes one, it is removed and run(its index) is done in the job
// thread like any other work of the control half.
void serve_request_files(const std::vector<std::string>& names, void (*run)(int));

// A packet capture of loopback by dumpcap while the object lives; ready
// once dumpcap names its file, which it does only after the interface is
// open with the filter set (tshark's own "Capturing on" comes before its
// dumpcap has even started, so packets sent just after it can be missed).
// The packets of the last moment before stop may be missing: stop ends the
// capture at once.
class loopback_capture {
public:
    loopback_capture(const std::string& file, const std::string& filter);
    loopback_capture(const loopback_capture&) = delete;
    loopback_capture& operator=(const loopback_capture&) = delete;
    // Ends the capture and waits until the file is complete.
    void stop();
    ~loopback_capture() { stop(); }
    bool ready = false;

private:
    pid_t pid = -1;
};

// One RTP stream of a capture, as tshark's stream statistics give it.
struct rtp_stream {
    std::string source, destination;  // "address:port"
    int packets = 0;
    int lost = 0;
};

// The RTP streams of the capture. Every packet to or from one of the ports
// (the phones' media ports) is read as RTP: left to itself tshark hands a
// datagram to whatever protocol it knows on either port, and some of them
// (quake, llc, mint, ieee1722 ...) take any packet, so a phone whose port
// happened to be one of theirs lost its streams. Naming the phones' ports
// is enough: test ports lie below the program's media ports, and a port
// read as RTP on the lower port of a datagram decides it.
std::vector<rtp_stream> rtp_streams(const std::string& file, const std::vector<int>& ports);
// How many streams of at least 20 packets leave from the port and arrive
// at it (a phone's media port).
struct port_streams {
    int from = 0;
    int to = 0;
};
port_streams streams_of_port(const std::vector<rtp_stream>& streams, int port);
// One line per stream, for the messages of the checks.
std::string describe_streams(const std::vector<rtp_stream>& streams);
// How many RTCP BYE packets of the capture went to the port (a phone's
// RTCP port: its media port + 1).
int rtcp_byes_to(const std::string& file, int port);
// How many UDP datagrams of the capture went to the port.
int packets_to(const std::string& file, int port);

// A test that starts the program on a free SIP port and drives sipp
// phones against it; skipped where sipp is not installed.
class sipp_road_test : public system_test {
protected:
    void SetUp() override;

    // Starts the program over the prepared folder; its log at every level
    // goes to "output.txt".
    void start(served_pbx& server, const std::string& extra_settings = "");

    // One registration of the account from the UDP port (password empty:
    // "secret-<user>").
    void register_phone(const std::string& user, int port, const std::string& domain = "example.com",
                        const std::string& password = "");

    // A phone that waits on its port for the call (scenario), its media on
    // media_port, with sipp's options given: by default every RTP packet
    // goes back to its sender (the party that only listens). Ready once
    // sipp has bound the port.
    std::unique_ptr<sipp_run> phone(const std::string& scenario, int port, int media_port, const std::string& log,
                                    const std::string& options = " -rtp_echo");

    // A registered phone that waits on its port for the call (scenario),
    // its media on any free port; ready once sipp has bound the port.
    std::unique_ptr<sipp_run> callee(const std::string& scenario, int port, const std::string& log);

    // The call of extension from to number in example.com from the port of
    // the address, with the Call-ID given; its scenario goes on each time
    // the test nudges it. Its media on media_port (0: any free port).
    std::unique_ptr<sipp_run> nudged_caller(const std::string& scenario, const std::string& from,
                                            const std::string& number, int port, const std::string& call_id,
                                            const std::string& log, const std::string& address = "127.0.0.1",
                                            int media_port = 0);

    // B (41) at its port: answers A's call and refers it to its held
    // consultation (the dialog's Call-ID and to-tag, from-tag "41-hold-1"),
    // as an attended transfer does. Ready once sipp has bound the port.
    std::unique_ptr<sipp_run> referring_phone(int port, const std::string& consultation, const std::string& to_tag);
    // The to-tag that a phone's log names ("to-tag=..."), once it has.
    static std::string logged_to_tag(const std::string& log);

    // The caller, told to hang up, and the callee end as their scenarios
    // say, the caller's log shows its hang-up, and the program keeps no
    // call or leg.
    static void expect_caller_hangs_up(served_pbx& server, sipp_run& caller, const std::string& caller_log,
                                       sipp_run& callee, const std::string& callee_log);

    static std::string output() { return read_whole("output.txt"); }

    // Each user registered from its port, in the order given.
    void register_phones(std::initializer_list<std::pair<const char*, int>> phones);
    // Waits until the program holds no call and no leg.
    static bool calls_cleared(served_pbx& server);

    // The phones of a call that A holds: extensions 40 (A) and 41 (B)
    // registered from free ports, B answering with "phone_answer_at.xml"
    // and sending its media port to a socket the test binds to hear what
    // reaches B. Ready once B listens.
    struct hold_phones {
        int phone_a = 0, phone_b = 0;
        int b_socket = -1;
        std::unique_ptr<sipp_run> b;
    };
    void start_hold_phones(hold_phones& phones);

    int sip_port = 0;
};

// A sipp road test whose peers play packet captures; skipped where this
// sipp cannot (it needs its PCAP build and a raw socket, so root).
class sipp_capture_road_test : public sipp_road_test {
protected:
    void SetUp() override;
};

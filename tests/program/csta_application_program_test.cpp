// An ECMA-323 application (csta_application.py) against the started
// program over the CSTA TCP framing, with two sipp phones: a bad login gets
// the negative session response, a call between the watched phones carries
// one callID on both of their connections (the snapshot of the called
// device lists it), MakeCall is followed by an OriginatedEvent for that
// call, and a StopApplicationSession naming no session is refused.
#include <memory>
#include <string>
#include <vector>

#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"

namespace {

class csta_application_program : public sipp_road_test {
protected:
    int http_port = 0;
};

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The value of "key=" in a line, empty when the line has none.
std::string field(const std::string& line, const std::string& key)
{
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

// The message name of a line ("9999 DeliveredEvent callID=..").
std::string name_of(const std::string& line)
{
    const size_t blank = line.find(' ');
    return blank == std::string::npos ? "" : line.substr(blank + 1, line.find(' ', blank + 1) - blank - 1);
}

} // namespace

TEST_F(csta_application_program, one_call_id_per_call_a_refused_login_and_the_events_of_make_call)
{
    ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                  {{"csta_username", "cti"}, {"csta_password", "cti-pass-7"}}),
              0);
    served_pbx server([] {});
    http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    ASSERT_TRUE(wait_until([&] { return rest_curl(http_port, {.credentials = "admin:", .path = "rest/system/config"}) !=
                                        "000"; },
                           60000));

    sipp_run application("/usr/bin/python3 " PBX_SOURCE_DIR "/tests/program/csta_application.py " +
                         std::to_string(http_port) + " events.txt go.txt cti cti-pass-7 example.com 40 41");
    ASSERT_TRUE(wait_until([] { return read_whole("events.txt").find("monitoring\n") != std::string::npos; }, 60000))
        << read_whole("events.txt") << application.output << output();

    // A call from 40 to 41, answered and hung up by the caller.
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    {
        auto b = callee("phone_answer.xml", phone_b, "b.log");
        const std::string call_id = "csta-one-call@test";
        auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, call_id, "a.log");
        ASSERT_TRUE(wait_until([] { return read_whole("a.log").find("answered to-tag=") != std::string::npos; },
                               90000))
            << read_whole("a.log") << output();
        ASSERT_TRUE(wait_until([] { return read_whole("events.txt").find("SnapshotDeviceResponse") !=
                                           std::string::npos; },
                               60000))
            << read_whole("events.txt");
        nudge(phone_a, call_id);
        a->join();
        EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
        b->join();
        EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    }
    ASSERT_TRUE(wait_until([] { return read_whole("events.txt").find("first call cleared") != std::string::npos; },
                           60000))
        << read_whole("events.txt") << output();

    // The phones for MakeCall: 40 is rung first and answers, then 41.
    auto a = phone("phone_answer_reinvited.xml", phone_a, free_udp_port(), "phone-a.log", " -rtp_echo -aa");
    auto b = phone("phone_answer.xml", phone_b, free_udp_port(), "phone-b.log", " -rtp_echo -aa");
    write_whole("go.txt", "go");
    application.join();
    a->join();
    b->join();
    EXPECT_TRUE(application.passed()) << application.output;

    const std::vector<std::string> lines = lines_of(read_whole("events.txt"));
    const std::string all = read_whole("events.txt") + application.output;
    ASSERT_GE(lines.size(), 2u) << all;
    // The wrong password: the negative session response, then the login.
    EXPECT_EQ(name_of(lines[0]), "StartApplicationSessionNegResponse") << all;
    EXPECT_EQ(field(lines[0], "error"), "invalidApplicationInfo") << all;
    EXPECT_EQ(name_of(lines[1]), "StartApplicationSessionPosResponse") << all;

    // The monitors' references: caller first.
    std::vector<std::string> refs;
    for (const std::string& line : lines)
        if (name_of(line) == "MonitorStartResponse")
            refs.push_back(field(line, "ref"));
    ASSERT_EQ(refs.size(), 2u) << all;

    // Split at the first call's end.
    size_t split = 0;
    while (split < lines.size() && lines[split] != "first call cleared")
        split++;
    ASSERT_LT(split, lines.size()) << all;
    auto events_of = [&](size_t from, size_t to, const std::string& ref, const std::string& name) {
        std::vector<std::string> ids;
        for (size_t i = from; i < to; i++)
            if (name_of(lines[i]) == name && field(lines[i], "ref") == ref)
                ids.push_back(field(lines[i], "callID"));
        return ids;
    };
    // The first call: both parties' connections name the caller's Call-ID.
    for (const std::string& ref : refs)
        for (const char* event : {"DeliveredEvent", "EstablishedEvent", "ConnectionClearedEvent"}) {
            const std::vector<std::string> ids = events_of(0, split, ref, event);
            ASSERT_EQ(ids.size(), 1u) << event << " of " << ref << "\n" << all;
            EXPECT_EQ(ids[0], "csta-one-call@test") << event << " of " << ref << "\n" << all;
        }
    EXPECT_EQ(events_of(0, split, refs[0], "OriginatedEvent"), std::vector<std::string>{"csta-one-call@test"})
        << all;
    std::string snapshot;
    for (const std::string& line : lines)
        if (name_of(line) == "SnapshotDeviceResponse")
            snapshot = field(line, "calls");
    EXPECT_EQ(snapshot, "csta-one-call@test") << all;

    // MakeCall: its answer names the call, the caller's monitor hears an
    // OriginatedEvent for it, and every event of the call names it.
    std::string made;
    for (size_t i = split; i < lines.size(); i++)
        if (name_of(lines[i]) == "MakeCallResponse")
            made = field(lines[i], "callID");
    ASSERT_FALSE(made.empty()) << all;
    EXPECT_EQ(events_of(split, lines.size(), refs[0], "OriginatedEvent"), std::vector<std::string>{made}) << all;
    for (const std::string& ref : refs) {
        EXPECT_EQ(events_of(split, lines.size(), ref, "EstablishedEvent"), std::vector<std::string>{made})
            << ref << "\n" << all;
        EXPECT_EQ(events_of(split, lines.size(), ref, "ConnectionClearedEvent"), std::vector<std::string>{made})
            << ref << "\n" << all;
    }
    // A StopApplicationSession that names no session is refused; the
    // application's own one ends its session.
    size_t stop = 0;
    while (stop < lines.size() && name_of(lines[stop]) != "StopApplicationSessionNegResponse")
        stop++;
    ASSERT_LT(stop, lines.size()) << all;
    EXPECT_EQ(field(lines[stop], "error"), "invalidSessionID") << all;
    EXPECT_EQ(name_of(lines.back()), "StopApplicationSessionPosResponse") << all;
}

namespace {

// Sends each request of the command line in turn over one connection and
// writes the answer to it (its invoke id and document, line breaks
// removed) as one line; events in between are skipped. In a request,
// {ref} stands for the last monitorCrossRefID answered and {wrapped} for
// that number plus 2^32.
const char* const requests_script =
    "import re, socket, struct, sys\n"
    "port, out = int(sys.argv[1]), open(sys.argv[2], 'w')\n"
    "def read_exact(s, n):\n"
    "    data = b''\n"
    "    while len(data) < n:\n"
    "        chunk = s.recv(n - len(data))\n"
    "        if not chunk: return None\n"
    "        data += chunk\n"
    "    return data\n"
    "s = socket.create_connection(('127.0.0.1', port), timeout=120)\n"
    "ref = 0\n"
    "for n, body in enumerate(sys.argv[3:]):\n"
    "    body = body.replace('{ref}', str(ref)).replace('{wrapped}', str(ref + 2**32)).encode()\n"
    "    invoke = ('%04d' % (n + 1)).encode()\n"
    "    s.sendall(b'\\0\\0' + struct.pack('>H', len(body) + 8) + invoke + body)\n"
    "    while True:\n"
    "        head = read_exact(s, 8)\n"
    "        if head is None: sys.exit('closed')\n"
    "        answer = read_exact(s, struct.unpack('>H', head[2:4])[0] - 8).decode().replace('\\r\\n', '')\n"
    "        if head[4:8] == invoke: break\n"
    "    found = re.search(r'<monitorCrossRefID>(\\d+)<', answer)\n"
    "    ref = int(found.group(1)) if found else ref\n"
    "    print(invoke.decode(), answer, file=out, flush=True)\n";

} // namespace

// Numbers past the 32-bit range: a session asked for "as long as can be"
// gets the longest there is (not a wrapped duration that ends it at once),
// a monitor reference plus 2^32 names no monitor, and a ring count of a
// billion rings sets no forwarding.
TEST_F(csta_application_program, numbers_past_their_range_wrap_onto_nothing)
{
    ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {},
                                  {{"csta_username", "cti"}, {"csta_password", "cti-pass-7"}}),
              0);
    served_pbx server([] {});
    http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    ASSERT_TRUE(wait_until([&] { return rest_curl(http_port, {.credentials = "admin:", .path = "rest/system/config"}) !=
                                        "000"; },
                           60000));
    write_whole("requests.py", requests_script);
    const std::string monitor =
        "<MonitorStart><monitorObject><deviceObject>40</deviceObject></monitorObject></MonitorStart>";
    sipp_run application(
        "/usr/bin/python3 requests.py " + std::to_string(http_port) + " answers.txt " +
        "'<StartApplicationSession><applicationInfo><applicationID>cti-test</applicationID><applicationSpecificInfo>"
        "<sessionLoginInfo><userName>cti</userName><password>cti-pass-7</password><domain>example.com</domain>"
        "</sessionLoginInfo></applicationSpecificInfo></applicationInfo>"
        "<requestedSessionDuration>4294967295</requestedSessionDuration></StartApplicationSession>' '" +
        monitor + "' '<MonitorStop><monitorCrossRefID>{wrapped}</monitorCrossRefID></MonitorStop>' "
        "'<MonitorStop><monitorCrossRefID>{ref}</monitorCrossRefID></MonitorStop>' "
        "'<SetForwarding><device>40</device><forwardingType>forwardNoAns</forwardingType>"
        "<activateForward>true</activateForward><forwardDN>41</forwardDN><ringCount>999999999</ringCount>"
        "</SetForwarding>' '<GetForwarding><device>40</device></GetForwarding>'");
    application.join();
    EXPECT_TRUE(application.passed()) << application.output << output();
    const std::vector<std::string> lines = lines_of(read_whole("answers.txt"));
    ASSERT_EQ(lines.size(), 6u) << read_whole("answers.txt");
    EXPECT_NE(lines[0].find("<actualSessionDuration>60</actualSessionDuration>"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("<monitorCrossRefID>"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("<operation>invalidMonitorCrossRefID</operation>"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("<MonitorStopResponse "), std::string::npos) << lines[3];
    // A ring count whose seconds do not fit stores no timeout of the other
    // sign: it is refused, and nothing is forwarded.
    EXPECT_NE(lines[4].find("<operation>valueOutOfRange</operation>"), std::string::npos) << lines[4];
    EXPECT_NE(lines[5].find("<forwardStatus>false</forwardStatus>"), std::string::npos) << lines[5];
}

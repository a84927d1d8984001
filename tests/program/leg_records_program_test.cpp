// Leg records through the started program: an answered call leaves the
// extension-leg rows of both phones in their files, and each leg reaches
// the domain's targets: a JSON receiver gets one record per leg with its
// keys in order, a record file that Python's csv module reads back, and a
// file target that would leave the working folder is refused.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

namespace {

using leg_records_program = sipp_road_test;

void declare_table(large_table& t, const char* name)
{
    int count = 0;
    const schema_table* entries = schema_catalogue(count);
    for (int i = 0; i < count; i++) {
        if (!entries[i].name->equals(name))
            continue;
        for (int c = 0; c < entries[i].column_count; c++)
            t.add_column(*entries[i].columns[c].name, entries[i].columns[c].flags & schema_col_idx);
    }
}

}  // namespace

TEST_F(leg_records_program, an_answered_call_leaves_its_leg_rows_and_delivers_each_leg)
{
    const std::string port_file = "records-port";
    auto receiver = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) +
                                               "/records/record_receiver.py " + port_file + " received.txt");
    struct receiver_stop {
        ~receiver_stop() { write_whole("records-port-stop", ""); }
    } stop_receiver;
    ASSERT_TRUE(wait_until([&] { return !read_whole(port_file).empty(); }, 60000)) << receiver->output;
    auto line_receiver = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) +
                                                    "/records/line_receiver.py lines-port lines.txt");
    struct line_receiver_stop {
        ~line_receiver_stop() { write_whole("lines-port-stop", ""); }
    } stop_line_receiver;
    ASSERT_TRUE(wait_until([&] { return !read_whole("lines-port").empty(); }, 60000)) << line_receiver->output;
    const std::string targets = "JSON://127.0.0.1:" + read_whole(port_file) +
                                "/records file:records.csv file:../outside.csv cdr:127.0.0.1:" +
                                read_whole("lines-port") + ":";
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                  {{"cdr_adr", targets}}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port();
    register_phone("40", phone_a);
    const int phone_b = free_udp_port();
    register_phone("41", phone_b);

    // A leg's quality comes from the last report its port sent about what
    // it received: the call lasts until the program has reported to both
    // phones, on their RTCP ports (the media port + 1, which sipp leaves
    // free), however long the media takes to flow on a loaded machine.
    // (A port from free_udp_port comes with the three above it.)
    const int media_a = free_udp_port(), media_b = free_udp_port();
    const int rtcp_a = bound_udp_socket(media_a + 1), rtcp_b = bound_udp_socket(media_b + 1);
    ASSERT_GE(rtcp_a, 0);
    ASSERT_GE(rtcp_b, 0);
    struct sockets_close {
        int a, b;
        ~sockets_close()
        {
            close(a);
            close(b);
        }
    } close_sockets{rtcp_a, rtcp_b};
    const auto report_arrives = [](int fd) {
        return wait_until(
            [fd] {
                unsigned char packet[2048];
                const ssize_t n = recv(fd, packet, sizeof packet, MSG_DONTWAIT);
                return n >= 8 && (packet[0] >> 6) == 2 && packet[1] == 200;
            },
            120000);
    };

    auto b = phone("phone_answer.xml", phone_b, media_b, "phone-b.log");
    ASSERT_EQ(run_command("cp /usr/share/sip-tester/g711a.pcap caller-audio.pcap && echo copied"), "copied\n");
    const std::string call_id = "leg-records@test";
    auto a = nudged_caller("keys_caller.xml", "40", "41", phone_a, call_id, "caller.log", "127.0.0.1", media_a);
    ASSERT_TRUE(wait_until([] { return read_whole("caller.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("caller.log") << output();
    nudge(phone_a, call_id);
    EXPECT_TRUE(report_arrives(rtcp_a)) << "no report reached the caller\n" << output();
    EXPECT_TRUE(report_arrives(rtcp_b)) << "no report reached the callee\n" << output();
    nudge(phone_a, call_id);
    a->join();
    b->join();
    ASSERT_TRUE(a->passed()) << a->output << read_whole("caller.log") << output();
    ASSERT_NE(read_whole("caller.log").find("hung up"), std::string::npos) << read_whole("caller.log");
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();
    auto bodies_received = [] {
        const std::string text = read_whole("received.txt");
        size_t n = 0;
        for (size_t at = text.find("type application/json\n"); at != std::string::npos;
             at = text.find("type application/json\n", at + 1))
            n++;
        return n;
    };
    EXPECT_TRUE(wait_until([&] { return bodies_received() >= 2; }, 60000)) << output();

    // The extension-leg rows, as a kill now would leave them: the caller's
    // leg dialled, the callee's received, both shown.
    large_table cdre;
    declare_table(cdre, "cdre");
    cdre.open("cdre");
    ASSERT_EQ(cdre.size(), 2) << output();
    std::vector<std::string> types;
    for (int row = cdre.first(); row != 0; row = cdre.next(row)) {
        types.push_back(to_std(cdre.get(row, "ct")));
        EXPECT_EQ(to_std(cdre.get(row, "dl")), "") << row;
        EXPECT_FALSE(to_std(cdre.get(row, "c")).empty()) << row;
    }
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"d", "r"}));
    large_table cdr;
    declare_table(cdr, "cdr");
    cdr.open("cdr");
    EXPECT_EQ(cdr.size(), 1);
    // The legs' quality (from their media) went into the histograms of the
    // extensions and of the domain, none of a trunk; the memory report
    // counts them.
    const std::string memory = server.memory_report();
    EXPECT_NE(memory.find("\"trunk_mos_images\":0,\"extension_mos_images\":2,\"domain_mos_images\":1}"),
              std::string::npos)
        << memory;

    // One JSON record per leg, keys in their order.
    const std::string received = read_whole("received.txt");
    std::vector<std::string> bodies;
    for (size_t at = received.find("type application/json\n"); at != std::string::npos;) {
        const size_t start = at + std::string("type application/json\n").size();
        const size_t next = received.find("type application/json\n", start);
        bodies.push_back(received.substr(start, next == std::string::npos ? std::string::npos : next - start));
        at = next;
    }
    ASSERT_EQ(bodies.size(), 2u) << received << output();
    for (const std::string& body : bodies) {
        const json_value parsed{str(body.c_str())};
        ASSERT_EQ(parsed.kind, json_object) << body;
        EXPECT_EQ(json_get_string(parsed, str("Domain")), "example.com");
        EXPECT_EQ(json_get_string(parsed, str("System")).length(), 32);
        size_t at = 0;
        for (const char* key : {"action", "System", "PrimaryCallID", "CallID", "From", "To", "Direction",
                                "TimeStart", "Duration", "RecordIds", "Extension", "IPAdr", "Quality"}) {
            const size_t found = body.find(std::string("\"") + key + "\":", at);
            ASSERT_NE(found, std::string::npos) << key << " in " << body;
            at = found;
        }
    }

    // The TCP lines in the default format "$w$5g$10c$5d": fourteen digits
    // of start, then fields of 5, 10 and 5 characters.
    EXPECT_TRUE(wait_until(
        [] {
            const std::string got = read_whole("lines.txt");
            return std::count(got.begin(), got.end(), '\n') >= 2;
        },
        60000))
        << output();
    std::istringstream lines(read_whole("lines.txt"));
    int line_count = 0;
    for (std::string line; std::getline(lines, line); line_count++) {
        EXPECT_EQ(line.size(), 34u) << "[" << line << "]";
        EXPECT_EQ(line.find_first_not_of("0123456789"), 14u) << line;
        const std::string other = line.size() == 34 ? line.substr(19, 10) : std::string();
        EXPECT_TRUE(other == "        40" || other == "        41") << line;
    }
    EXPECT_EQ(line_count, 2);

    // The record file: a heading and one line per leg, 19 fields each.
    const std::string read_back = run_command(
        "/usr/bin/python3 -c 'import csv,sys; rows=list(csv.reader(open(\"records.csv\", newline=\"\"))); "
        "print(len(rows), sorted(set(len(r) for r in rows)), rows[0][0], rows[1][0])'");
    EXPECT_EQ(read_back, "3 [19] domain example.com\n") << read_whole("records.csv");
    EXPECT_NE(access("../outside.csv", F_OK), 0);
    EXPECT_NE(output().find("CDR URL: File name ../outside.csv refused: the name leaves the working directory"),
              std::string::npos)
        << output();
}

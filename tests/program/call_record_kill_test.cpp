// Call records survive a kill of the program during calls: rounds of
// short calls between two sipp phones, each leg delivered to a JSON
// receiver, end with SIGKILL at a random moment. After each kill the
// folder holds a row for every leg record the receiver got, the leg rows of
// every call record, and no row without its identifying cells; the program
// then starts again over the same folder.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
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

using call_record_kill = sipp_road_test;

void declare_records_table(large_table& t, const char* name)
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

// Ends the sipp of this test that listens for commands on the control
// port (each sipp here has one of its own): a sipp that still has calls to
// a killed program would wait for their time-outs.
void stop_sipp(int control_port)
{
    DIR* processes = opendir("/proc");
    if (!processes)
        return;
    const std::string marker = std::string("-cp") + '\0' + std::to_string(control_port) + '\0';
    while (dirent* entry = readdir(processes)) {
        const pid_t pid = pid_t(atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const std::string command_line = read_whole("/proc/" + std::string(entry->d_name) + "/cmdline");
        if (command_line.rfind("sipp", 0) == 0 && command_line.find(marker) != std::string::npos)
            kill(pid, SIGKILL);
    }
    closedir(processes);
}

int lines_with(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// The (primary Call-ID, Call-ID) of every whole leg record the receiver
// wrote (a record runs over several lines up to its closing brace); a
// record still being written when the file was read is left out.
std::vector<std::pair<std::string, std::string>> received_legs(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> out;
    const std::string marker = "type application/json\n";
    for (size_t at = text.find(marker); at != std::string::npos;) {
        const size_t start = at + marker.size();
        const size_t next = text.find(marker, start);
        const std::string body = text.substr(start, next == std::string::npos ? std::string::npos : next - start);
        at = next;
        if (body.size() < 2 || body.compare(body.size() - 2, 2, "}\n") != 0)
            continue;
        const json_value record{str(body.c_str())};
        if (record.kind != json_object)
            continue;
        out.emplace_back(to_std(json_get_string(record, str("PrimaryCallID"))),
                         to_std(json_get_string(record, str("CallID"))));
    }
    return out;
}

// What the folder holds after a kill, checked against what was delivered.
void expect_records_whole(int round)
{
    large_table cdre;
    declare_records_table(cdre, "cdre");
    cdre.open("cdre");
    large_table cdr;
    declare_records_table(cdr, "cdr");
    cdr.open("cdr");
    std::map<std::string, int> legs_of_primary;
    std::map<std::pair<std::string, std::string>, int> legs_of_call;  // (domain, primary) -> rows
    for (int row = cdre.first(); row != 0; row = cdre.next(row)) {
        const std::string primary = to_std(cdre.get(row, "cid"));
        const std::string id = to_std(cdre.get(row, "i"));
        const std::string domain = to_std(cdre.get(row, "d"));
        EXPECT_FALSE(primary.empty() || id.empty() || domain.empty() || to_std(cdre.get(row, "u")).empty())
            << "round " << round << ": leg row " << row << " is not whole";
        legs_of_primary[primary]++;
        legs_of_call[{domain, primary}]++;
    }
    // The leg rows keep the call's primary Call-ID, not the leg's own: each
    // call needs as many rows as it had legs delivered.
    std::map<std::string, int> delivered;
    for (const auto& leg : received_legs(read_whole("received.txt")))
        delivered[leg.first]++;
    for (const auto& [primary, legs] : delivered) {
        const int rows = legs_of_primary[primary];
        EXPECT_GE(rows, legs) << "round " << round << ": " << legs << " leg records of " << primary
                              << " were delivered, " << rows << " rows hold them";
    }
    for (int row = cdr.first(); row != 0; row = cdr.next(row)) {
        const std::string domain = to_std(cdr.get(row, "d"));
        const std::string primary = to_std(cdr.get(row, "i"));
        EXPECT_FALSE(domain.empty() || primary.empty()) << "round " << round << ": call record " << row;
        const int legs = legs_of_call[{domain, primary}];
        EXPECT_EQ(legs, 2)
            << "round " << round << ": call record " << row << " (" << primary << ") without its two leg rows";
    }
}

}  // namespace

TEST_F(call_record_kill, a_killed_program_loses_no_finished_calls_record_and_starts_again)
{
    const std::string port_file = "records-port";
    auto receiver = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) +
                                               "/records/record_receiver.py " + port_file + " received.txt");
    struct receiver_stop {
        ~receiver_stop() { write_whole("records-port-stop", ""); }
    } stop_receiver;
    ASSERT_TRUE(wait_until([&] { return !read_whole(port_file).empty(); }, 60000)) << receiver->output;
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                  {{"cdr_adr", "JSON://127.0.0.1:" + read_whole(port_file) + "/records"}}),
              0);
    std::mt19937 moments(std::random_device{}());
    std::uniform_int_distribution<int> delay_ms(0, 1500);
    constexpr int rounds = 20;
    int records_seen = 0;
    for (int round = 0; round < rounds && !HasFatalFailure(); round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        served_pbx server([] {});
        ASSERT_NO_FATAL_FAILURE(start(server));
        const int caller_port = free_udp_port(), callee_port = free_udp_port();
        register_phone("40", caller_port);
        register_phone("41", callee_port);
        const int callee_control = free_udp_port(), caller_control = free_udp_port();
        auto callee = std::make_unique<sipp_run>(
            "sipp -cp " + std::to_string(callee_control) + " -sf " + sipp_data + "phone_answer.xml -m 100000 -t u1 -i "
            "127.0.0.1 -p " + std::to_string(callee_port) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
            " -recv_timeout 60000 -timeout 150s -nostdin");
        ASSERT_TRUE(wait_until([&] { return udp_port_taken(callee_port); }, 60000)) << callee->output;
        const std::string log = "quick-calls-" + std::to_string(round) + ".log";
        auto caller = std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -cp " + std::to_string(caller_control) + " -sf " +
            sipp_data + "quick_call_uac.xml -s 41 -key from 40 -au 40 -ap secret-40 -auth_uri 41@example.com -m "
            "100000 -l 10 -r 10 -t u1 -i 127.0.0.1 -p " + std::to_string(caller_port) + " -mi 127.0.0.1 -mp " +
            std::to_string(free_udp_port()) + " -recv_timeout 30000 -timeout 150s -nostdin -trace_logs -log_file " +
            log);
        // Calls flow: some have connected and the records of two of them
        // have come (on a loaded machine the records follow the calls
        // late; a kill before any came would test nothing). The kill falls
        // at a random moment after that, while calls and records go on.
        const bool flowing = wait_until(
            [&] {
                return lines_with(read_whole(log), "connected") >= 3 &&
                       int(received_legs(read_whole("received.txt")).size()) >= records_seen + 4;
            },
            120000);
        if (flowing)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(moments)));
        EXPECT_EQ(server.stop_with(SIGKILL, 60000), 128 + SIGKILL);
        stop_sipp(caller_control);
        stop_sipp(callee_control);
        caller->join();
        callee->join();
        ASSERT_TRUE(flowing) << caller->output << read_whole(log) << output();
        expect_records_whole(round);
        records_seen = int(received_legs(read_whole("received.txt")).size());
    }
    EXPECT_GT(records_seen, 2 * rounds);
    // The last kill, too, leaves a folder the program starts from.
    served_pbx again([] {});
    ASSERT_NO_FATAL_FAILURE(start(again));
    EXPECT_EQ(again.row_count("cobjs"), 0);
}

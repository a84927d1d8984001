// A flood of refused requests from many addresses, scaled down from the
// attack it stands for (2,500 a second from 5,000 addresses for 30 s; that
// run is bench/refusal_flood.py): the started program keeps at most its
// limit of refusals kept for the repeats of their requests, drops the
// oldest beyond it and counts them, answers a repeated request as before,
// and its memory stays within bounds and goes back to the system afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "served_pbx.h"
#include "sip/pending_packet.h"
#include "sipp_road_fixture.h"
#include "system/program_runner.h"
#include "support/sanitizer_reports.h"
#include "system/system_fixture.h"

namespace {

// The resident set of the process in kB, 0 when unknown.
long resident_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// A count of the memory report ("key":n), -1 when missing.
long report_count(const std::string& report, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(report, m, std::regex("\"" + key + "\":([0-9]+)")))
        return -1;
    return std::stol(m[1].str());
}

// A count of the flood script's JSON ("key": n inside the object named).
long flood_count(const std::string& json, const std::string& object, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + object + "\": \\{[^}]*\"" + key + "\": ([0-9]+)")))
        return -1;
    return std::stol(m[1].str());
}

class refusal_flood_road : public sipp_road_test {};

}  // namespace

TEST_F(refusal_flood_road, refusals_to_unknown_sources_are_bounded_and_counted)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
    served_pbx server([] {});
    // Black-listing is off (write_call_settings): every request is answered,
    // most INVITEs by the window of new INVITEs (503).
    ASSERT_NO_FATAL_FAILURE(start(server));
    const long before_kb = resident_kb(server.pid());
    ASSERT_GT(before_kb, 0);

    // More refused INVITEs than the limit (within their 32 s), from 400
    // addresses, then 300 REGISTERs. A window of unanswered requests keeps
    // a slow (sanitised) program from losing them in its socket buffer.
    const int wanted = pending_refusal_limit + 600;
    const auto flood_start = std::chrono::steady_clock::now();
    const std::string flood = run_command(
        "/usr/bin/python3 " + std::string(PBX_TEST_DATA) + "/sip/refusal_flood.py " + std::to_string(sip_port) +
        " --addresses 400 --rate 2500 --seconds 20 --window 200 --invites " + std::to_string(wanted) +
        " --registers 300 2>&1");
    const long refused = flood_count(flood, "invite", "refused");
    const long registers_refused = flood_count(flood, "register", "refused");
    ASSERT_GT(refused, 0) << flood << output().substr(0, 4000);

    const std::string report = server.memory_report();
    // A refusal lives one transaction time-out (32 s). On a slow or loaded
    // machine the flood can outlast it, and then its first refusals have
    // already gone by their time, neither kept nor dropped: the counts
    // below are exact only for a flood that fitted in one time-out.
    const bool within_one_timeout = std::chrono::steady_clock::now() - flood_start < std::chrono::seconds(30);
    const long pending = report_count(report, "pending_refusals");
    const long dropped = report_count(report, "pending_refusals_dropped");
    ASSERT_GE(pending, 0) << report;
    // The bound holds whatever the pace.
    EXPECT_LE(pending, pending_refusal_limit) << report << "\n" << flood;
    // Past the limit the oldest went, counted: the requests were refused
    // within one transaction time-out and none was acknowledged, so every
    // refusal that took no call port (the window's 503 to an INVITE, the
    // 404 to a REGISTER) is either kept or dropped; a refusal that took a
    // call port ends with its port.
    const long all_refused = refused + registers_refused;
    if (all_refused > pending_refusal_limit + 100 && within_one_timeout) {
        EXPECT_EQ(pending, pending_refusal_limit) << report << "\n" << flood;
        EXPECT_GT(dropped, 0) << report << "\n" << flood;
    }
    if (!within_one_timeout)
        std::printf("the flood outlasted one transaction time-out: only the bound is checked\n");
    std::smatch window;
    ASSERT_TRUE(std::regex_search(flood, window, std::regex("\"503\": ([0-9]+)"))) << flood;
    if (within_one_timeout) {
        EXPECT_GE(pending + dropped, std::stol(window[1].str()) + registers_refused) << report << "\n" << flood;
    }
    // A repeated REGISTER got its answer each time.
    EXPECT_NE(flood.find("\"repeat_answers\": 3"), std::string::npos) << flood;
    // The flood's memory: a few MB for the kept refusals, not the 10 KB of
    // a full transaction for each (sanitised builds keep freed memory in
    // quarantine, so only the plain build is measured).
    const long flood_kb = resident_kb(server.pid());
    if (!tests_sanitized()) {
        EXPECT_LT(flood_kb - before_kb, 60 * 1024) << before_kb << " kB before, " << flood_kb << " kB after";
    }
    // Once the refusals have timed out, the memory they took goes back to
    // the system, and the program says so.
    ASSERT_TRUE(served_pbx::output_has("bytes of free memory after refusals", 180000)) << output().substr(0, 4000);
    EXPECT_TRUE(wait_until([&] { return report_count(server.memory_report(), "pending_refusals") == 0; }, 120000))
        << server.memory_report().substr(0, 400);
    const long returned_kb = resident_kb(server.pid());
    std::printf("resident set: %ld kB before the flood, %ld kB after it, %ld kB once returned\n", before_kb,
                flood_kb, returned_kb);
    if (!tests_sanitized()) {
        EXPECT_LT(returned_kb - before_kb, 30 * 1024) << before_kb << " kB before, " << returned_kb << " kB after";
    }
}

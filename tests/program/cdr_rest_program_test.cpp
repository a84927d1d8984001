// Call records over REST against the started program: records of answered
// sipp calls in two domains beside records of earlier days written into the
// folder, counted, paged and filtered (curl); one domain's route never
// shows another's record or a private one; the domain's "lastdigits" hides
// four digits; a deletion removes the capture file; a ringing call is
// listed among the domain's calls.
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class cdr_rest_program : public sipp_road_test {
protected:
    // The answer's status code; body.txt holds the body.
    std::string curl(const std::string& method, const std::string& path, const std::string& credentials = "admin:")
    {
        return rest_curl(http_port, {.credentials = credentials, .method = method, .path = path});
    }

    std::string get(const std::string& path)
    {
        const std::string code = curl("GET", path);
        return code == "200" ? rest_answer() : "status " + code;
    }

    // An answered call from the first account to the second of the domain.
    void answered_call(const std::string& from, const std::string& to, const std::string& host, int callee_port)
    {
        auto callee = phone("phone_answer.xml", callee_port, free_udp_port(), "callee-" + to + ".log");
        std::string said;
        for (int attempt = 0; attempt < 5; attempt++) {
            said = run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                               "phone_call.xml -s " + to + " -key to_user " + to + " -key from " + from +
                               " -key from_host " + host + " -key to_host " + host +
                               " -key extra 'Subject: call' -au " + from + " -ap secret-" + from + " -auth_uri " +
                               to + "@" + host + " -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " +
                               std::to_string(free_udp_port()) +
                               " -recv_timeout 30000 -timeout 90s -nostdin 2>&1; echo \"exit=$?\"");
            if (said.find("Unable to bind") == std::string::npos)
                break;
        }
        callee->join();
        ASSERT_NE(said.find("exit=0"), std::string::npos) << said << output();
    }

    int http_port = 0;
};

struct record_cells {
    const char* domain;  // "a" or "b"
    const char* day;
    const char* from;
    const char* private_mark;
    const char* capture;
    int leg_account;  // 0: no extension leg
};

}  // namespace

TEST_F(cdr_rest_program, records_are_counted_paged_filtered_kept_to_their_domain_and_deleted_with_their_capture)
{
    const int a = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                      {{"lastdigits", "true"}});
    const int b = prepare_call_tables("other.org", {{"50", "secret-50", ""}, {"51", "secret-51", ""}}, {}, {});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_EQ(run_command("mkdir -p pcap/20200103 && echo capture > pcap/20200103/1200-0001.pcap; echo $?"), "0\n");

    // Records of earlier days, as the demo data or an older installation
    // leaves them: rows 1 to 8, before the calls of the test.
    ctrl_run_mutex.lock("cdr_rest_program", 1);
    const int account_40 = find_account(a, str("40"));
    const record_cells cells[] = {
        {"a", "20200101", "\"Carl\" <sip:0301234567@example.com>", "", "", account_40},
        {"a", "20200102", "<sip:0309999999@example.com>", "", "", 0},
        {"a", "20200103", "<sip:0301234000@example.com>", "", "pcap/20200103/1200-0001.pcap", account_40},
        {"a", "20200104", "<sip:0307777777@example.com>", "true", "", 0},
        {"a", "20200105", "<sip:0305555555@example.com>", "", "", 0},
        {"b", "20200102", "<sip:0301234111@other.org>", "", "", 0},
        {"b", "20200103", "<sip:0308888888@other.org>", "", "", 0},
        {"b", "20200104", "<sip:0306666666@other.org>", "true", "", 0},
    };
    // Started now: the program's clean-up removes records older than
    // "cdr_keep" by their start, whatever their day.
    const std::string started = std::to_string(time(nullptr)) + ".000";
    std::vector<int> rows;
    for (const record_cells& r : cells) {
        const int row = tbl_cdr.new_row(false);
        const str call_id = str(("old-" + std::to_string(row) + "@test").c_str());
        const str domain(std::string(r.domain) == "a" ? a : b, 0);
        tbl_cdr.set(row, col::cdr::i, call_id, false);
        tbl_cdr.set(row, col::cdr::d, domain, false);
        tbl_cdr.set(row, col::cdr::y, str(r.day), false);
        tbl_cdr.set(row, col::cdr::f, str(r.from), false);
        tbl_cdr.set(row, col::cdr::t, str("<sip:41@example.com>"), false);
        tbl_cdr.set(row, col::cdr::t0, str(started.c_str()), false);
        tbl_cdr.set(row, col::cdr::n, str(r.private_mark), false);
        tbl_cdr.set(row, col::cdr::p, str(r.capture), false);
        tbl_cdr.save_row(row);
        if (r.leg_account != 0) {
            const int leg = tbl_cdre.new_row(false);
            tbl_cdre.set(leg, col::cdre::cid, call_id, false);
            tbl_cdre.set(leg, col::cdre::d, domain, false);
            tbl_cdre.set(leg, col::cdre::u, str(r.leg_account, 0), false);
            tbl_cdre.set(leg, col::cdre::cmc, str("4711"), false);
            tbl_cdre.save_row(leg);
        }
        rows.push_back(row);
    }
    tbl_cdr.flush();
    tbl_cdre.flush();
    ctrl_run_mutex.unlock("cdr_rest_program", 2);

    served_pbx server([] { serve_request_files({"cdr-hangup"}, end_every_call); });
    http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    ASSERT_TRUE(wait_until([&] { return curl("GET", "rest/system/config") != "000"; }, 60000));
    const int phone_41 = free_udp_port(), phone_51 = free_udp_port();
    register_phone("40", free_udp_port());
    register_phone("41", phone_41);
    register_phone("50", free_udp_port(), "other.org");
    register_phone("51", phone_51, "other.org");
    answered_call("40", "41", "example.com", phone_41);
    answered_call("50", "51", "other.org", phone_51);
    size_t records = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            records = server.records("cdr").size();
            return records == 10;
        },
        60000))
        << records << " records\n"
        << output();
    // Rows 9 and 10 are the calls, in the order they ended.
    int call_a = 0, call_b = 0;
    for (const auto& r : server.records("cdr")) {
        if (cell(r, "d") == std::to_string(a) && cell(r, "y").rfind("2020", 0) != 0)
            call_a = std::stoi(cell(r, "row"));
        if (cell(r, "d") == std::to_string(b) && cell(r, "y").rfind("2020", 0) != 0)
            call_b = std::stoi(cell(r, "row"));
    }
    ASSERT_GT(call_a, 8) << output();
    ASSERT_GT(call_b, 8) << output();

    const std::string domain_a = "rest/domain/example.com/cdrs";
    struct query_case {
        std::string path;
        std::string body;  // the whole body, or its start when prefix
        bool prefix;
    };
    const std::string row_1 = std::to_string(rows[0]), row_2 = std::to_string(rows[1]), row_3 = std::to_string(rows[2]),
                      row_5 = std::to_string(rows[4]), row_6 = std::to_string(rows[5]);
    const std::string newest_a = "{\"id\":" + std::to_string(call_a) + ",";
    const query_case cases[] = {
        // Counts: non-private records only.
        {"rest/system/cdrs", "8", false},
        {domain_a, "5", false},
        {"rest/domain/other.org/cdrs", "3", false},
        // Day ranges; a start alone runs to the newest record's day, an
        // end alone from the oldest; a date with dashes leaves the range out.
        {domain_a + "?start=20200102&end=20200104", "2", false},
        {domain_a + "?start=20200105", "2", false},
        {domain_a + "?end=20200102", "2", false},
        {domain_a + "?start=2020-01-02&end=2020-01-04", "5", false},
        {"rest/system/cdrs?start=20200102&end=20200103", "4", false},
        // Filters: text in From or To, a leg of the user.
        {domain_a + "?callid=030123", "2", false},
        {domain_a + "?callid=sip%3A0309", "1", false},
        {domain_a + "?user=40", "3", false},
        {domain_a + "?user=nobody", "5", false},
        // Pages, newest first.
        {domain_a + "?page=1&size=2", "[" + newest_a, true},
        {domain_a + "?size=1", "[" + newest_a, true},
        {domain_a + "?page=0&size=10", "[]", false},
        {domain_a + "?page=1", "[]", false},
        {domain_a + "?page=3&size=2", "[{\"id\":" + row_1 + ",\"call_id\":\"old-" + row_1 +
                                          "@test\",\"from\":\"\\\"Carl\\\" <sip:0301234567@example.com>\","
                                          "\"to\":\"<sip:41@example.com>\",\"start\":\"" + started + "\","
                                          "\"connect\":\"\",\"end\":\"\",\"rating\":\"\",\"cmc\":\"4711\","
                                          "\"pcap\":false,\"extensions\":[" + std::to_string(account_40) +
                                          "],\"trunks\":[]}]",
         false},
        {domain_a + "?page=2&size=2&start=20200101&end=20200105", "[{\"id\":" + row_2 + ",", true},
        {domain_a + "?page=1&size=5&callid=0309", "[{\"id\":" + row_2 + ",", true},
        {"rest/system/cdrs?page=1&size=1", "[{\"id\":" + std::to_string(std::max(call_a, call_b)) + ",\"call_id\":",
         true},
        {"rest/system/cdrs?page=4&size=1", "[{\"id\":" + row_6 + ",\"call_id\":\"old-" + row_6 +
                                               "@test\",\"domain\":" + std::to_string(b) + ",",
         true},
        // The id mode: another domain's record, a private one and a
        // missing one read as empty entries.
        {domain_a + "?id=" + row_3 + "+" + row_6 + "+" + std::to_string(rows[3]) + "+9999",
         "[{\"id\":" + row_3 + ",\"call_id\":\"old-" + row_3 + "@test\",\"from\":\"<sip:0301234000@example.com>\","
         "\"to\":\"<sip:41@example.com>\",\"start\":\"" + started + "\",\"connect\":\"\",\"end\":\"\",\"rating\":\"\","
         "\"cmc\":\"4711\",\"pcap\":true,\"extensions\":[" + std::to_string(account_40) + "],\"trunks\":[]},"
         "{\"id\":" + row_6 + ",\"call_id\":\"\",\"from\":\"\",\"to\":\"\",\"start\":\"\",\"connect\":\"\","
         "\"end\":\"\",\"rating\":\"\",\"cmc\":\"\",\"pcap\":false,\"extensions\":[],\"trunks\":[]},"
         "{\"id\":" + std::to_string(rows[3]) + ",\"call_id\":\"\",\"from\":\"\",\"to\":\"\",\"start\":\"\","
         "\"connect\":\"\",\"end\":\"\",\"rating\":\"\",\"cmc\":\"\",\"pcap\":false,\"extensions\":[],\"trunks\":[]},"
         "{\"id\":9999,\"call_id\":\"\",\"from\":\"\",\"to\":\"\",\"start\":\"\",\"connect\":\"\",\"end\":\"\","
         "\"rating\":\"\",\"cmc\":\"\",\"pcap\":false,\"extensions\":[],\"trunks\":[]}]",
         false},
        // The domain's entries: From with its last four digits hidden.
        {"rest/domain/example.com/cdr/4-5", "[{\"id\":" + row_1 + ",\"call_id\":\"old-" + row_1 + "@test\",\"domain\":" +
                                                std::to_string(a) + ",\"from\":\"\\\"Carl\\\" <sip:030123XXXX@example.com>\",",
         true},
        {"rest/domain/example.com/cdr/count", "5", false},
        {"rest/domain/other.org/cdr/0-1", "[{\"id\":" + std::to_string(call_b) + ",", true},
        {"rest/domain/example.com/cdr?id=" + row_5, "{", true},
        {"rest/domain/example.com/cdr?id=" + std::to_string(rows[3]), "status 404", false},
        {"rest/domain/example.com/cdr?id=" + row_6, "status 404", false},
        // The system's: every row, private ones too, newest first.
        {"rest/system/cdr/count", "10", false},
        {"rest/system/cdr/9-10", "[{\"id\":" + row_1 + ",", true},
        {"rest/system/cdr/10-20", "[]", false},
    };
    for (const query_case& q : cases) {
        const std::string body = get(q.path);
        if (q.prefix)
            EXPECT_EQ(body.substr(0, q.body.size()), q.body) << q.path << "\n" << body;
        else
            EXPECT_EQ(body, q.body) << q.path;
    }
    // The page of a domain lists its non-private records only.
    const std::string all_a = get(domain_a + "?page=1&size=1000");
    EXPECT_EQ(all_a.find("\"id\":" + std::to_string(rows[3]) + ","), std::string::npos) << all_a;
    EXPECT_EQ(all_a.find("other.org"), std::string::npos) << all_a;
    EXPECT_NE(all_a.find("\"id\":" + row_5 + ","), std::string::npos) << all_a;

    // Another domain's route deletes nothing of A; A's own deletes the
    // record and its capture file.
    EXPECT_EQ(curl("DELETE", "rest/domain/other.org/cdrs?id=" + row_3), "200");
    EXPECT_EQ(read_whole("body.txt"), "0");
    EXPECT_EQ(access("pcap/20200103/1200-0001.pcap", F_OK), 0);
    EXPECT_EQ(curl("DELETE", domain_a + "?id=" + row_3 + "+9999"), "200");
    EXPECT_EQ(read_whole("body.txt"), "1");
    EXPECT_TRUE(wait_until([] { return access("pcap/20200103/1200-0001.pcap", F_OK) != 0; }, 60000)) << output();
    EXPECT_EQ(get(domain_a), "4");
    EXPECT_EQ(curl("PUT", domain_a), "404");

    // A record of the demo data route is counted and found like the others.
    EXPECT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST",
                                    .path = "rest/domain/example.com/demo/cdr",
                                    .body = "{\"i\":\"demo-call-1\",\"f\":\"40\",\"t\":\"0301239876\","
                                            "\"t0\":\"1700000000\",\"t1\":\"1700000005\",\"t2\":\"1700000065\"}"}),
              "200");
    EXPECT_EQ(rest_answer(), "true");
    EXPECT_EQ(get(domain_a), "5");
    EXPECT_EQ(get(domain_a + "?callid=0301239876"), "1");
    EXPECT_EQ(get("rest/domain/other.org/cdrs?callid=0301239876"), "0");
    EXPECT_NE(output().find("REST: Unsupported call for recs"), std::string::npos);

    // A ringing call of A is listed among A's calls, none among B's.
    auto ringing = phone("phone_cancelled.xml", phone_41, free_udp_port(), "ring-41.log");
    auto caller = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call_until_bye.xml -s 41 -key to_user 41 -key from 40 -key from_host example.com -key to_host "
        "example.com -key extra 'Subject: ring' -au 40 -ap secret-40 -auth_uri 41@example.com -m 1 -t u1 -i "
        "127.0.0.1 -p 0 -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 120s -nostdin");
    std::string calls;
    EXPECT_TRUE(wait_until(
        [&] {
            calls = get("rest/domain/example.com/calls");
            return calls.find("\"from\":") != std::string::npos;
        },
        60000))
        << calls << output();
    EXPECT_EQ(calls.rfind("[{\"id\":\"", 0), 0u) << calls;
    EXPECT_NE(calls.find("\"state\":"), std::string::npos) << calls;
    EXPECT_NE(calls.find("40"), std::string::npos) << calls;
    EXPECT_EQ(get("rest/domain/other.org/calls"), "[]");
    write_whole("cdr-hangup", "");
    caller->join();
    ringing->join();
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000)) << output();
}

// A domain keep time that an older settings file or a hand edit left in a
// form the clean-up would misread ("30 days" as 30 seconds) removes no
// record for its age when a call ends; the log says why.
TEST_F(cdr_rest_program, a_stored_keep_time_that_is_no_duration_keeps_the_records)
{
    const int a = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                      {{"cdr_keep", "30 days"}});
    ASSERT_GT(a, 0);
    ctrl_run_mutex.lock("cdr_rest_program", 3);
    const int old = tbl_cdr.new_row(false);
    tbl_cdr.set(old, col::cdr::i, str("week-old@test"), false);
    tbl_cdr.set(old, col::cdr::d, str(a, 0), false);
    tbl_cdr.set(old, col::cdr::t0, str((std::to_string(time(nullptr) - 7 * 86400) + ".000").c_str()), false);
    tbl_cdr.save_row(old);
    tbl_cdr.flush();
    ctrl_run_mutex.unlock("cdr_rest_program", 4);

    served_pbx server([] { serve_request_files({"cdr-hangup"}, end_every_call); });
    http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    const int phone_41 = free_udp_port();
    register_phone("40", free_udp_port());
    register_phone("41", phone_41);
    answered_call("40", "41", "example.com", phone_41);
    ASSERT_TRUE(wait_until([&] { return server.records("cdr").size() == 2; }, 60000)) << output();
    EXPECT_TRUE(served_pbx::output_has(
        "cdr_keep \"30 days\" is no keep time (a whole number, then s, m, h, d or w): nothing is removed for its age",
        30000))
        << output();
    bool kept = false;
    for (const auto& r : server.records("cdr"))
        kept |= cell(r, "i") == "week-old@test";
    EXPECT_TRUE(kept) << output();
}

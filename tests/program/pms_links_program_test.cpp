// The hotel PMS link through the whole program: a python PMS listens where
// the domain's "uhll_adr" points, the program connects at its start, and
// the room's phone dials do-not-disturb and room-status codes: each reaches
// the PMS as a gcpabx "RE" record, the room status as occupied once the PMS
// has checked a guest in. The PMS closing the link is followed by a new
// connection that carries the next record; with "uhll_dnd" "false" no
// do-not-disturb record goes out; an administrator's new address moves the
// link and an empty one drops it.
#include <memory>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "key_capture_fixture.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// tests/data/external/pms_peer.py until the object goes.
struct pms_peer {
    std::string name;
    std::unique_ptr<sipp_run> run;
    std::string port;

    pms_peer(const std::string& peer_name, const std::string& room) : name(peer_name)
    {
        run = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) +
                                         "/external/pms_peer.py " + name + ".port " + name + ".log " + room);
        if (wait_until([&] { return !read_whole(name + ".port").empty(); }, 60000))
            port = read_whole(name + ".port");
    }
    ~pms_peer()
    {
        write_whole(name + ".port.stop", "stop");
        run->join();
    }
    pms_peer(const pms_peer&) = delete;
    pms_peer& operator=(const pms_peer&) = delete;
    std::string address() const { return "127.0.0.1:" + port; }
    // The lines of its log.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        const std::string all = read_whole(name + ".log");
        for (size_t at = 0; at < all.size();) {
            const size_t end = all.find('\n', at);
            out.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? all.size() : end + 1;
        }
        return out;
    }
    // The records it received, "N <text>" with the connection's number.
    std::vector<std::string> records() const
    {
        std::vector<std::string> out;
        for (const std::string& line : lines())
            if (line.rfind("record ", 0) == 0)
                out.push_back(line.substr(7));
        return out;
    }
    bool logged(const std::string& line, int limit_ms) const
    {
        return wait_until(
            [&] {
                for (const std::string& l : lines())
                    if (l == line)
                        return true;
                return false;
            },
            limit_ms);
    }
};

class pms_links_road : public sipp_capture_road_test {
protected:
    void SetUp() override
    {
        sipp_capture_road_test::SetUp();
        if (IsSkipped())
            return;
        declare_tables();
        ctrl_run_mutex.lock("pms_links_road", 1);
        clear_all_tables();
        ctrl_run_mutex.unlock("pms_links_road", 2);
    }
    // The room (40 of example.com unless told otherwise) dials the code;
    // the program answers, plays its confirmation and hangs up.
    void dial(const std::string& code)
    {
        const int port = free_udp_port();
        const std::string call_id = "pms-" + std::to_string(++codes) + "@test";
        const std::string log = "code-" + std::to_string(codes) + ".log";
        auto phone = nudged_caller("mailbox_caller.xml", from, code, port, call_id, log);
        EXPECT_TRUE(wait_until([&] { return read_whole(log).find("ended by the program") != std::string::npos; },
                               90000))
            << code << "\n" << read_whole(log) << output();
        phone->join();
        EXPECT_TRUE(phone->passed()) << phone->output << read_whole(log);
    }
    int codes = 0;
    std::string from = "40";
};

}  // namespace

TEST_F(pms_links_road, room_codes_reach_the_pms_as_records_and_the_link_comes_back)
{
    pms_peer pms("pms", "40");
    ASSERT_FALSE(pms.port.empty()) << pms.run->output;
    const int domain =
        prepare_call_tables("example.com", {{"40", "secret-40", "hotel"}}, {},
                            {{"code_dnde", "*78"}, {"code_dndd", "*79"}, {"code_roomcleaned", "*45"},
                             {"uhll_adr", pms.address()}, {"uhll_type", "gcpabx"}, {"uhll_dmm", "1"}});
    ASSERT_GT(domain, 0);
    key_capture::tone(1000, 0, 25).write("caller-audio.pcap");
    const int http_port = free_tcp_port();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    ASSERT_TRUE(pms.logged("connected 1", 60000)) << read_whole("pms.log") << output();

    dial("*78");
    ASSERT_TRUE(pms.logged("record 1 RE|RN40|DNY|", 60000)) << read_whole("pms.log") << output();
    // The PMS checked the guest in: the room that needs cleaning is an
    // occupied dirty one.
    dial("*452");
    ASSERT_TRUE(pms.logged("record 1 RE|RN40|RS2|", 60000)) << read_whole("pms.log") << output();

    // The PMS drops the link; the program connects again and the next
    // record takes the new connection.
    write_whole("pms.port.close", "");
    ASSERT_TRUE(pms.logged("dropped 1", 60000));
    ASSERT_TRUE(pms.logged("connected 2", 60000)) << output();
    dial("*79");
    ASSERT_TRUE(pms.logged("record 2 RE|RN40|DNN|", 60000)) << read_whole("pms.log") << output();

    // The domain keeps do-not-disturb out of the PMS: only the room status
    // follows.
    ASSERT_TRUE(server.set_cell("domains", domain, "uhll_dnd", "false"));
    dial("*78");
    dial("*45");
    ASSERT_TRUE(pms.logged("record 2 RE|RN40|RS4|", 60000)) << read_whole("pms.log") << output();
    EXPECT_EQ(pms.records(), (std::vector<std::string>{"1 RE|RN40|DNY|", "1 RE|RN40|RS2|", "2 RE|RN40|DNN|",
                                                        "2 RE|RN40|RS4|"}));

    // An administrator sets the address again: the link is made anew; an
    // empty address drops it.
    EXPECT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST",
                                    .path = "rest/domain/example.com/settings",
                                    .body = "{\"uhll_adr\":\"" + pms.address() + "\"}"}),
              "200")
        << rest_answer();
    ASSERT_TRUE(pms.logged("connected 3", 60000)) << read_whole("pms.log") << output();
    EXPECT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST",
                                    .path = "rest/domain/example.com/settings", .body = "{\"uhll_adr\":\"\"}"}),
              "200")
        << rest_answer();
    EXPECT_TRUE(pms.logged("closed 3", 60000)) << read_whole("pms.log") << output();
    EXPECT_NE(output().find("PMS: Disconnecting uhll connection from domain example.com"), std::string::npos);
    EXPECT_NE(output().find("PMS: Connecting to " + pms.address() + " from domain example.com"), std::string::npos);
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000));
}

// The maid reports the room's state from its phone: the PMS hears the
// state the maid is told. A room that needs cleaning, is being cleaned or
// failed its inspection is dirty (the front desk must not give it to a
// guest), one waiting for its inspection is clean, one that passed it is
// inspected; room 41, of which the PMS knows no guest, is vacant.
TEST_F(pms_links_road, the_maids_room_states_reach_the_pms_as_they_are_told)
{
    pms_peer pms("pms", "40");
    ASSERT_FALSE(pms.port.empty()) << pms.run->output;
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", "hotel"}, {"41", "secret-41", "hotel"}},
                                           {},
                                           {{"code_roomcleaned", "*45"}, {"uhll_adr", pms.address()},
                                            {"uhll_type", "gcpabx"}, {"uhll_dmm", "1"}});
    ASSERT_GT(domain, 0);
    key_capture::tone(1000, 0, 25).write("caller-audio.pcap");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    ASSERT_TRUE(pms.logged("connected 1", 60000)) << read_whole("pms.log") << output();
    struct {
        const char* code;
        const char* record;
    } const states[] = {
        {"*453", "RE|RN40|RS2|"},   // being cleaned
        {"*454", "RE|RN40|RS4|"},   // cleaned, waits for the inspection
        {"*458", "RE|RN40|RS6|"},   // passed the inspection
        {"*459", "RE|RN40|RS2|"},   // failed it
        {"*4510", "RE|RN40|RS2|"},  // cleaning skipped
    };
    std::vector<std::string> expected;
    for (const auto& state : states) {
        dial(state.code);
        expected.push_back(std::string("1 ") + state.record);
        ASSERT_TRUE(wait_until([&] { return pms.records().size() == expected.size(); }, 60000))
            << state.code << "\n" << read_whole("pms.log") << output();
        EXPECT_EQ(pms.records().back(), expected.back()) << state.code;
    }
    from = "41";
    dial("*452");
    ASSERT_TRUE(pms.logged("record 1 RE|RN41|RS1|", 60000)) << read_whole("pms.log") << output();
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000));
}

// The hotel system switches the room's do-not-disturb on over REST and
// later checks the guest out: the check-out switches it off as any other
// way of clearing it does, so the PMS hears "DNN" after "DNY" and the next
// guest's phone is not left marked as not to be disturbed.
TEST_F(pms_links_road, a_check_out_over_rest_tells_the_pms_that_do_not_disturb_is_off)
{
    pms_peer pms("pms", "40");
    ASSERT_FALSE(pms.port.empty()) << pms.run->output;
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", "hotel"}}, {},
                                           {{"uhll_adr", pms.address()}, {"uhll_type", "gcpabx"}, {"uhll_dmm", "1"}});
    ASSERT_GT(domain, 0);
    const int http_port = free_tcp_port();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    ASSERT_TRUE(pms.logged("connected 1", 60000)) << read_whole("pms.log") << output();
    auto room = [&](const std::string& command) {
        const std::string code = rest_curl(http_port, {.credentials = "admin:", .method = "POST",
                                                       .path = "rest/domain/example.com/room/40/" + command});
        return code + " " + rest_answer();
    };
    EXPECT_EQ(room("setdnd"), "200 {\"status\":\"ok\"}");
    ASSERT_TRUE(pms.logged("record 1 RE|RN40|DNY|", 60000)) << read_whole("pms.log") << output();
    EXPECT_EQ(room("checkout"), "200 {\"status\":\"ok\"}");
    ASSERT_TRUE(pms.logged("record 1 RE|RN40|DNN|", 60000)) << read_whole("pms.log") << output();
    EXPECT_EQ(pms.records(), (std::vector<std::string>{"1 RE|RN40|DNY|", "1 RE|RN40|DNN|"}));
    // The room is reset as before: the cell is blank, and a check-out
    // of a room without do-not-disturb sends nothing.
    std::string dnd = "-";
    for (const auto& row : server.records("extensions"))
        dnd = cell(row, "dnd");
    EXPECT_EQ(dnd, "");
    EXPECT_EQ(room("checkout"), "200 {\"status\":\"ok\"}");
    EXPECT_EQ(room("setdnd"), "200 {\"status\":\"ok\"}");
    ASSERT_TRUE(pms.logged("record 1 RE|RN40|DNY|", 60000));
    EXPECT_TRUE(wait_until([&] { return pms.records().size() == 3; }, 60000)) << read_whole("pms.log");
    EXPECT_EQ(pms.records(), (std::vector<std::string>{"1 RE|RN40|DNY|", "1 RE|RN40|DNN|", "1 RE|RN40|DNY|"}));
}

// A hotel's domain deleted by the system administrator takes its PMS link
// with it: the PMS sees the connection end, where it stayed open (and was
// made anew after every drop) for a tenant that no longer exists.
TEST_F(pms_links_road, a_deleted_domain_closes_its_pms_link)
{
    pms_peer pms("pms", "40");
    ASSERT_FALSE(pms.port.empty()) << pms.run->output;
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", "hotel"}}, {},
                                           {{"uhll_adr", pms.address()}, {"uhll_type", "gcpabx"}});
    ASSERT_GT(domain, 0);
    const int http_port = free_tcp_port();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    ASSERT_TRUE(pms.logged("connected 1", 60000)) << read_whole("pms.log") << output();
    EXPECT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "DELETE",
                                    .path = "rest/system/domains/example.com"}),
              "200")
        << rest_answer();
    EXPECT_TRUE(pms.logged("closed 1", 60000)) << read_whole("pms.log") << output();
    EXPECT_TRUE(served_pbx::output_has("PMS: Disconnecting uhll connection from domain example.com", 60000))
        << output();
}

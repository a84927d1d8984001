// Calls in from a carrier through the whole program: a sipp carrier at the
// trunk's own address calls a number of the domain (in Berlin), and the
// registered extension's phone (sipp) shows what it is rung with.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/program_runner.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

const char* const carrier_address = "127.0.0.7";

class trunk_intake : public sipp_road_test {
protected:
    // Extensions 40 and 41 of example.com (country 49, area 30), 41 also
    // known by the DID +4930123456, and the trunk "carrier" with the
    // further cells given. False on failure.
    bool prepare(const std::string& dial_extension = "", const std::string& trunk_cells = "",
                 const std::map<std::string, std::string>& domain_cells = {})
    {
        std::map<std::string, std::string> cells = {{"country_code", "49"}, {"area_code", "30"}};
        for (const auto& [column, value] : domain_cells)
            cells[column] = value;
        domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}},
                                     {{"carrier", carrier_address, dial_extension, trunk_cells}}, cells);
        if (domain <= 0)
            return false;
        ctrl_run_mutex.lock("trunk_intake", 1);
        add_alias("41", "+4930123456");
        ctrl_run_mutex.unlock("trunk_intake", 2);
        return true;
    }

    // With the tables held: the account named name is also known by number.
    void add_alias(const char* name, const char* number)
    {
        const int account =
            tbl_user_alias.get(tbl_user_alias.find_first(col::user_alias::name, str(name)), col::user_alias::user)
                .to_int();
        const int alias = tbl_user_alias.new_row(false);
        for (const auto& [column, value] : std::map<std::string, std::string>{
                 {"user", std::to_string(account)}, {"domain", std::to_string(domain)}, {"name", number}})
            tbl_user_alias.set(alias, str(column.c_str()), str(value.c_str()), save::later);
        tbl_user_alias.save_row(alias, false);
    }

    struct outcome {
        int final_code = 0;  // 0 when no final answer came
        std::string log;
    };
    // The carrier calls from the trunk's address: request URI user, To
    // user, From display name (as written, quotes and all) and user, and
    // further header lines (joined by \r\n, which printf turns into CRLF).
    outcome carrier_call(const std::string& request_user, const std::string& to_user, const std::string& from_name,
                         const std::string& from_user, const std::string& extra = "X-Carrier: test")
    {
        const std::string log = "carrier-" + std::to_string(++calls) + ".log";
        outcome o;
        o.log = run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                            "carrier_call_uac.xml -s '" + request_user + "' -key to_user '" + to_user +
                            "' -key from_name '" + from_name + "' -key from '" + from_user +
                            "' -key from_host carrier.example -key to_host example.com -key extra \"$(printf '" +
                            extra + "')\" -m 1 -t u1 -i " + carrier_address + " -p 0 -mi " + carrier_address + " -mp " +
                            std::to_string(free_udp_port()) +
                            " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file " + log +
                            " 2>&1; echo \"exit=$?\"");
        const std::string text = read_whole(log);
        const size_t at = text.find("final=");
        if (at != std::string::npos)
            o.final_code = std::stoi(text.substr(at + 6));
        o.log += "\n--- log:\n" + text;
        return o;
    }

    int domain = 0;
    int calls = 0;
};

// The trunk's own country or area differs from the domain's (a number of
// another country or city on a carrier there): the called number, however
// the carrier writes it, is the DID of extension 41, and 41's phone rings.
// The destination rule sees the number as the domain dials it; what the
// rule gives back is read the same way, not by the trunk's codes.
TEST_F(trunk_intake, a_did_of_another_country_or_area_rings_its_extension)
{
    ASSERT_TRUE(prepare());
    ctrl_run_mutex.lock("trunk_intake", 3);
    add_alias("41", "+12125550100");
    ctrl_run_mutex.unlock("trunk_intake", 4);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int port = free_udp_port();
    register_phone("41", port);
    struct called {
        const char* country_code;
        const char* area_code;
        const char* number;  // as the carrier sends it
    };
    const called cases[] = {
        {"1", "212", "2125550100"},  {"1", "212", "+12125550100"}, {"1", "212", "5550100"},
        {"1", "212", "12125550100"}, {"49", "89", "+4930123456"},  {"49", "89", "030123456"},
        {"49", "", "+4930123456"},
    };
    int n = 0;
    for (const called& c : cases) {
        SCOPED_TRACE(std::string(c.country_code) + "/" + c.area_code + " " + c.number);
        ASSERT_TRUE(server.set_cell("trunks", 1, "country_code", c.country_code));
        ASSERT_TRUE(server.set_cell("trunks", 1, "area_code", c.area_code));
        const std::string trace = "41-" + std::to_string(++n) + ".msg";
        auto b =
            phone("phone_answer.xml", port, free_udp_port(), "41.log", " -rtp_echo -trace_msg -message_file " + trace);
        const outcome o = carrier_call(c.number, c.number, "", "+4930555");
        b->join();
        EXPECT_EQ(o.final_code, 200) << o.log << output();
        EXPECT_NE(first_invite(read_whole(trace)).find("INVITE sip:41@"), std::string::npos) << read_whole(trace);
    }
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// The cell phone of extension 40, stored as +12125550199, calls in on a
// carrier in New York (country 1, area 212), which writes it as its
// callers are dialled there, in any of their forms: the program knows the
// caller as 40, as it does on a carrier of the domain's own country.
TEST_F(trunk_intake, a_cell_phone_calling_on_a_carrier_of_another_country_is_its_extension)
{
    ASSERT_TRUE(prepare("", "", {{"trust_callerid", "true"}}));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    ctrl_run_mutex.lock("trunk_intake", 5);
    const int owner =
        tbl_user_alias.get(tbl_user_alias.find_first(col::user_alias::name, str("40")), col::user_alias::user).to_int();
    ctrl_run_mutex.unlock("trunk_intake", 6);
    // The cell phone list is kept in memory: it is given to the program.
    ASSERT_TRUE(server.set_cell("cells", 1, "user", std::to_string(owner)));
    ASSERT_TRUE(server.set_cell("cells", 1, "number", "+12125550199"));
    ASSERT_TRUE(server.set_cell("trunks", 1, "country_code", "1"));
    ASSERT_TRUE(server.set_cell("trunks", 1, "area_code", "212"));
    const int port = free_udp_port();
    register_phone("41", port);
    for (const char* caller : {"2125550199", "5550199", "+12125550199"}) {
        SCOPED_TRACE(caller);
        const size_t mark = output().size();
        auto b = phone("phone_answer.xml", port, free_udp_port(), "41.log");
        const outcome o = carrier_call("+4930123456", "+4930123456", "", caller);
        b->join();
        EXPECT_EQ(o.final_code, 200) << o.log << output();
        const std::string since = output().substr(mark);
        EXPECT_NE(since.find("trunk carrier (1) extension 40"), std::string::npos) << since;
    }
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}


// The domain's notification addresses are a list, as its call-record
// reports take them: a caller on the domain's black list who calls a hunt
// group is dropped, and every address of the list gets the notice.
TEST_F(trunk_intake, a_blocked_caller_is_told_to_each_notification_address_of_the_domain)
{
    // The notice's template comes from the program's data file.
    const std::string binary = PBX_BINARY;
    ASSERT_EQ(run_command("cp " + binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat meltrix.dat && echo copied"),
              "copied\n");
    ASSERT_TRUE(prepare("", "", {{"email_cdr", "Ops <ops@example.com>; boss@example.com"}}));
    ctrl_run_mutex.lock("trunk_intake", 5);
    const int entry = tbl_adrbook.new_row(false);
    for (const auto& [column, value] : std::map<std::string, std::string>{
             {"domain", std::to_string(domain)}, {"first", "Spam"}, {"number", "+4930555"}, {"type", "black"}})
        tbl_adrbook.set(entry, str(column.c_str()), str(value.c_str()), save::later);
    tbl_adrbook.save_row(entry, false);
    ctrl_run_mutex.unlock("trunk_intake", 6);
    served_pbx server([] {});
    const int http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<email_from>pbx@example.com</email_from><ip_http_port>127.0.0.1:" +
                                              std::to_string(http_port) + "</ip_http_port>"));
    ASSERT_TRUE(wait_until([&] { return rest_curl(http_port, {.path = "rest/system/config"}) != "000"; }, 60000));
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/domain/example.com/addacc",
                                    .body = "{\"type\":\"hunts\",\"account\":\"60\"}"}),
              "200")
        << rest_answer();
    const outcome o = carrier_call("60", "60", "", "+4930555");
    EXPECT_EQ(o.final_code, 486) << o.log << output();
    std::string to;
    ASSERT_TRUE(wait_until(
        [&] {
            to.clear();
            for (const auto& mail : server.mails())
                if (cell(mail, "subject") == "Call from +4930555 was blocked")
                    to += cell(mail, "to") + ";";
            return to.find("boss@") != std::string::npos && to.find("ops@") != std::string::npos;
        },
        60000))
        << to << output();
    EXPECT_EQ(to, "Ops<ops@example.com>;<boss@example.com>;");
}

// An outside caller, shown in the carrier's national form, reached 41;
// right after the call 41 dials the black-list code alone, which lists
// its last caller: the next call from that number is refused.
TEST_F(trunk_intake, the_black_list_code_alone_blocks_the_last_outside_caller)
{
    ASSERT_TRUE(prepare());
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int port = free_udp_port();
    register_phone("41", port);
    {
        auto b = phone("phone_answer.xml", port, free_udp_port(), "41.log");
        const outcome o = carrier_call("+4930123456", "+4930123456", "", "030555");
        b->join();
        ASSERT_EQ(o.final_code, 200) << o.log << output();
    }
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && !server.records("cdre").empty(); }, 60000));
    auto code = nudged_caller("phone_call_talk.xml", "41", "*92", port, "black@test", "black.log");
    ASSERT_TRUE(wait_until([] { return read_whole("black.log").find("ended by the program") != std::string::npos; },
                           60000))
        << read_whole("black.log") << output();
    code->join();
    std::string listed;
    for (const auto& r : server.records("adrbook"))
        listed += cell(r, "number") + "=" + cell(r, "type") + ";";
    EXPECT_EQ(listed, "+4930555=black;");
    const outcome again = carrier_call("+4930123456", "+4930123456", "", "030555");
    EXPECT_NE(again.final_code, 200) << again.log << output();
}

}  // namespace

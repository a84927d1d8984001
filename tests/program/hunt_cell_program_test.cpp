// A hunt group member's cell phone behind a trunk, through the whole
// program: the group rings the member's registered colleague and, through a
// sipp trunk, the member's cell phone. The member asks the cell phone to
// confirm ("cell_conn"): once it answers it hears the connect prompt, and
// its keys (RFC 4733 events that the trunk peer plays) decide: "1" cancels
// the other members and connects the caller, "2" only cancels them.
#include <map>
#include <memory>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "key_capture_fixture.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

const char* const trunk_address = "127.0.0.6";

class hunt_cell_program : public sipp_capture_road_test {
protected:
    // Extensions 40 (the caller), 41 (a registered member) and 42 (a member
    // reached only on its cell phone 2125550142, which confirms calls), the
    // trunk to the cell phone at trunk_port and the hunt group "60" whose
    // one stage rings 41 and 42 for the seconds given.
    bool prepare(int trunk_port, int stage_seconds)
    {
        const std::string peer = std::string(trunk_address) + ":" + std::to_string(trunk_port);
        const int domain = prepare_call_tables(
            "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}},
            {{"carrier", trunk_address, "", "<outbound_proxy>sip:" + peer + "</outbound_proxy>"}}, {});
        if (domain <= 0)
            return false;
        ctrl_run_mutex.lock("hunt_cell_program", 1);
        route_every_number_to(domain, tbl_trunks.first());
        const str id = create_user(domain, 0, {str("60")}, str("hunts"), true, false);
        bool made = id.is_integer();
        if (made) {
            const int row = tbl_hunts.new_row(true);
            tbl_hunts.set(row, str("st1_ext"), str("41 42"), save::now);
            tbl_hunts.set(row, str("st1_dur"), str(stage_seconds, 0), save::now);
            tbl_hunts.set(row, str("st4_ext"), str(), save::now);
            tbl_users.set(id.to_int(), col::users::id, str(row, 0), save::now);
        }
        for (const char* name : {"40", "41", "42"}) {
            const int account = find_account(domain, str(name));
            tbl_extensions.set(tbl_users.get(account, col::users::id).to_int(), str("mb_enable"), str("false"),
                               save::now);
        }
        const int cell_member = tbl_users.get(find_account(domain, str("42")), col::users::id).to_int();
        tbl_extensions.set(cell_member, str("cell_dis"), str("2125550142"), save::now);
        tbl_extensions.set(cell_member, str("cell_hunt"), str("true"), save::now);
        tbl_extensions.set(cell_member, str("cell_conn"), str("true"), save::now);
        ctrl_run_mutex.unlock("hunt_cell_program", 2);
        return made;
    }

    // 40 calls the group; an answered call plays its stream and hangs up.
    int call(std::string& said)
    {
        said = run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                           "phone_call.xml -s 60 -key to_user 60 -key from 40 -key from_host example.com -key "
                           "to_host example.com -key extra 'Subject: hunt' -au 40 -ap secret-40 -auth_uri "
                           "60@example.com -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " +
                           std::to_string(free_udp_port()) +
                           " -recv_timeout 90000 -timeout 150s -nostdin -trace_logs -log_file caller.log 2>&1; "
                           "echo \"exit=$?\"");
        const std::string text = read_whole("caller.log");
        said += "\n--- log:\n" + text;
        const size_t at = text.find("final=");
        return at == std::string::npos ? 0 : std::stoi(text.substr(at + 6));
    }

    // The cell phone answers and sends the key: the caller's final answer
    // is final_code, the registered member is cancelled, the program ends
    // the cell phone's leg, and the log holds log_line.
    void cell_phone_keys(const char* key, int stage_seconds, int final_code, const char* log_line)
    {
        const int trunk_port = free_udp_port();
        ASSERT_TRUE(prepare(trunk_port, stage_seconds));
        key_capture(key, 25, 10).write("callee-keys.pcap");
        served_pbx server([] {});
        ASSERT_NO_FATAL_FAILURE(start(server));
        register_phone("40", free_udp_port());
        const int phone_41 = free_udp_port();
        register_phone("41", phone_41);
        auto member_41 = phone("phone_cancelled.xml", phone_41, free_udp_port(), "member-41.log");
        auto cell_phone =
            sipp_trunk_peer("attendant_callee_keys.xml", trunk_address, trunk_port, 1, "trunk.log", 90, 150);

        std::string said;
        EXPECT_EQ(call(said), final_code) << said << output();
        member_41->join();
        cell_phone->join();
        EXPECT_TRUE(member_41->passed()) << member_41->output << read_whole("member-41.log") << output();
        EXPECT_TRUE(cell_phone->passed()) << cell_phone->output << read_whole("trunk.log") << output();
        const std::string trace = read_whole("trunk.log");
        EXPECT_NE(first_invite(trace).find("INVITE sip:2125550142@"), std::string::npos) << trace;
        EXPECT_NE(trace.find("BYE sip:"), std::string::npos) << trace;
        const std::string log = output();
        // The answered cell phone is asked to confirm before anything else.
        bool prompt_played = false;
        for (size_t at = log.find("Play "); at != std::string::npos && !prompt_played; at = log.find("Play ", at + 1))
            prompt_played = log.substr(at, log.find('\n', at) - at).find("aa_connect_call.wav") != std::string::npos;
        EXPECT_TRUE(prompt_played) << log;
        EXPECT_NE(log.find(log_line), std::string::npos) << log;
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
            << output();
    }
};

}  // namespace

// "1": the registered member is cancelled and the caller is connected to
// the cell phone until the caller hangs up.
TEST_F(hunt_cell_program, key_1_cancels_the_other_members_and_connects_the_cell_phone)
{
    ASSERT_NO_FATAL_FAILURE(cell_phone_keys("1", 60, 200, "Hunt 60: started 2 calls"));
}

// "2": the registered member is cancelled, but the caller is not
// connected; the stage runs out and the hunt ends busy.
TEST_F(hunt_cell_program, key_2_only_cancels_the_other_members)
{
    ASSERT_NO_FATAL_FAILURE(cell_phone_keys("2", 12, 486, "Hunt: Last stage, no destination"));
}

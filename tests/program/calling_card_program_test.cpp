// Calling cards through the whole program: a registered phone calls the
// card's number, keys an extension and its PIN and then an outside number
// as RFC 4733 events (the test sends the caller's media itself), and the
// carrier's far end, a sipp peer, gets the call; a prepaid extension's
// credit pays it, and a card that calls back rings the caller again.
#include <memory>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "rtp_key_sender.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/program_runner.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// The carrier has an address of its own, so that the phone's requests
// (from 127.0.0.1) are not taken for the trunk's.
const char* const carrier_address = "127.0.0.6";

class calling_card_road : public sipp_road_test {
protected:
    // example.com with the extensions 40 (PIN 2468, with the cells given)
    // and 41, the card "50" (its callingcards cells given), and every
    // number routed to the carrier.
    void prepare(int carrier_port, const std::map<std::string, std::string>& card_cells,
                 const std::map<std::string, std::string>& extension_cells = {},
                 const std::map<std::string, std::string>& domain_cells = {})
    {
        const std::string peer = std::string(carrier_address) + ":" + std::to_string(carrier_port);
        std::map<std::string, std::string> cells = {{"country_code", "1"}, {"area_code", "212"}};
        cells.insert(domain_cells.begin(), domain_cells.end());
        const int domain = prepare_call_tables(
            "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}},
            {{"carrier", carrier_address, "",
              "<reg_registrar>" + peer + "</reg_registrar><outbound_proxy>sip:" + peer + "</outbound_proxy>"}},
            cells);
        ASSERT_GT(domain, 0);
        ctrl_run_mutex.lock("calling_card_road", 1);
        const int trunk = tbl_trunks.first();
        route_every_number_to(domain, trunk);
        const int alice = find_account(domain, str("40"));
        const int extension = tbl_users.get(alice, col::users::id).to_int();
        tbl_extensions.set(extension, col::extensions::mb_pin, str("2468"), save::now);
        for (const auto& [column, value] : extension_cells)
            tbl_users.set(alice, str(column.c_str()), str(value.c_str()), save::now);
        const str id = create_user(domain, 0, {str("50")}, str("callingcards"), true, false);
        if (id.is_integer()) {
            const int row = tbl_callingcards.new_row(true);
            for (const auto& [column, value] : card_cells)
                tbl_callingcards.set(row, str(column.c_str()), str(value.c_str()), save::now);
            tbl_users.set(id.to_int(), col::users::id, str(row, 0), save::now);
            card = id.to_int();
        }
        alice_account = alice;
        ctrl_run_mutex.unlock("calling_card_road", 2);
        ASSERT_GT(card, 0);
    }

    // A cell of an account's "users" row in the running program.
    static std::string account_cell(served_pbx& server, int account, const char* column)
    {
        for (const auto& row : server.records("users"))
            if (cell(row, "row") == std::to_string(account))
                return cell(row, column);
        return "?";
    }

    // Phone 41 calls the card; its media and keys are the test's.
    std::unique_ptr<sipp_run> call_card(int phone, int media, const std::string& call_id)
    {
        return std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
            "phone_call_keys_at.xml -s 50 -key from 41 -key to_host example.com -key rtp_port " +
            std::to_string(media) + " -au 41 -ap secret-41 -auth_uri 50@example.com -cid_str " + call_id +
            " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(phone) + " -mi 127.0.0.1 -mp " +
            std::to_string(free_udp_port()) +
            " -recv_timeout 90000 -timeout 240s -nostdin -trace_logs -log_file caller.log -trace_msg -message_file caller.msg");
    }

    static void keys(rtp_key_sender& sender, const std::string& digits)
    {
        for (const char key : digits) {
            sender.key(key);
            sender.silence(10);
        }
    }

    // Phone 41 and the carrier's far end of a card call, and the caller's
    // media that the test sends.
    struct card_call {
        int phone = 0;
        std::unique_ptr<sipp_run> carrier;
        std::unique_ptr<rtp_key_sender> sender;
        std::unique_ptr<sipp_run> caller;
    };

    // Starts the program, registers phone 41 from a free port and lets the
    // carrier's far end on its port answer one call.
    void start_with_carrier(served_pbx& server, int carrier_port, card_call& call)
    {
        ASSERT_NO_FATAL_FAILURE(start(server));
        call.phone = free_udp_port();
        register_phone("41", call.phone);
        call.carrier = sipp_trunk_peer("trunk_answer_uas.xml", carrier_address, carrier_port, 1, "carrier.msg", 180, 240);
    }

    // Phone 41 calls the card with the Call-ID given and, once the program
    // has answered, keys extension 40 and its PIN. A key within the first
    // moment of media is not taken: the caller speaks first.
    void call_and_log_in(card_call& call, const std::string& call_id)
    {
        const int media = free_udp_port();
        call.sender = std::make_unique<rtp_key_sender>(media);
        ASSERT_GE(call.sender->socket_fd, 0);
        rtp_key_sender& sender = *call.sender;
        call.caller = call_card(call.phone, media, call_id);
        ASSERT_TRUE(wait_until([&] { return (sender.destination = rtp_key_sender::program_port(read_whole("caller.msg"))) > 0; },
                               60000))
            << read_whole("caller.log") << read_whole("output.txt");
        sender.silence(30);
        keys(sender, "40");
        keys(sender, "2468");
    }

    int card = 0;
    int alice_account = 0;
};

}  // namespace

// The card asks for an extension and its PIN, then for the number, which
// it dials through the carrier; the caller's hang-up ends the carrier's leg.
TEST_F(calling_card_road, the_card_takes_the_extension_its_pin_and_the_number_and_calls_out)
{
    const int carrier_port = free_udp_port();
    ASSERT_NO_FATAL_FAILURE(prepare(carrier_port, {}));
    served_pbx server([] {});
    card_call call;
    ASSERT_NO_FATAL_FAILURE(start_with_carrier(server, carrier_port, call));
    const std::string call_id = "card-call@test";
    ASSERT_NO_FATAL_FAILURE(call_and_log_in(call, call_id));
    keys(*call.sender, "2125550100#");
    EXPECT_TRUE(wait_until([] { return read_whole("carrier.msg").find("ACK sip:") != std::string::npos; }, 90000))
        << read_whole("caller.log") << read_whole("output.txt");
    const std::string invite = first_invite(read_whole("carrier.msg"));
    EXPECT_NE(invite.find("2125550100"), std::string::npos) << invite;
    nudge(call.phone, call_id);
    call.caller->join();
    call.carrier->join();
    EXPECT_TRUE(call.caller->passed()) << call.caller->output << read_whole("caller.log");
    EXPECT_TRUE(call.carrier->passed()) << call.carrier->output << read_whole("carrier.msg");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000));
}

// A prepaid extension that logs in through the card hears its credit, and
// its credit pays the call: the call ends when that credit runs out.
TEST_F(calling_card_road, the_card_call_spends_the_credit_of_the_extension_that_logged_in)
{
    const int carrier_port = free_udp_port();
    ASSERT_NO_FATAL_FAILURE(prepare(carrier_port, {{"balthres", "1"}}, {{"credit", "0.25"}}, {{"bill_plan", "1"}}));
    ctrl_run_mutex.lock("calling_card_road", 3);
    const int plan = tbl_billcfg.new_row(true);
    tbl_billcfg.set(plan, col::billcfg::name, str("prepaid"), save::now);
    tbl_billcfg.set(plan, col::billcfg::data, str("{\"currency\":\"USD\"}"), save::now);
    tbl_billcfg.set(plan, col::billcfg::rates, str("name,destination,price,interval,connect,type\nUS,+1,0.10,1,,\n"),
                    save::now);
    ctrl_run_mutex.unlock("calling_card_road", 4);
    ASSERT_EQ(plan, 1);
    served_pbx server([] {});
    card_call call;
    ASSERT_NO_FATAL_FAILURE(start_with_carrier(server, carrier_port, call));
    const std::string call_id = "card-prepaid@test";
    ASSERT_NO_FATAL_FAILURE(call_and_log_in(call, call_id));
    // The credit below the card's threshold is read out before the number
    // is asked for.
    EXPECT_TRUE(served_pbx::output_has("ex_your_credit", 30000)) << read_whole("output.txt");
    keys(*call.sender, "2125550100#");
    EXPECT_TRUE(wait_until([] { return read_whole("carrier.msg").find("ACK sip:") != std::string::npos; }, 90000))
        << read_whole("caller.log") << read_whole("output.txt");
    // Two units of 0.10 fit into 0.25; the third ends the call.
    EXPECT_TRUE(wait_until([] { return read_whole("caller.log").find("ended by the program") != std::string::npos; },
                           90000))
        << read_whole("output.txt");
    EXPECT_TRUE(served_pbx::output_has("Disconnect call because account does not have enough money left", 30000));
    nudge(call.phone, call_id);
    call.caller->join();
    call.carrier->join();
    EXPECT_TRUE(call.carrier->passed()) << call.carrier->output << read_whole("carrier.msg");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000));
    EXPECT_EQ(account_cell(server, alice_account, "credit"), "0.05");
    EXPECT_EQ(account_cell(server, card, "credit"), "");
}

// A card that calls back: the caller keys the extension, its PIN and 1
// while the call is not answered; the card ends the call and, a little
// later, calls the caller's number, which then keys the number to call.
TEST_F(calling_card_road, a_card_that_calls_back_rings_the_caller_who_then_keys_the_number)
{
    const int carrier_port = free_udp_port();
    ASSERT_NO_FATAL_FAILURE(prepare(carrier_port, {{"callback", "true"}}));
    served_pbx server([] { serve_request_files({"hangup"}, end_every_call); });
    card_call call;
    ASSERT_NO_FATAL_FAILURE(start_with_carrier(server, carrier_port, call));
    const int phone = call.phone;
    const std::string first = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "calling_card_callback_uac.xml -s 50 -key to_user 50 -key from 41 -key from_host example.com -key to_host "
        "example.com -au 41 -ap secret-41 -auth_uri 50@example.com -m 1 -t u1 -i 127.0.0.1 -p " +
        std::to_string(phone) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -trace_logs -log_file first.log -recv_timeout 60000 -timeout 120s -nostdin 2>&1; echo \"exit=$?\"");
    EXPECT_NE(read_whole("first.log").find("final=486"), std::string::npos) << first << read_whole("output.txt");

    // The call back rings the phone that called.
    const int media = free_udp_port();
    rtp_key_sender sender(media);
    ASSERT_GE(sender.socket_fd, 0);
    auto back = std::make_unique<sipp_run>("sipp -sf " + sipp_data + "phone_answer_keys_at.xml -key rtp_port " +
                                           std::to_string(media) + " -m 1 -t u1 -i 127.0.0.1 -p " +
                                           std::to_string(phone) + " -mp " + std::to_string(free_udp_port()) +
                                           " -recv_timeout 120000 -timeout 240s -nostdin -trace_logs -log_file back.log"
                                           " -trace_msg -message_file back.msg");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(phone); }, 60000));
    ASSERT_TRUE(wait_until([&] {
        const std::string trace = read_whole("back.msg");
        const size_t invite = trace.find("INVITE sip:");
        const size_t at = invite == std::string::npos ? invite : trace.find("m=audio ", invite);
        return at != std::string::npos && (sender.destination = std::atoi(trace.c_str() + at + 8)) > 0;
    }, 90000)) << read_whole("back.log") << read_whole("output.txt");
    ASSERT_TRUE(wait_until([] { return read_whole("back.log").find("answered") != std::string::npos; }, 60000));
    // The caller keys the number at once, in the pause before the prompt:
    // the first key is the number's first digit.
    sender.silence(30);
    keys(sender, "2125550100#");
    EXPECT_TRUE(wait_until([] { return read_whole("carrier.msg").find("ACK sip:") != std::string::npos; }, 90000))
        << read_whole("back.log") << read_whole("output.txt");
    const std::string invite = first_invite(read_whole("carrier.msg"));
    EXPECT_NE(invite.find("2125550100"), std::string::npos) << invite;
    write_whole("hangup", "");
    back->join();
    call.carrier->join();
    EXPECT_TRUE(back->passed()) << back->output << read_whole("back.log");
    EXPECT_TRUE(call.carrier->passed()) << call.carrier->output << read_whole("carrier.msg");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000));
}

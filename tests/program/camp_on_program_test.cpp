// Camp-on through the whole program: extension 40 calls 41 while 41 is in
// a call, accepts the callback offer with its key, and once 41's call has
// ended the program rings 40 first and, after 40's key 1, rings 41. The
// sipp phones send their keys as RFC 4733 telephone events in RTP
// (captures that the test writes and sipp plays).
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "feature_phones_fixture.h"
#include "pbx/account/accounts.h"
#include "key_capture_fixture.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

bool log_has(const std::string& log, const char* text)
{
    return read_whole(log).find(text) != std::string::npos;
}

class camp_on_program : public feature_phones_test {
protected:
    // 41's call with 42: 42's answering phone, 41's calling one and the
    // call's id, by which 41's phone is nudged.
    struct call_of_41 {
        std::unique_ptr<sipp_run> c, b_call;
        std::string id;
    };
    // Turns the mailboxes of the extensions named off, and 41's call
    // waiting: a call to 41 while it talks gets the busy outcome (the caller
    // holds the tables).
    static void busy_41_refuses_calls(int domain, std::initializer_list<const char*> names)
    {
        without_mailboxes(domain, names);
        tbl_extensions.set(extension_row(domain, "41"), str("cw"), str("false"), save::now);
    }
    // 40's phone answers the callback and, when nudged, sends no key; then
    // the program ends every call and the phone is done.
    void answer_without_keys(sipp_run& a)
    {
        ASSERT_TRUE(wait_until([] { return log_has("a.log", "answered"); }, 60000)) << read_whole("a.log") << output();
        nudge(phone_a, logged_call_id("a.log"));
        ASSERT_TRUE(wait_until([] { return log_has("a.log", "keys sent"); }, 60000)) << read_whole("a.log");
        write_whole("camp-hangup", "");
        a.join();
        EXPECT_TRUE(a.passed()) << a.output << read_whole("a.log");
    }
    // 41 calls 42, who answers; 41's phone sends no keys.
    void call_42_from_41(call_of_41& call, const std::string& id)
    {
        key_capture("", 5, 0).write("caller-keys-1.pcap");
        key_capture("", 5, 0).write("caller-keys-2.pcap");
        call.c = callee("phone_answer.xml", phone_c, "c.log");
        call.id = id;
        call.b_call = nudged_caller("attendant_caller_keys.xml", "41", "42", phone_b, id, "b-call.log");
        ASSERT_TRUE(wait_until([] { return log_has("b-call.log", "answered"); }, 60000))
            << read_whole("b-call.log") << read_whole("c.log") << output();
    }
    // 41 hangs up that call (a nudge for its keys, another for the BYE) and
    // both phones are done.
    void hang_up_41(call_of_41& call)
    {
        nudge(phone_b, call.id);
        ASSERT_TRUE(wait_until([] { return log_has("b-call.log", "second keys"); }, 60000)) << read_whole("b-call.log");
        nudge(phone_b, call.id);
        call.b_call->join();
        call.c->join();
    }
};

}  // namespace

// 41 talks to 42 and refuses waiting calls; 40 calls 41, gets the busy
// outcome with the callback offer and accepts it with key 1; the program
// ends 40's call. When 41 hangs up, the program rings 40 first; after 40's
// key 1 it rings 41, showing 40 as the caller, and the two are connected.
TEST_F(camp_on_program, the_callback_rings_the_requester_then_after_its_key_the_target)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("camp_on_program", 1);
    const int requester = find_account(domain, str("40")), target = find_account(domain, str("41"));
    busy_41_refuses_calls(domain, {"40", "41", "42"});
    ctrl_run_mutex.unlock("camp_on_program", 2);
    served_pbx server([] { serve_request_files({"camp-hangup"}, end_every_call); });
    ASSERT_NO_FATAL_FAILURE(start_with_phones(server, {"40", "41", "42"}));

    // 41 calls 42, who answers.
    call_of_41 busy;
    ASSERT_NO_FATAL_FAILURE(call_42_from_41(busy, "camp-busy@test"));

    // 40 calls the busy 41 and presses 1 on the offer (sipp has read the
    // captures of 41's call already).
    key_capture("1", 25, 10).write("caller-keys-1.pcap");
    const std::string request_call = "camp-request@test";
    auto a_call = nudged_caller("attendant_caller_keys.xml", "40", "41", phone_a, request_call, "a-call.log");
    ASSERT_TRUE(wait_until([] { return log_has("a-call.log", "answered"); }, 60000))
        << read_whole("a-call.log") << output();
    ASSERT_TRUE(wait_until([&] { return server.records("autocallback").size() == 1; }, 60000))
        << read_whole("a-call.log") << output();
    const auto request = server.records("autocallback")[0];
    EXPECT_EQ(cell(request, "fuser"), std::to_string(requester));
    EXPECT_EQ(cell(request, "tuser"), std::to_string(target));
    EXPECT_EQ(cell(request, "number"), "40");
    EXPECT_EQ(cell(request, "active"), "false");
    // After confirming the request the program ends 40's call.
    a_call->join();
    EXPECT_TRUE(a_call->passed()) << a_call->output << read_whole("a-call.log");
    EXPECT_TRUE(log_has("a-call.log", "ended by the program")) << read_whole("a-call.log") << output();
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 1; }, 60000)) << output();
    EXPECT_TRUE(log_has("b-call.log", "answered")) << "41's call is still on";

    // 40's phone waits for the callback; 41 hangs up.
    key_capture("1", 25, 10).write("camp-keys.pcap");
    auto a = callee("camp_on_requester.xml", phone_a, "a.log");
    ASSERT_NO_FATAL_FAILURE(hang_up_41(busy));
    EXPECT_TRUE(busy.b_call->passed()) << busy.b_call->output << read_whole("b-call.log");
    EXPECT_TRUE(log_has("b-call.log", "hung up")) << read_whole("b-call.log");
    EXPECT_TRUE(busy.c->passed()) << busy.c->output << read_whole("c.log");

    // 40 is rung first and answers; 41 is not called yet.
    key_capture("", 5, 0).write("callee-keys.pcap");
    auto b = callee("attendant_callee_keys.xml", phone_b, "b.log");
    ASSERT_TRUE(wait_until([] { return log_has("a.log", "answered"); }, 60000)) << read_whole("a.log") << output();
    EXPECT_TRUE(server.records("autocallback").empty());
    EXPECT_FALSE(log_has("b.log", "rung by")) << read_whole("b.log");

    // 40 presses 1: 41 is rung with 40 as the caller and answers.
    nudge(phone_a, logged_call_id("a.log"));
    ASSERT_TRUE(wait_until([] { return log_has("b.log", "rung by"); }, 60000))
        << read_whole("a.log") << read_whole("b.log") << output();
    EXPECT_TRUE(log_has("b.log", "sip:40@example.com")) << read_whole("b.log");
    EXPECT_TRUE(wait_until(
        [&] {
            const auto legs = server.records("legs");
            return legs.size() == 2 && cell(legs[0], "state") == "connected" &&
                   cell(legs[1], "state") == "connected";
        },
        60000))
        << output();

    write_whole("camp-hangup", "");
    a->join();
    b->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(log_has("a.log", "ended by the program")) << read_whole("a.log");
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    EXPECT_TRUE(log_has("b.log", "ended by the program")) << read_whole("b.log");
    EXPECT_TRUE(calls_cleared(server)) << output();
}

// An outside caller whose number is on the busy 41's white list calls in
// through the trunk, is offered the callback and accepts it with key 1;
// the program ends the call. When 41's call ends, the program calls the
// caller back through the trunk on the number it came from.
TEST_F(camp_on_program, a_white_listed_outside_caller_is_called_back_through_the_trunk)
{
    const char* const trunk_address = "127.0.0.6";
    const int trunk_port = free_udp_port();
    const int domain = prepare_call_tables(
        "example.com", {{"41", "secret-41", ""}, {"42", "secret-42", ""}},
        {{"carrier", trunk_address, "",
          "<outbound_proxy>sip:" + std::string(trunk_address) + ":" + std::to_string(trunk_port) +
              "</outbound_proxy>"}},
        {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("camp_on_program", 3);
    route_every_number_to(domain, tbl_trunks.first());
    const int target = find_account(domain, str("41"));
    busy_41_refuses_calls(domain, {"41", "42"});
    const int entry = tbl_adrbook.new_row(true);
    tbl_adrbook.set(entry, col::adrbook::domain, str(domain, 0), save::later);
    tbl_adrbook.set(entry, col::adrbook::user, str(target, 0), save::later);
    tbl_adrbook.set(entry, col::adrbook::number, str("+4930555"), save::later);
    tbl_adrbook.set(entry, col::adrbook::type, str("white"), save::now);
    ctrl_run_mutex.unlock("camp_on_program", 4);
    served_pbx server([] { serve_request_files({"camp-hangup"}, end_every_call); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    ASSERT_TRUE(served_pbx::output_has("Trunk 1 (carrier) is associated with the following addresses: 127.0.0.6",
                                       60000))
        << output();
    register_phones({"41", "42"});

    // 41 calls 42, who answers.
    call_of_41 busy;
    ASSERT_NO_FATAL_FAILURE(call_42_from_41(busy, "camp-busy-white@test"));

    // The outside caller reaches the busy 41 and presses 1 on the offer.
    key_capture("1", 25, 10).write("caller-keys-1.pcap");
    const std::string request_call = "camp-white@test";
    auto a_call = nudged_caller("attendant_caller_keys.xml", "+4930555", "41", phone_a, request_call, "a-call.log",
                                trunk_address);
    ASSERT_TRUE(wait_until([&] { return server.records("autocallback").size() == 1; }, 60000))
        << read_whole("a-call.log") << output();
    const auto request = server.records("autocallback")[0];
    EXPECT_EQ(cell(request, "fuser"), "");
    EXPECT_EQ(cell(request, "tuser"), std::to_string(target));
    EXPECT_EQ(cell(request, "number"), "+4930555");
    a_call->join();
    EXPECT_TRUE(a_call->passed()) << a_call->output << read_whole("a-call.log");
    EXPECT_TRUE(log_has("a-call.log", "ended by the program")) << read_whole("a-call.log") << output();

    // 41 hangs up: the caller is called back through the trunk.
    auto far_end = sipp_trunk_peer("trunk_answer_uas.xml", trunk_address, trunk_port, 1, "trunk.log", 90, 150);
    ASSERT_NO_FATAL_FAILURE(hang_up_41(busy));
    EXPECT_TRUE(busy.b_call->passed()) << busy.b_call->output << read_whole("b-call.log");
    EXPECT_TRUE(busy.c->passed()) << busy.c->output << read_whole("c.log");
    EXPECT_TRUE(wait_until([] { return first_invite(read_whole("trunk.log")).find("4930555@") != std::string::npos; },
                           60000))
        << read_whole("trunk.log") << output();
    EXPECT_TRUE(server.records("autocallback").empty());

    write_whole("camp-hangup", "");
    far_end->join();
    EXPECT_TRUE(calls_cleared(server)) << output();
}

// 40 camps on the busy 41 and then is in do-not-disturb: when 41's call
// ends nothing is called and the request stays. 40 dials the DND-off code;
// once that call is over, 40 is rung with the callback.
TEST_F(camp_on_program, the_callback_waits_for_the_requester_to_leave_do_not_disturb)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {},
        {{"code_dndd", "*79"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("camp_on_program", 5);
    const int requester_row = extension_row(domain, "40");
    busy_41_refuses_calls(domain, {"40", "41", "42"});
    ctrl_run_mutex.unlock("camp_on_program", 6);
    served_pbx server([] { serve_request_files({"camp-hangup"}, end_every_call); });
    ASSERT_NO_FATAL_FAILURE(start_with_phones(server, {"40", "41", "42"}));

    // 41 calls 42, who answers; 40 calls the busy 41 and presses 1.
    call_of_41 busy;
    ASSERT_NO_FATAL_FAILURE(call_42_from_41(busy, "camp-busy-dnd@test"));
    key_capture("1", 25, 10).write("caller-keys-1.pcap");
    auto a_call = nudged_caller("attendant_caller_keys.xml", "40", "41", phone_a, "camp-dnd@test", "a-call.log");
    ASSERT_TRUE(wait_until([&] { return server.records("autocallback").size() == 1; }, 60000))
        << read_whole("a-call.log") << output();
    a_call->join();
    EXPECT_TRUE(a_call->passed()) << a_call->output << read_whole("a-call.log");

    // 40 is in do-not-disturb; 41 hangs up: the request stays.
    ASSERT_TRUE(server.set_cell("extensions", requester_row, "dnd", "true"));
    key_capture("", 5, 0).write("camp-keys.pcap");
    auto a = callee("camp_on_requester.xml", phone_a, "a.log");
    ASSERT_NO_FATAL_FAILURE(hang_up_41(busy));
    ASSERT_TRUE(calls_cleared(server)) << output();
    EXPECT_EQ(server.records("autocallback").size(), 1u) << output();
    EXPECT_FALSE(log_has("a.log", "rung by")) << read_whole("a.log");

    // 40 dials the DND-off code from another phone; the program confirms
    // and ends that call, and then rings 40 with the callback.
    const int phone_d = free_udp_port();
    key_capture("", 5, 0).write("caller-audio.pcap");
    auto off = nudged_caller("mailbox_caller.xml", "40", "*79", phone_d, "dnd-off@test", "d.log");
    ASSERT_TRUE(wait_until([] { return log_has("d.log", "ended by the program"); }, 90000))
        << read_whole("d.log") << output();
    off->join();
    EXPECT_TRUE(off->passed()) << off->output << read_whole("d.log");
    ASSERT_TRUE(wait_until([] { return log_has("a.log", "rung by"); }, 60000)) << read_whole("a.log") << output();
    EXPECT_TRUE(server.records("autocallback").empty());

    // The requester's phone sends no key; the program ends the call.
    ASSERT_NO_FATAL_FAILURE(answer_without_keys(*a));
    EXPECT_TRUE(log_has("a.log", "ended by the program")) << read_whole("a.log");
    EXPECT_TRUE(calls_cleared(server)) << output();
}

// 41 does not answer 40's call: after its no-answer time 40 is offered the
// callback and accepts it with key 1 (a request made on no answer). The
// request waits until 41 has had a call: when 41's call with 42 ends, 40
// is rung with the callback.
TEST_F(camp_on_program, a_request_made_on_no_answer_starts_when_the_target_ends_a_call)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("camp_on_program", 7);
    without_mailboxes(domain, {"40", "41", "42"});
    tbl_extensions.set(extension_row(domain, "41"), str("cfn_timeout"), str("3"), save::now);
    ctrl_run_mutex.unlock("camp_on_program", 8);
    served_pbx server([] { serve_request_files({"camp-hangup"}, end_every_call); });
    ASSERT_NO_FATAL_FAILURE(start_with_phones(server, {"40", "41", "42"}));

    // 41's phone rings unanswered; 40 gets the offer and presses 1.
    key_capture("1", 25, 10).write("caller-keys-1.pcap");
    key_capture("", 5, 0).write("caller-keys-2.pcap");
    auto ringing = phone("phone_cancelled.xml", phone_b, free_udp_port(), "ringing.log");
    auto a_call = nudged_caller("attendant_caller_keys.xml", "40", "41", phone_a, "camp-noanswer@test", "a-call.log");
    ASSERT_TRUE(wait_until([&] { return server.records("autocallback").size() == 1; }, 60000))
        << read_whole("a-call.log") << output();
    EXPECT_EQ(cell(server.records("autocallback")[0], "active"), "true");
    a_call->join();
    EXPECT_TRUE(a_call->passed()) << a_call->output << read_whole("a-call.log");
    ringing->join();
    EXPECT_TRUE(ringing->passed()) << ringing->output << read_whole("ringing.log");

    // 41 calls 42 and hangs up; then 40 is called back.
    key_capture("", 5, 0).write("camp-keys.pcap");
    auto a = callee("camp_on_requester.xml", phone_a, "a.log");
    call_of_41 call;
    ASSERT_NO_FATAL_FAILURE(call_42_from_41(call, "camp-target-call@test"));
    EXPECT_FALSE(log_has("a.log", "rung by")) << read_whole("a.log");
    ASSERT_NO_FATAL_FAILURE(hang_up_41(call));
    EXPECT_TRUE(call.b_call->passed()) << call.b_call->output << read_whole("b-call.log");
    ASSERT_TRUE(wait_until([] { return log_has("a.log", "rung by"); }, 60000)) << read_whole("a.log") << output();
    EXPECT_TRUE(server.records("autocallback").empty());

    ASSERT_NO_FATAL_FAILURE(answer_without_keys(*a));
    EXPECT_TRUE(calls_cleared(server)) << output();
}

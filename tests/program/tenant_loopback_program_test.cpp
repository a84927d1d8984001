// Calls from one tenant to a number of another tenant of the same system:
// the caller's dial plan sends the number back into the exchange (a Try
// Loopback entry), and the other tenant's extension that owns it rings.
// What that tenant's phone is shown of the caller is the caller's own
// business: a caller who withholds the identity stays anonymous there.
// Forwardings that send a call to and fro between the tenants end as a
// loop.
#include <cstdio>
#include <map>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sip_udp_socket.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class tenant_loopback : public sipp_road_test {
protected:
    // Extension 40 of a.test, Alice, with the number +12125550140 (or
    // without a number of its own) and a dial plan of one Try Loopback entry (5xxxx is +1212555xxxx), and
    // extensions 40 (Bob) and 41 of b.test; b.test's 41 owns +12125550141.
    void prepare(bool alice_has_number)
    {
        const std::map<std::string, std::string> nanp{{"country_code", "1"}, {"area_code", "212"}};
        const int a = prepare_call_tables("a.test", {{"40", "secret-40", ""}}, {}, nanp);
        const int b = prepare_call_tables("b.test", {{"40", "secret-b40", ""}, {"41", "secret-41", ""}}, {}, nanp);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        ctrl_run_mutex.lock("tenant_loopback", 1);
        const int alice = find_account(a, str("40"));
        alice_row = tbl_users.get(alice, col::users::id).to_int();
        tbl_extensions.set(alice_row, col::extensions::first_name, str("Alice"), save::now);
        if (alice_has_number)
            tbl_users.set(alice, col::users::ani, str("+12125550140"), save::now);
        tbl_extensions.set(tbl_users.get(find_account(b, str("40")), col::users::id).to_int(),
                           col::extensions::first_name, str("Bob"), save::now);
        const int alias = tbl_user_alias.new_row(true);
        tbl_user_alias.set(alias, col::user_alias::user, str(find_account(b, str("41")), 0), save::now);
        tbl_user_alias.set(alias, col::user_alias::domain, str(b, 0), save::now);
        tbl_user_alias.set(alias, col::user_alias::type, str("did"), save::now);
        tbl_user_alias.set(alias, col::user_alias::name, str("+12125550141"), save::now);
        const int plan = tbl_dial_plan.new_row(true);
        tbl_dial_plan.set(plan, col::dial_plan::name, str("plan"), save::now);
        tbl_dial_plan.set(plan, col::dial_plan::domain, str(a, 0), save::now);
        const int e = tbl_dial_plan_entry.new_row(true);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::id, str(plan, 0), save::now);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::preference, str("10"), save::now);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::trunk, str("*"), save::now);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::pattern, str("5*"), save::now);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::replacement, str("+1212555*"), save::now);
        tbl_domains.set(a, col::domains::default_dialplan, str(plan, 0), save::now);
        ctrl_run_mutex.unlock("tenant_loopback", 2);
    }

    // Starts the program and registers Alice and b.test's 41.
    void start_phones(served_pbx& server, bool alice_has_number = true)
    {
        ASSERT_NO_FATAL_FAILURE(prepare(alice_has_number));
        ASSERT_NO_FATAL_FAILURE(start(server));
        phone_a = free_udp_port();
        phone_b = free_udp_port();
        register_phone("40", phone_a, "a.test");
        register_phone("41", phone_b, "b.test");
    }

    // Starts the program over the prepared tables and registers Alice,
    // b.test's 41 and a.test's own 41 (password "secret-a41", from the
    // port own_41 is given).
    void start_with_own_41(served_pbx& server, int& own_41)
    {
        ASSERT_NO_FATAL_FAILURE(start(server));
        phone_a = free_udp_port();
        phone_b = free_udp_port();
        own_41 = free_udp_port();
        register_phone("40", phone_a, "a.test");
        register_phone("41", phone_b, "b.test");
        register_phone("41", own_41, "a.test", "secret-a41");
    }

    // Alice dials 50141 with the header line given (or none), b.test's 41
    // answers; the INVITE that rang 41, empty when none did.
    std::string call_b41(served_pbx& server, const std::string& header)
    {
        std::remove("b.msg");
        std::remove("a.log");
        auto b = phone("phone_answer.xml", phone_b, free_udp_port(), "b.log",
                       " -rtp_echo -trace_msg -message_file b.msg");
        const std::string out = run_command(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
            "phone_call.xml -s 50141 -key to_user 50141 -key from 40 -key from_host a.test -key to_host a.test"
            " -key extra '" +
            (header.empty() ? std::string("Subject: tenants") : header) +
            "' -au 40 -ap secret-40 -auth_uri 50141@a.test -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(phone_a) +
            " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
            " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file a.log 2>&1");
        b->join();
        EXPECT_NE(read_whole("a.log").find("final=200"), std::string::npos) << out << read_whole("a.log") << output();
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
        return first_invite(read_whole("b.msg"));
    }

    static std::string from_of(const std::string& invite)
    {
        const size_t at = invite.find("\nFrom: ");
        return at == std::string::npos ? std::string() : invite.substr(at + 7, invite.find('\n', at + 1) - at - 7);
    }

    int alice_row = 0;  // the extensions row of a.test's 40
    int phone_a = 0, phone_b = 0;
};

}  // namespace

TEST_F(tenant_loopback, the_other_tenants_phone_shows_the_callers_name_and_number)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_phones(server));
    const std::string invite = call_b41(server, "");
    EXPECT_NE(from_of(invite).find("\"Alice\" <sip:2125550140@b.test>"), std::string::npos) << invite;
    EXPECT_NE(output().find("to sip:+12125550141@b.test;user=phone on Try Loopback trunk"), std::string::npos);
}

TEST_F(tenant_loopback, a_caller_who_withholds_the_identity_stays_anonymous_in_the_other_tenant)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_phones(server));
    // The phone asks for privacy on this call; then the extension withholds
    // its number on every outside call.
    for (const char* header : {"Privacy: id", ""}) {
        SCOPED_TRACE(*header != 0 ? header : "block_cid");
        if (*header == 0) {
            ASSERT_TRUE(server.set_cell("extensions", alice_row, "block_cid", "true"));
        }
        const std::string invite = call_b41(server, header);
        const std::string from = from_of(invite);
        ASSERT_FALSE(from.empty()) << invite << output();
        EXPECT_NE(from.find("anonymous"), std::string::npos) << invite;
        EXPECT_EQ(from.find("Alice"), std::string::npos) << invite;
        EXPECT_EQ(from.find("2125550140"), std::string::npos) << invite;
    }
}

TEST_F(tenant_loopback, a_caller_without_a_number_is_not_taken_for_the_other_tenants_extension_of_that_name)
{
    // Alice has no number of her own: her extension name 40 is also Bob's
    // in b.test, and b.test's phone and records must not show Bob.
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_phones(server, false));
    const std::string invite = call_b41(server, "");
    const std::string from = from_of(invite);
    ASSERT_FALSE(from.empty()) << invite << output();
    EXPECT_NE(from.find("\"Alice\""), std::string::npos) << invite;
    EXPECT_EQ(from.find("Bob"), std::string::npos) << invite;
    EXPECT_EQ(from.find("@b.test"), std::string::npos) << invite;
    for (const auto& record : server.records("cdr")) {
        EXPECT_EQ(cell(record, "f").find("Bob"), std::string::npos) << cell(record, "f");
        EXPECT_EQ(cell(record, "f").find("sip:40@b.test"), std::string::npos) << cell(record, "f");
    }
}

TEST_F(tenant_loopback, a_short_number_sent_back_into_the_exchange_rings_the_callers_own_extension)
{
    // a.test gets its own 41 after b.test's, and an entry that sends 6xx
    // back into the exchange as xx: 641 is a.test's 41, not b.test's.
    ASSERT_NO_FATAL_FAILURE(prepare(true));
    ASSERT_EQ(prepare_call_tables("a.test", {{"41", "secret-a41", ""}}, {}, {}), 1);
    ctrl_run_mutex.lock("tenant_loopback", 3);
    const int e = tbl_dial_plan_entry.new_row(true);
    tbl_dial_plan_entry.set(e, col::dial_plan_entry::id, str(tbl_domains.get(1, col::domains::default_dialplan)),
                            save::now);
    tbl_dial_plan_entry.set(e, col::dial_plan_entry::preference, str("20"), save::now);
    tbl_dial_plan_entry.set(e, col::dial_plan_entry::trunk, str("*"), save::now);
    tbl_dial_plan_entry.set(e, col::dial_plan_entry::pattern, str("6*"), save::now);
    tbl_dial_plan_entry.set(e, col::dial_plan_entry::replacement, str("*"), save::now);
    ctrl_run_mutex.unlock("tenant_loopback", 4);
    served_pbx server([] {});
    int own_41 = 0;
    ASSERT_NO_FATAL_FAILURE(start_with_own_41(server, own_41));
    const sip_udp_socket other(sip_port, INADDR_LOOPBACK, phone_b);
    ASSERT_GE(other.fd, 0);
    auto own = phone("phone_answer.xml", own_41, free_udp_port(), "a41.log", " -rtp_echo");
    const std::string out = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call.xml -s 641 -key to_user 641 -key from 40 -key from_host a.test -key to_host a.test"
        " -key extra 'Subject: tenants' -au 40 -ap secret-40 -auth_uri 641@a.test -m 1 -t u1 -i 127.0.0.1 -p " +
        std::to_string(phone_a) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file a.log 2>&1");
    own->join();
    EXPECT_NE(read_whole("a.log").find("final=200"), std::string::npos) << out << read_whole("a.log") << output();
    EXPECT_NE(read_whole("a41.log").find("answered"), std::string::npos) << read_whole("a41.log") << output();
    EXPECT_NE(output().find("to sip:41@a.test;user=phone on Try Loopback trunk"), std::string::npos) << output();
    // The call is over: whatever rang b.test's 41 has come by now.
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    EXPECT_EQ(other.receive(500), "");
}

TEST_F(tenant_loopback, forwardings_to_and_fro_between_two_tenants_end_as_a_loop)
{
    // a.test's 41 (+12125550131) forwards every call to 50141, b.test's 41,
    // which forwards every call back to 50131 through b.test's own plan.
    ASSERT_NO_FATAL_FAILURE(prepare(true));
    ASSERT_EQ(prepare_call_tables("a.test", {{"41", "secret-a41", ""}}, {}, {}), 1);
    ctrl_run_mutex.lock("tenant_loopback", 5);
    const int a41 = find_account(1, str("41"));
    const int alias = tbl_user_alias.new_row(true);
    tbl_user_alias.set(alias, col::user_alias::user, str(a41, 0), save::now);
    tbl_user_alias.set(alias, col::user_alias::domain, str("1"), save::now);
    tbl_user_alias.set(alias, col::user_alias::type, str("did"), save::now);
    tbl_user_alias.set(alias, col::user_alias::name, str("+12125550131"), save::now);
    const int plan = tbl_dial_plan.new_row(true);
    tbl_dial_plan.set(plan, col::dial_plan::name, str("bplan"), save::now);
    tbl_dial_plan.set(plan, col::dial_plan::domain, str("2"), save::now);
    const int e = tbl_dial_plan_entry.new_row(true);
    tbl_dial_plan_entry.set(e, col::dial_plan_entry::id, str(plan, 0), save::now);
    tbl_dial_plan_entry.set(e, col::dial_plan_entry::preference, str("10"), save::now);
    tbl_dial_plan_entry.set(e, col::dial_plan_entry::trunk, str("*"), save::now);
    tbl_dial_plan_entry.set(e, col::dial_plan_entry::pattern, str("5*"), save::now);
    tbl_dial_plan_entry.set(e, col::dial_plan_entry::replacement, str("+1212555*"), save::now);
    tbl_domains.set(2, col::domains::default_dialplan, str(plan, 0), save::now);
    set_account_setting(a41, str("cfa"), str("50141"));
    set_account_setting(find_account(2, str("41")), str("cfa"), str("50131"));
    ctrl_run_mutex.unlock("tenant_loopback", 6);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    phone_a = free_udp_port();
    register_phone("40", phone_a, "a.test");

    // (phone_call_out.xml answers the program's INFOs, which tell the
    // caller where the call is forwarded.)
    const std::string out = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call_out.xml -s 41 -key to_user 41 -key from 40 -key to_host a.test -au 40 -ap secret-40"
        " -auth_uri 41@a.test -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(phone_a) + " -mi 127.0.0.1 -mp " +
        std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 120s -nostdin -trace_msg -message_file a.msg 2>&1");
    EXPECT_NE(read_whole("a.msg").find("SIP/2.0 482 Loop Detected"), std::string::npos)
        << out << read_whole("a.msg") << output();
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    EXPECT_NE(output().find("Too many redirections"), std::string::npos) << output();
    // The loop placed a few calls, not so many that the system stopped
    // taking calls.
    EXPECT_EQ(output().find("DoS protection"), std::string::npos) << output();
    EXPECT_LE(server.records("cdr").size(), 8u);
}

TEST_F(tenant_loopback, a_carriers_caller_forwarded_to_a_tenant_that_refuses_is_refused_once)
{
    // A carrier's caller reaches a.test's 41, which forwards every call to
    // 50141, b.test's 41; that phone is not registered and has no mailbox,
    // so b.test refuses. The carrier's trunk fails over on every answer,
    // which is about calls out on that trunk, not about this one.
    ASSERT_NO_FATAL_FAILURE(prepare(true));
    ASSERT_EQ(prepare_call_tables("a.test", {{"41", "secret-a41", ""}},
                                  {{"carrier", "127.0.0.7", "", "<failover>always</failover>"}}, {}),
              1);
    ctrl_run_mutex.lock("tenant_loopback", 7);
    set_account_setting(find_account(1, str("41")), str("cfa"), str("50141"));
    set_account_setting(find_account(2, str("41")), str("mb_enable"), str("false"));
    ctrl_run_mutex.unlock("tenant_loopback", 8);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));

    const std::string out = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "trunk_call_answered_uac.xml -s 41 -key domain a.test -m 1 -t u1 -i 127.0.0.7 -p 0 -mi 127.0.0.7 -mp " +
        std::to_string(free_udp_port()) +
        " -recv_timeout 30000 -timeout 60s -nostdin -trace_msg -message_file caller.msg 2>&1");
    EXPECT_NE(read_whole("caller.msg").find("SIP/2.0 480 "), std::string::npos) << out << read_whole("caller.msg");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    int tries = 0;
    for (const auto& record : server.records("cdr"))
        tries += cell(record, "d") == "2";
    EXPECT_EQ(tries, 1) << output();
}

TEST_F(tenant_loopback, a_call_transferred_to_another_tenants_number_talks_there)
{
    // Alice calls a.test's 41, who transfers her blind to 50141: b.test's
    // 41 rings through the Try Loopback entry, answers, and talks to her.
    ASSERT_NO_FATAL_FAILURE(prepare(true));
    ASSERT_EQ(prepare_call_tables("a.test", {{"41", "secret-a41", ""}}, {}, {}), 1);
    served_pbx server([] {});
    int own_41 = 0;
    ASSERT_NO_FATAL_FAILURE(start_with_own_41(server, own_41));
    auto target = phone("phone_answer.xml", phone_b, free_udp_port(), "b.log", " -rtp_echo -trace_msg -message_file b.msg");
    auto transferor = std::make_unique<sipp_run>(
        "sipp -sf " + sipp_data + "phone_refer.xml -key refer_to '<sip:50141@a.test>' -m 1 -t u1 -i 127.0.0.1 -p " +
        std::to_string(own_41) + " -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file a41.log");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(own_41); }, 60000));
    const std::string call_id = "transferred-to-b@test";
    auto alice = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call_talk.xml -s 41 -key from 40 -key to_host a.test -au 40 -ap secret-40 -auth_uri 41@a.test"
        " -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(phone_a) + " -mi 127.0.0.1 -mp " +
        std::to_string(free_udp_port()) + " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file a.log");
    transferor->join();
    EXPECT_NE(read_whole("a41.log").find("refer=202"), std::string::npos) << read_whole("a41.log") << output();
    ASSERT_TRUE(wait_until([] { return read_whole("b.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("b.log") << read_whole("a.log") << output();
    const std::string from = from_of(first_invite(read_whole("b.msg")));
    EXPECT_NE(from.find("\"Alice\""), std::string::npos) << from;
    EXPECT_EQ(from.find("Bob"), std::string::npos) << from;
    nudge(phone_a, call_id);
    alice->join();
    target->join();
    EXPECT_NE(read_whole("a.log").find("hung up"), std::string::npos) << read_whole("a.log") << output();
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// The dial plan through the whole program: a registered phone dials a
// number, the domain's dial plan rewrites it, and the call goes where the
// matching entry says. A Try Loopback entry sends the rewritten number back
// into the exchange: the server, on a SIP port of its own (never 5060 in a
// test), calls itself there and the extension that owns the number rings.
#include <memory>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class dial_plan_road : public sipp_road_test {
protected:
    // Extensions 40 and 41 of example.com (country 1, area 212), 41 also
    // reached by its number +12125550141, and a default dial plan of the
    // one entry given.
    void prepare(const std::string& trunk, const std::string& pattern, const std::string& replacement)
    {
        const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                               {{"country_code", "1"}, {"area_code", "212"}});
        ASSERT_GT(domain, 0);
        ctrl_run_mutex.lock("dial_plan_road", 1);
        const int alias = tbl_user_alias.new_row(true);
        tbl_user_alias.set(alias, col::user_alias::user, str(find_account(domain, str("41")), 0), save::now);
        tbl_user_alias.set(alias, col::user_alias::domain, str(domain, 0), save::now);
        tbl_user_alias.set(alias, col::user_alias::type, str("did"), save::now);
        tbl_user_alias.set(alias, col::user_alias::name, str("+12125550141"), save::now);
        const int plan = tbl_dial_plan.new_row(true);
        tbl_dial_plan.set(plan, col::dial_plan::name, str("plan"), save::now);
        tbl_dial_plan.set(plan, col::dial_plan::domain, str(domain, 0), save::now);
        const int e = tbl_dial_plan_entry.new_row(true);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::id, str(plan, 0), save::now);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::preference, str("10"), save::now);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::trunk, str(trunk.c_str()), save::now);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::pattern, str(pattern.c_str()), save::now);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::replacement, str(replacement.c_str()), save::now);
        tbl_domains.set(domain, col::domains::default_dialplan, str(plan, 0), save::now);
        ctrl_run_mutex.unlock("dial_plan_road", 2);
    }

    static std::string aliases(served_pbx& server)
    {
        std::string out;
        for (auto& row : server.records("user_alias"))
            out += cell(row, "name") + " user " + cell(row, "user") + " domain " + cell(row, "domain") + "\n";
        return out;
    }
};

}  // namespace

TEST_F(dial_plan_road, a_try_loopback_entry_rings_the_extension_that_owns_the_rewritten_number)
{
    // 50141 becomes +12125550141, the number of extension 41.
    ASSERT_NO_FATAL_FAILURE(prepare("*", "5*", "+1212555*"));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    ASSERT_NE(sip_port, 5060);
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    auto b = callee("phone_answer.xml", phone_b, "b.log");

    const std::string call_id = "loopback-call@test";
    auto a = nudged_caller("phone_call_talk.xml", "40", "50141", phone_a, call_id, "a.log");
    ASSERT_TRUE(wait_until([] { return read_whole("a.log").find("answered to-tag=") != std::string::npos; }, 60000))
        << read_whole("a.log") << read_whole("b.log") << output() << aliases(server);
    EXPECT_TRUE(wait_until([] { return read_whole("b.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("b.log");
    const std::string log = output();
    EXPECT_NE(log.find("to sip:+12125550141@example.com;user=phone on Try Loopback trunk"), std::string::npos) << log;
    EXPECT_NE(log.find("Accepting packet from loopback device"), std::string::npos) << log;
    EXPECT_EQ(log.find("is unreachable"), std::string::npos) << log;

    nudge(phone_a, call_id);
    expect_caller_hangs_up(server, *a, "a.log", *b, "b.log");
}

// External calls that go out: the dial plan sends the number to a trunk,
// a failure of that trunk tries the next dial-plan entry when the trunk's
// rule allows it, else the next number still to try, and an entry that
// asks for the caller's PIN is reached only after the PIN.
#include <climits>

#include "extcall_dialogue_fixture.h"

namespace {

class extcall_failover_fixture : public extcall_dialogue_fixture {
protected:
    void SetUp() override
    {
        extcall_dialogue_fixture::SetUp();
        carrier = trunk("carrier", "carrier.example", "only_5xx");
        backup = trunk("backup", "backup.example", "");
    }
    int trunk(const char* name, const char* registrar, const char* failover)
    {
        const int t = tbl_trunks.new_row(false);
        tbl_trunks.set(t, col::trunks::name, str(name), save::later);
        tbl_trunks.set(t, col::trunks::domain, str(domain, 0), save::later);
        tbl_trunks.set(t, col::trunks::type, str("gateway"), save::later);
        tbl_trunks.set(t, col::trunks::reg_registrar, str(registrar), save::later);
        tbl_trunks.set(t, col::trunks::hru, str("{replacement}"), save::later);
        tbl_trunks.set(t, col::trunks::failover, str(failover), save::later);
        return t;
    }
    // The live outgoing leg of the call and its trunk.
    int outgoing() const { return find_other_active_leg(call, caller); }
    int outgoing_trunk() const { return tbl_legs.get(outgoing(), col::legs::trunk).to_int(); }
    // A final response on the outgoing leg, which by then has its port.
    void fail(int code, const char* reason)
    {
        static int next_port = 40;
        const int out = outgoing();
        if (tbl_legs.get(out, col::legs::id).is_empty())
            tbl_legs.set(out, col::legs::id, str(next_port++, 0), save::later);
        const str port = tbl_legs.get(out, col::legs::id);
        extcall_call(call, 0).on_failure_response(code, str(reason), port, str());
    }
    static int mail_count()
    {
        int n = 0;
        n += int(event_mails().size());  // only failover notices arise here
        return n;
    }

    int carrier = 0;
    int backup = 0;
};

}  // namespace

TEST_F(extcall_failover_fixture, a_503_tries_the_next_entry_and_a_404_the_next_number)
{
    plan_entry(10, "*", "", std::to_string(carrier).c_str());
    plan_entry(20, "*", "", std::to_string(backup).c_str());
    extcall_call(call, 0).start(str("2125550100"));
    ASSERT_EQ(state(), "noise");
    const int first = outgoing();
    ASSERT_GT(first, 0);
    EXPECT_EQ(outgoing_trunk(), carrier);
    set_row(col::cobjs::i3, "2125550100 2125550101");

    fail(503, "Service Unavailable");
    EXPECT_EQ(mail_count(), 1);
    EXPECT_EQ(cell(tbl_legs, first, col::legs::state), "terminated");
    ASSERT_GT(outgoing(), 0);
    EXPECT_EQ(outgoing_trunk(), backup);
    EXPECT_EQ(state(), "noise");

    // The backup does not fail over: the next number starts from the top.
    const int second = outgoing();
    fail(404, "Not Found");
    EXPECT_EQ(cell(tbl_legs, second, col::legs::state), "terminated");
    EXPECT_EQ(outgoing_trunk(), carrier);
    EXPECT_EQ(row(col::cobjs::i3), "2125550101");
    EXPECT_EQ(mail_count(), 1);

    // Nothing left: the unanswered call ends with the last failure.
    fail(486, "Busy Here");
    EXPECT_TRUE(ended());
    EXPECT_EQ(cell(tbl_legs, caller, col::legs::code), "486");
}

TEST_F(extcall_failover_fixture, a_request_timeout_leaves_one_outside_leg)
{
    plan_entry(10, "*", "", std::to_string(carrier).c_str());
    plan_entry(20, "*", "", std::to_string(backup).c_str());
    extcall_call(call, 0).start(str("2125550100"));
    const int first = outgoing();
    ASSERT_GT(first, 0);
    extcall_call(call, 0).on_timeout(str("request-timeout"), str(), caller);
    EXPECT_EQ(cell(tbl_legs, first, col::legs::state), "terminated");
    EXPECT_EQ(outgoing_trunk(), backup);
    int live = 0;
    for (int leg : tbl_legs.find_all(col::legs::ref, str(call, 0)))
        live += leg != caller && tbl_legs.get(leg, col::legs::state) != "terminated";
    EXPECT_EQ(live, 1);
}

TEST_F(extcall_failover_fixture, the_pin_entry_places_the_call_and_failover_keeps_to_it)
{
    plan_entry(10, "*", "p", std::to_string(carrier).c_str());
    plan_entry(20, "*", "p", std::to_string(backup).c_str());
    extcall_call(call, 0).start(str("2125550100"));
    ASSERT_EQ(state(), "ap");
    EXPECT_EQ(outgoing(), 0);
    keys("1234");
    ASSERT_EQ(state(), "wait");
    prompt_end();
    ASSERT_EQ(state(), "noise");
    EXPECT_EQ(outgoing_trunk(), carrier);
    fail(503, "Service Unavailable");
    EXPECT_EQ(outgoing_trunk(), backup);
}

TEST_F(extcall_failover_fixture, failover_never_reaches_an_entry_whose_pin_was_not_keyed)
{
    plan_entry(10, "*", "", std::to_string(carrier).c_str());
    plan_entry(20, "*", "p", std::to_string(backup).c_str());
    extcall_call(call, 0).start(str("2125550100"));
    ASSERT_EQ(outgoing_trunk(), carrier);
    fail(503, "Service Unavailable");
    EXPECT_EQ(outgoing(), 0);
}

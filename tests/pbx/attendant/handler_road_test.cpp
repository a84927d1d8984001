// The main road of a call between two phones through the call core's own
// event handling: the offer rings Bob's registration, his ringing alerts
// the call, his answer connects it, and the hang-up of either side ends it
// with no call or leg row left. The class row of "attendant" here is a
// thin dispatch to the handler that carries the state in "is" and the
// destination in "ia", as the registered class does.
#include "offer_fixture.h"
#include "pbx/call/call_events.h"
#include "pbx/call/call_start.h"
#include "pbx/incoming/incoming_calls.h"

namespace {

// One event's handler over the call, its state taken from and given back
// to the row.
struct dispatched {
    explicit dispatched(int call_row)
        : h(call_row, tbl_cobjs.get(call_row, col::cobjs::leg).to_int())
    {
        h.domain = tbl_cobjs.get(call_row, col::cobjs::domain).to_int();
        h.state = tbl_cobjs.get(call_row, col::cobjs::is).field(0, ' ');
        h.account = tbl_cobjs.get(call_row, col::cobjs::ia).to_int();
        h.port_id = tbl_legs.get(h.leg, col::legs::id);
    }
    ~dispatched()
    {
        if (h.call > 0 && call_exists(h.call))
            tbl_cobjs.set(h.call, col::cobjs::is, h.state, save::later);
    }
    call_handler h;
};

void start(int call, const call_start& how)
{
    dispatched d(call);
    d.h.account = how.account;
    d.h.alias = how.alias;
    d.h.offer_call();
}
void ringing(int call, const leg_response& response)
{
    dispatched(call).h.on_ringing(response);
}
bool answered(int call, const leg_response& response, bool internal)
{
    return dispatched(call).h.on_leg_answer(response, internal);
}
void failed(int call, const leg_response& response)
{
    dispatched(call).h.on_leg_failure(response.code, response, response.contact, str());
}
void hung_up(int call, int leg, int primary_leg)
{
    dispatched(call).h.on_hangup(leg, primary_leg);
}

class handler_road_test : public offer_test_base {
protected:
    void SetUp() override
    {
        offer_test_base::SetUp();
        call_class row = *find_call_class(str("attendant"));
        previous = row;
        row.start = start;
        row.leg_ringing = ringing;
        row.leg_answered = answered;
        row.leg_failed = failed;
        row.leg_hangup = hung_up;
        set_call_class(row);
    }
    void TearDown() override
    {
        set_call_class(previous);
        offer_test_base::TearDown();
    }
    static leg_response response(int port, int code)
    {
        leg_response r;
        r.port = port;
        r.code = code;
        r.reason = str(code == 180 ? "Ringing" : code == 200 ? "OK" : "Busy Here");
        return r;
    }
    // Offers the call to Bob and gives his new leg the port 21, as the
    // server half reports it.
    int offer_to_bob()
    {
        registration(bob);
        call_start how;
        how.kind = call_start_kind::offer;
        how.leg = caller;
        how.account = bob;
        EXPECT_TRUE(start_call_application(call, how));
        const std::vector<int> legs = called_legs();
        EXPECT_EQ(legs.size(), 1u);
        if (legs.empty())
            return 0;
        tbl_legs.set(legs[0], col::legs::id, str("21"), save::later);
        return legs[0];
    }
    std::string state() const { return cell(tbl_cobjs, call, col::cobjs::is); }

    call_class previous{};
};

TEST_F(handler_road_test, bob_rings_answers_and_either_side_hangs_up)
{
    for (const char* first : {"21", "11"}) {
        SCOPED_TRACE(first);
        if (!call_exists(call)) {
            call = new_call("attendant");
            caller = new_leg(call, true, "11", alice);
            tbl_registrations.clear();
        }
        const int callee = offer_to_bob();
        ASSERT_GT(callee, 0);
        EXPECT_EQ(state(), "noise");
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::state), "alerting");

        handle_leg_response(response(21, 180));
        EXPECT_EQ(state(), "ringing");
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::state), "alerting");

        handle_leg_response(response(21, 200));
        EXPECT_EQ(state(), "connected");
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::sc), "200");
        EXPECT_FALSE(terminated(callee));
        EXPECT_FALSE(terminated(caller));

        // One side hangs up; the system ends the other, whose end the
        // server half then reports.
        handle_hangup(hangup_event{str(first), str("bye"), str()});
        const int other = std::string(first) == "21" ? caller : callee;
        EXPECT_TRUE(terminated(other));
        handle_hangup(hangup_event{str(std::string(first) == "21" ? "11" : "21"), str("bye"), str()});
        EXPECT_FALSE(call_exists(call));
        EXPECT_EQ(tbl_legs.find_all(col::legs::ref, str(call, 0)).size(), 0);
    }
}

TEST_F(handler_road_test, the_caller_giving_up_while_bob_rings_ends_the_call)
{
    const int callee = offer_to_bob();
    ASSERT_GT(callee, 0);
    handle_leg_response(response(21, 180));
    handle_hangup(hangup_event{str("11"), str("cancel"), str()});
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::sc), "487");
    EXPECT_TRUE(terminated(callee));
    handle_hangup(hangup_event{str("21"), str("cancel"), str()});
    EXPECT_FALSE(call_exists(call));
}

TEST_F(handler_road_test, bob_refusing_ends_his_leg)
{
    const int callee = offer_to_bob();
    ASSERT_GT(callee, 0);
    handle_leg_response(response(21, 486));
    // Bob's mailbox took the call: it reports 487 until a message is kept.
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::sc), "487");
    EXPECT_TRUE(terminated(callee));
}

}  // namespace

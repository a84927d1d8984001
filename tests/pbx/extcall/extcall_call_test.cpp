// The external call object: how it is loaded from the call row (the number
// and the numbers still to try split out of "i3") and written back (only
// what changed, "i3" rebuilt from its two parts, nothing for a gone row).
#include "../call_test_fixture.h"
#include "pbx/call/call_start.h"
#include "pbx/extcall/extcall_call.h"
#include "pbx/extcall/place_external_call.h"

namespace {

class extcall_calls : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        call = new_call("extcall");
        leg = new_leg(call, true, "11", alice);
        tbl_cobjs.set(call, col::cobjs::iu, str(alice, 0), save::later);
    }
    std::map<str, str> row() const
    {
        std::map<str, str> cells;
        tbl_cobjs.get_row_map(call, cells);
        return cells;
    }

    int call = 0;
    int leg = 0;
};

}  // namespace

TEST_F(extcall_calls, the_fields_come_from_the_row_and_the_leg)
{
    const struct {
        const char* column;
        const char* value;
    } cells[] = {{"is", "noise"}, {"if", "$m/noise.wav"}, {"i1", "40"}, {"i2", "1234"},
                 {"i5", "x"},     {"i6", "12#"},          {"i4", "not read"}, {"i7", "not read"}};
    for (const auto& c : cells)
        tbl_cobjs.set(call, str(c.column), str(c.value), save::later);
    tbl_cobjs.set(call, col::cobjs::i3, str("2125550100 2125550101"), save::later);
    extcall_call x(call, 0);
    EXPECT_EQ(x.leg, leg);
    EXPECT_EQ(text(x.port_id), "11");
    EXPECT_EQ(x.user, alice);
    EXPECT_EQ(x.domain, domain);
    EXPECT_EQ(text(x.state), "noise");
    EXPECT_EQ(text(x.prompts), "$m/noise.wav");
    EXPECT_EQ(text(x.user_name), "40");
    EXPECT_EQ(text(x.pin), "1234");
    EXPECT_EQ(text(x.number), "2125550100");
    EXPECT_EQ(text(x.number_tail), "2125550101");
    EXPECT_EQ(text(x.i5), "x");
    EXPECT_EQ(text(x.digits), "12#");
}

TEST_F(extcall_calls, the_numbers_are_split_and_written_back_as_one_text)
{
    struct split_case {
        const char* i3;
        const char* number;
        const char* tail;
        const char* written;  // "i3" after an event that changed nothing
    };
    const split_case cases[] = {
        {"12345", "12345", "", "12345"},
        {"2125550100 2125550101 2125550102", "2125550100", "2125550101 2125550102",
         "2125550100 2125550101 2125550102"},
        {"2125550100   917", "2125550100", "917", "2125550100 917"},
        {"  555", "555", "", "555"},
        {"555\r\n", "555", "", "555"},
        {"", "", "", ""},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.i3);
        tbl_cobjs.set(call, col::cobjs::i3, str(c.i3), save::later);
        {
            extcall_call x(call, 0);
            EXPECT_EQ(text(x.number), c.number);
            EXPECT_EQ(text(x.number_tail), c.tail);
        }
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i3), c.written);
    }
}

TEST_F(extcall_calls, an_event_that_changes_nothing_writes_nothing)
{
    tbl_cobjs.set(call, col::cobjs::i3, str("12345 678"), save::later);
    tbl_cobjs.set(call, col::cobjs::is, str("num"), save::later);
    const std::map<str, str> before = row();
    { extcall_call x(call, 0); }
    EXPECT_EQ(row(), before);
}

TEST_F(extcall_calls, an_emptied_number_keeps_the_numbers_still_to_try)
{
    tbl_cobjs.set(call, col::cobjs::i3, str("12345 678"), save::later);
    {
        extcall_call x(call, 0);
        x.number.clear();
        x.state = str("num");
        x.digits = str("9");
    }
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i3), " 678");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), "num");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i6), "9");
    // Columns the object does not own are never written.
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i4), "");
}

TEST_F(extcall_calls, a_call_hung_up_during_the_event_gets_no_row_again)
{
    {
        extcall_call x(call, 0);
        x.state = str("busy");
        tbl_cobjs.delete_row(call);
    }
    EXPECT_FALSE(tbl_cobjs.row_exists(call));
    {
        extcall_call x(call, 0);
        x.state = str("busy");
        x.call = 0;  // handed to another application
    }
    EXPECT_FALSE(tbl_cobjs.row_exists(call));
}

TEST_F(extcall_calls, a_row_without_a_leg_gives_an_empty_port)
{
    const int bare = new_call("extcall");
    extcall_call x(bare, 0);
    EXPECT_EQ(x.leg, 0);
    EXPECT_TRUE(x.port_id.is_empty());
    EXPECT_EQ(x.user, 0);
    extcall_call none(987654, 0);
    EXPECT_EQ(none.domain, 0);
    EXPECT_TRUE(none.number.is_empty());
}

TEST_F(extcall_calls, the_registry_row_serves_the_type)
{
    const call_class* c = find_call_class(str("extcall"));
    ASSERT_NE(c, nullptr);
    for (bool present : {c->leg_hangup != nullptr, c->playback_ended != nullptr, c->dtmf_received != nullptr,
                         c->timeout_expired != nullptr, c->leg_hold != nullptr, c->start != nullptr,
                         c->leg_ringing != nullptr, c->leg_answered != nullptr, c->leg_failed != nullptr})
        EXPECT_TRUE(present);
    // A hold reaches the other party once the outside answered.
    EXPECT_FALSE(c->leg_hold(call, true, true));
    tbl_cobjs.set(call, col::cobjs::state, str("connected"), save::later);
    EXPECT_TRUE(c->leg_hold(call, true, true));
}

#include <gtest/gtest.h>

#include "call_port_fixture.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/port_passthrough.h"
#include "media/rtp_destinations.h"
#include "media/rtp_send.h"
#include "server/settings.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

class port_passthrough_test : public call_port_test {
protected:
    void SetUp() override
    {
        call_port_test::SetUp();
        srv_run_mutex.lock("port_passthrough_test", 1);
        stop_clock();
    }
    void TearDown() override
    {
        stop_clock();
        srv_run_mutex.unlock("port_passthrough_test", 2);
        call_port_test::TearDown();
    }
    static void stop_clock()
    {
        media_clock_timer.clear();
        media_clock_due.reset();
    }
};

call_port& set_up(int index, const char* call_id)
{
    call_port& p = *get_call_port(index);
    p.index = index;
    setup_call_port(p, str(call_id));
    // In the map, as a started call's port is: the clock finds it there.
    call_port_map.emplace(str(call_id), index);
    return p;
}

// a and b feed each other and nothing else.
void join(call_port& a, call_port& b)
{
    set_rtp_dest(a, {b.index});
    set_rtp_dest(b, {a.index});
}

}  // namespace

TEST_F(port_passthrough_test, a_plain_bridge_passes_through_until_a_listener_joins)
{
    call_port& a = set_up(200, "a@h");
    call_port& b = set_up(201, "b@h");
    join(a, b);
    determine_pt_mode(a);
    determine_pt_mode(b);
    EXPECT_EQ(a.pass_through, 1u);
    EXPECT_EQ(b.pass_through, 1u);
    EXPECT_TRUE(log_has("Port 200: RTP pass-through mode"));
    EXPECT_TRUE(log_has("Port 201: RTP pass-through mode"));
    // Neither port is made by the clock: the clock stops at its tick.
    a.sending = true;
    b.sending = true;
    a.sdp_destination = ip_address(str("\x7f\x00\x00\x01", 4), 40400);
    ASSERT_TRUE(update_rtp_destination(a));
    next_rtp_batch();
    EXPECT_FALSE(media_clock_timer.is_armed());
    EXPECT_EQ(a.packets_sent, 0);

    // A listener on a: back under the clock at once.
    call_port& l = set_up(202, "l@h");
    add_listener(a, l.index);
    EXPECT_EQ(a.pass_through, 0u);
    EXPECT_TRUE(log_has("Port 200: Media-aware pass-through mode"));
    EXPECT_TRUE(media_clock_timer.is_armed());
    remove_listener(a, l.index);
    EXPECT_EQ(a.pass_through, 1u);
}

TEST_F(port_passthrough_test, every_condition_of_the_bridge_is_needed)
{
    struct case_row {
        const char* name;
        void (*change)(call_port& a);
    } rows[] = {
        {"play list", [](call_port& a) { a.play_list = str("welcome.wav"); }},
        {"music on hold", [](call_port& a) { a.moh_file = str("moh.wav"); }},
        {"recorder", [](call_port& a) { a.recorders[str("r")] = port_recording(); }},
        {"on hold", [](call_port& a) { a.on_hold = true; }},
        {"conference", [](call_port& a) { a.conference = 3; }},
        {"two destinations", [](call_port& a) { a.rtp_dest.insert(203); }},
        {"no source", [](call_port& a) { a.relay[0].source = -1; a.relay[1].source = -1; }},
        {"two sources", [](call_port& a) { a.relay[0].source = 201; a.relay[1].source = 203; }},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.name);
        call_port& a = set_up(200, "a@h");
        call_port& b = set_up(201, "b@h");
        join(a, b);
        determine_pt_mode(a);
        ASSERT_EQ(a.pass_through, 1u);
        row.change(a);
        determine_pt_mode(a);
        EXPECT_EQ(a.pass_through, 0u);
        free_every_port();
    }
}

TEST_F(port_passthrough_test, the_setting_freezes_the_mode)
{
    call_port& a = set_up(200, "a@h");
    call_port& b = set_up(201, "b@h");
    join(a, b);
    srv_store_setting(int(setting::allow_pass_through), str("false"));
    determine_pt_mode(a);
    EXPECT_EQ(a.pass_through, 0u);
    srv_store_setting(int(setting::allow_pass_through), str("true"));
    determine_pt_mode(a);
    EXPECT_EQ(a.pass_through, 1u);
    // Already passing through: kept, even when the bridge would end now.
    srv_store_setting(int(setting::allow_pass_through), str("false"));
    a.on_hold = true;
    determine_pt_mode(a);
    EXPECT_EQ(a.pass_through, 1u);

    // A free port is left alone.
    call_port& free_port = *get_call_port(210);
    ASSERT_TRUE(free_port.is_free());
    srv_store_setting(int(setting::allow_pass_through), str("true"));
    free_port.pass_through = 0;
    determine_pt_mode(free_port);
    EXPECT_EQ(free_port.pass_through, 0u);
}

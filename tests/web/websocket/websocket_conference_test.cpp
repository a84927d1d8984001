// The "conference" action on the call rows: the room is chosen before the
// call is split, so without a room nothing changes; with one the user's own
// leg leaves for a call of its own and both halves become the room's.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pbx/call_test_fixture.h"
#include "pbx/conference/conferences.h"
#include "support/browser_client.h"
#include "web/websocket/websocket_commands.h"

namespace {

class websocket_conference_test : public call_test {
protected:
    static constexpr int open_room = 30, closed_room = 31;
    void SetUp() override
    {
        call_test::SetUp();
        tbl_conferences.clear();
        account(open_room, "conferences", "room-open");
        account(closed_room, "conferences", "room-closed");
        tbl_conferences.set(open_room, col::conferences::type, str("open"), save::later);
        tbl_conferences.set(closed_room, col::conferences::type, str("closed"), save::later);
        call = new_call("attendant");
        own_leg = new_leg(call, true, "5", alice);
        far_leg = new_leg(call, false, "6");
        page = std::make_unique<browser_client>(alice, domain);
        ASSERT_TRUE(page->is_open());
        take_posted_commands();
    }
    void TearDown() override
    {
        page.reset();
        tbl_conferences.clear();
        call_test::TearDown();
    }
    tcp_connection& connection()
    {
        for (auto& [id, c] : connection_map)
            if (c.account_id == alice)
                return c;
        return connection_map.begin()->second;
    }
    int call = 0, own_leg = 0, far_leg = 0;
    std::unique_ptr<browser_client> page;
};

TEST_F(websocket_conference_test, without_an_open_room_the_call_is_not_split)
{
    const int calls = tbl_cobjs.row_count();
    process_websocket_command(connection(), str("{\"action\":\"conference\",\"id\":\"leg-5@test\",\"room\":\"room-closed\"}"));
    EXPECT_TRUE(log_has("App conference: No suitable conference room found"));
    EXPECT_EQ(tbl_cobjs.row_count(), calls);
    EXPECT_EQ(cell(tbl_legs, own_leg, col::legs::ref), std::to_string(call));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i4), "");
}

TEST_F(websocket_conference_test, the_open_room_takes_both_halves_of_the_call)
{
    process_websocket_command(connection(), str("{\"action\":\"conference\",\"id\":\"leg-5@test\",\"room\":\"\"}"));
    const int own_call = std::stoi(cell(tbl_legs, own_leg, col::legs::ref));
    EXPECT_NE(own_call, call);
    EXPECT_EQ(cell(tbl_cobjs, own_call, col::cobjs::leg), std::to_string(own_leg));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::leg), std::to_string(far_leg));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), "conference");
    EXPECT_EQ(cell(tbl_cobjs, own_call, col::cobjs::type), "conference");
    // The far party's call is watched by the page; the user's own is not.
    EXPECT_EQ(connection().conference_watch.count(call), 1u);
    EXPECT_EQ(connection().conference_watch.count(own_call), 0u);
    // Both enter the user's own room.
    EXPECT_EQ(cell(tbl_cobjs, own_call, col::cobjs::i4), "-" + std::to_string(alice));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i4), "-" + std::to_string(alice));
}

} // namespace

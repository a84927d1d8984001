// Conference rooms through the whole program with sipp phones: two callers
// of a room without PIN are answered and share one conference, and the
// last one out ends it.
#include <memory>
#include <string>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_create.h"
#include "program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/threads.h"

namespace {

class conference_road : public sipp_road_test {
protected:
    // A room of the domain, written to the folder's tables; its row.
    static int add_room(int domain, const char* name, const char* intro)
    {
        ctrl_run_mutex.lock("conference_road", 1);
        const str id = create_user(domain, 0, {str(name)}, str("conferences"), true, false);
        const int row = tbl_conferences.new_row(true);
        tbl_conferences.set(row, col::conferences::intro, str(intro), true, false);
        tbl_users.set(id.to_int(), col::users::id, str(row, 0), true, false);
        ctrl_run_mutex.unlock("conference_road", 2);
        return id.to_int();
    }
};

}  // namespace

TEST_F(conference_road, two_callers_of_a_room_without_pin_share_one_conference)
{
    const int domain =
        prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    const int room = add_room(domain, "80", "none");
    served_pbx server([] {});
    start(server);
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    auto a = nudged_caller("phone_call_talk.xml", "40", "80", phone_a, "room-a@test", "a.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("a.log") << read_whole("output.txt");
    auto b = nudged_caller("phone_call_talk.xml", "41", "80", phone_b, "room-b@test", "b.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("b.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("b.log") << read_whole("output.txt");
    std::vector<std::map<std::string, std::string>> calls;
    ASSERT_TRUE(wait_until(
        [&] {
            calls = server.records("cobjs");
            return calls.size() == 2 && cell(calls[0], "is") == "conference" && cell(calls[1], "is") == "conference";
        },
        60000))
        << read_whole("output.txt");
    for (const auto& call : calls) {
        EXPECT_EQ(cell(call, "type"), "conference");
        EXPECT_EQ(cell(call, "iu"), std::to_string(room));
        EXPECT_EQ(cell(call, "i4"), "-" + std::to_string(room));
    }
    nudge(phone_a, "room-a@test");
    nudge(phone_b, "room-b@test");
    a->join();
    b->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

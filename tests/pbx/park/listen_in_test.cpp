// Listening in: the media paths each mode asks of the server half, and
// what the supervisor's leg row records.
#include "../presence/presence_fixture.h"
#include "pbx/park/listen_in.h"
#include "system/bridge/srv_catalogue.h"

namespace {

class listen_in : public presence_test {
protected:
    // The path commands posted, as "dest <a> <b>" and "listen <a> <b>".
    static std::vector<std::string> paths()
    {
        std::vector<std::string> out;
        for (const recorded_message& m : take_posted_commands()) {
            if (m.tag == cmd_change_rtp_dest)
                out.push_back("dest " + text(tlv_element(m.value, tlv_port_number)) + " " +
                              text(tlv_element(m.value, 2)));
            else if (m.tag == cmd_set_listener)
                out.push_back("listen " + text(tlv_element(m.value, tlv_port_number)));
        }
        return out;
    }
};

TEST_F(listen_in, each_mode_connects_its_paths)
{
    struct row {
        const char* mode;
        int legs;  // in the watched call
        std::vector<std::string> paths;
        bool listener;
    } cases[] = {
        {"barge", 2, {"dest 9 1", "dest 9 2", "dest 1 9", "dest 2 9"}, true},
        {"barge", 3, {"dest 9 1", "dest 9 3", "dest 1 9", "dest 3 9"}, true},
        {"teach", 2, {"dest 9 1", "dest 1 9", "dest 2 9"}, false},
        {"mixin", 2, {"dest 9 1"}, false},
        {"listen", 2, {"listen 1"}, true},
        {"unknown", 1, {"listen 1"}, true},
    };
    for (const row& c : cases) {
        tbl_legs.clear();
        tbl_cobjs.clear();
        const int call = new_call("attendant");
        const int target = new_leg(call, false, "1", bob);
        for (int i = 2; i <= c.legs; i++)
            new_leg(call, true, std::to_string(i).c_str());
        const int tapper = new_leg(new_call("starcode"), true, "9", carol);
        take_posted_commands();
        EXPECT_EQ(tap_call(target, tapper, str(c.mode)), 1);
        EXPECT_EQ(paths(), c.paths) << c.mode << " " << c.legs;
        EXPECT_EQ(cell(tbl_legs, tapper, col::legs::tap), c.mode);
        EXPECT_EQ(cell(tbl_legs, tapper, col::legs::listener), c.listener ? std::to_string(target) : "") << c.mode;
    }
}

}  // namespace

// The recording control of a user's current call (the "rec" of a plain
// HTTP request with Basic credentials), on the call's leg rows.
#include <string>

#include "rest_test_stand.h"
#include "web/control_call_recording.h"

namespace {

class recording_control_test : public rest_stand {
protected:
    void SetUp() override
    {
        rest_stand::SetUp();
        own_leg = make_leg(extension, "call-a", "7", "[{\"id\":\"tape\",\"filename\":\"recordings/a.wav\"}]");
        peer_leg = make_leg(other_extension, "call-b", "7", "[{\"id\":\"tape\",\"filename\":\"recordings/b.wav\"}]");
        other_call = make_leg(other_extension, "call-c", "8", "[{\"id\":\"tape\",\"filename\":\"recordings/c.wav\"}]");
    }

    static int make_leg(int account, const char* call_id, const char* ref, const char* recordings)
    {
        const int leg = tbl_legs.new_row(false);
        tbl_legs.set(leg, col::legs::ext, str(account, 0), save::later);
        tbl_legs.set(leg, col::legs::state, str("connected"), save::later);
        tbl_legs.set(leg, col::legs::id, str(call_id), save::later);
        tbl_legs.set(leg, col::legs::ref, str(ref), save::later);
        tbl_legs.set(leg, col::legs::reci, str(recordings), save::later);
        return leg;
    }

    void ask(const char* command) { control_call_recording(extension, str(command)); }

    static std::string cell(int leg, const str& column)
    {
        const str v = tbl_legs.get(leg, column);
        return std::string(v.data(), size_t(v.length()));
    }

    int own_leg = 0, peer_leg = 0, other_call = 0;
};

TEST_F(recording_control_test, mute_abort_and_unknown_commands_act_on_the_users_call_only)
{
    struct step {
        const char* command;
        const char* own_rm;
        const char* peer_rm;
    };
    const step steps[] = {
        {"mute", "mute", "mute"},
        {"mute", "mute", "mute"},
        {"MUTE", "mute", "mute"},
        {"unmute", "", ""},
    };
    for (const step& s : steps) {
        ask(s.command);
        EXPECT_EQ(cell(own_leg, col::legs::rm), s.own_rm) << s.command;
        EXPECT_EQ(cell(peer_leg, col::legs::rm), s.peer_rm) << s.command;
        EXPECT_EQ(cell(other_call, col::legs::rm), "") << s.command;
    }
    // (Repeated lines fold into one.)
    EXPECT_FALSE(logged("User 40 muted recording").empty());
    ask("abort");
    EXPECT_EQ(cell(own_leg, col::legs::reci), "");
    EXPECT_EQ(cell(peer_leg, col::legs::reci), "");
    EXPECT_NE(cell(other_call, col::legs::reci), "");
    EXPECT_EQ(logged("User 40 aborted recording of recordings/a.wav").size(), 1u);
    EXPECT_EQ(logged("User 40 aborted recording of recordings/b.wav").size(), 1u);
}

TEST_F(recording_control_test, without_a_connected_call_nothing_happens)
{
    tbl_legs.set(own_leg, col::legs::state, str("ringing"), save::later);
    ask("mute");
    EXPECT_EQ(cell(peer_leg, col::legs::rm), "");
    EXPECT_TRUE(logged("User 40 muted").empty());
}

} // namespace

// Which ports hear each other: destination changes, joined ports and the
// mute flags, driven by the commands as the control half builds them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "db/schema.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/call_port_map.h"
#include "media/conference_mixer.h"
#include "server/media_paths.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "support/control_standin.h"
#include "system/threads.h"

namespace {

class media_paths : public server_test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void TearDown() override
    {
        srv_run_mutex.lock("media_paths_test", 1);
        for (int i = 0; i < call_port_count; i++)
            if (!get_call_port(i)->is_free())
                erase_call_port(i);
        call_port_map.clear();
        clear_conference_rooms();
        srv_run_mutex.unlock("media_paths_test", 2);
        take_posted_commands();
        server_test::TearDown();
    }
};

call_port& live_port(const char* call_id)
{
    srv_run_mutex.lock("live_port", 1);
    const int index = allocate_call_port(str(call_id), str("tag"));
    call_port& port = *get_call_port(index);
    setup_call_port(port, str(call_id));
    srv_run_mutex.unlock("live_port", 2);
    return port;
}

std::string number(const call_port& port)
{
    return std::to_string(port.index);
}

// The command the builder posted, run by its real handler.
template <typename fn>
void build_and_run(fn&& builder)
{
    ctrl_run_mutex.lock("build_and_run", 1);
    builder();
    ctrl_run_mutex.unlock("build_and_run", 2);
    run_posted_commands();
}

void run_command(int tag, const str& elements)
{
    srv_run_mutex.lock("run_command", 1);
    dispatch_srv_commands(tlv_encode(tag, elements));
    srv_run_mutex.unlock("run_command", 2);
}

// The sources that feed the port through its relay slots, by kind 0.
std::set<int> fed_by(const call_port& port)
{
    std::set<int> sources;
    for (const relay_slot& slot : port.relay)
        if (slot.source >= 0 && slot.kind == 0)
            sources.insert(slot.source);
    return sources;
}

}  // namespace

TEST_F(media_paths, builders_write_their_elements)
{
    ctrl_run_mutex.lock("test", 1);
    change_rtp_dest(str("3"), str("dest@h"));
    clear_rtp_dest(str("a@h"));
    connect_calls(str("3"), str("b@h"));
    mute_call(str("3"), true, 0);
    conference_mute(str("12"), false);
    ctrl_run_mutex.unlock("test", 2);
    const std::vector<recorded_message> posted = take_posted_commands();
    ASSERT_EQ(posted.size(), 5u);
    struct row {
        int tag;
        std::vector<std::pair<int, const char*>> elements;
    } rows[] = {
        {6, {{19, "3"}, {2, "dest@h"}}},
        {7, {{240, "a@h"}}},
        {10, {{19, "3"}, {240, "b@h"}}},
        {4, {{19, "3"}, {84, "true"}}},
        {9, {{30, "12"}, {84, "false"}}},
    };
    for (size_t i = 0; i < posted.size(); i++) {
        EXPECT_EQ(posted[i].tag, rows[i].tag);
        const std::vector<recorded_message> elements = tlv_elements(posted[i].value);
        ASSERT_EQ(elements.size(), rows[i].elements.size()) << rows[i].tag;
        for (size_t j = 0; j < elements.size(); j++) {
            EXPECT_EQ(elements[j].tag, rows[i].elements[j].first);
            EXPECT_EQ(to_std(elements[j].value), rows[i].elements[j].second);
        }
    }
}

TEST_F(media_paths, connecting_ports_makes_each_hear_the_others)
{
    call_port& a = live_port("join-a@h");
    call_port& b = live_port("join-b@h");
    call_port& c = live_port("join-c@h");

    // The same port twice joins nothing.
    build_and_run([&] { connect_calls(str(number(a).c_str()), str("join-a@h")); });
    EXPECT_TRUE(a.rtp_dest.empty());

    build_and_run([&] { connect_calls(str(number(a).c_str()), str("join-b@h")); });
    EXPECT_EQ(a.rtp_dest, (std::set<int32_t>{b.index}));
    EXPECT_EQ(b.rtp_dest, (std::set<int32_t>{a.index}));
    EXPECT_EQ(fed_by(a), (std::set<int>{b.index}));
    EXPECT_EQ(fed_by(b), (std::set<int>{a.index}));
    EXPECT_TRUE(a.sending);
    EXPECT_TRUE(b.sending);

    // Three ports, one of them free: the others join, one lookup error.
    str three = tlv_encode(19, str(number(a).c_str()));
    three.append(tlv_encode(19, str("1001")));
    three.append(tlv_encode(240, str("join-b@h")));
    three.append(tlv_encode(240, str("join-c@h")));
    run_command(cmd_connect_calls, three);
    EXPECT_EQ(log_count("lookup_index error: Call port index is 1001"), 1);
    EXPECT_EQ(a.rtp_dest, (std::set<int32_t>{b.index, c.index}));
    EXPECT_EQ(b.rtp_dest, (std::set<int32_t>{a.index, c.index}));
    EXPECT_EQ(c.rtp_dest, (std::set<int32_t>{a.index, b.index}));
}

TEST_F(media_paths, destinations_are_added_removed_and_cleared)
{
    call_port& a = live_port("dest-a@h");
    call_port& b = live_port("dest-b@h");
    call_port& c = live_port("dest-c@h");
    build_and_run([&] { change_rtp_dest(str(number(a).c_str()), str(number(b).c_str())); });
    EXPECT_EQ(a.rtp_dest, (std::set<int32_t>{b.index}));
    EXPECT_EQ(fed_by(b), (std::set<int>{a.index}));
    EXPECT_TRUE(b.rtp_dest.empty()) << "only one way";

    // Already there: nothing changes, sending restarts all the same.
    srv_run_mutex.lock("test", 1);
    a.sending = false;
    srv_run_mutex.unlock("test", 2);
    build_and_run([&] { change_rtp_dest(str(number(a).c_str()), str(number(b).c_str())); });
    EXPECT_EQ(a.rtp_dest, (std::set<int32_t>{b.index}));
    EXPECT_EQ(fed_by(b), (std::set<int>{a.index}));
    EXPECT_TRUE(a.sending);

    // Several adds and removes in one command, a Call-ID and a free port
    // among them.
    str change = tlv_encode(19, str(number(a).c_str()));
    change.append(tlv_encode(2, str("dest-c@h")));
    change.append(tlv_encode(2, str("1002")));
    change.append(tlv_encode(139, str(number(b).c_str())));
    run_command(cmd_change_rtp_dest, change);
    EXPECT_EQ(a.rtp_dest, (std::set<int32_t>{c.index}));
    EXPECT_TRUE(fed_by(b).empty());
    EXPECT_EQ(fed_by(c), (std::set<int>{a.index}));
    EXPECT_TRUE(log_has("lookup_index error: Call port index is 1002"));

    // A port that names no port: nothing at all.
    str nobody = tlv_encode(19, str("1003"));
    nobody.append(tlv_encode(2, str(number(b).c_str())));
    run_command(cmd_change_rtp_dest, nobody);
    EXPECT_TRUE(fed_by(b).empty());

    build_and_run([&] { clear_rtp_dest(str(number(a).c_str())); });
    EXPECT_TRUE(a.rtp_dest.empty());
    EXPECT_TRUE(fed_by(c).empty());
    // Again, on a port without destinations: nothing.
    build_and_run([&] { clear_rtp_dest(str(number(a).c_str())); });
    EXPECT_TRUE(a.rtp_dest.empty());
}

TEST_F(media_paths, mute_flags_compare_exactly)
{
    call_port& a = live_port("mute@h");
    struct row {
        const char* flag;
        bool muted;
    } rows[] = {{"true", true}, {"TRUE", false}, {"true", true}, {"false", false}, {"True", false}, {"", false}};
    for (const row& r : rows) {
        str elements = tlv_encode(19, str(number(a).c_str()));
        elements.append(tlv_encode(84, str(r.flag)));
        run_command(cmd_call_mute, elements);
        EXPECT_EQ(a.muted, r.muted) << r.flag;
    }
    build_and_run([] { mute_call(str("mute@h"), true, 0); });
    EXPECT_TRUE(a.muted);

    // A room that does not exist: nothing, without a message.
    reset_log();
    build_and_run([] { conference_mute(str("55"), true); });
    EXPECT_EQ(find_conference(55), nullptr);
    EXPECT_TRUE(captured_log().empty());
}

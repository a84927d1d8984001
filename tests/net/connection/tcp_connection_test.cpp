// The connection object: its idle time-out, the streamed answer of a file,
// and what its removal tells the rest of the system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/connection_test_peer.h"
#include "server/received_sip.h"
#include "services/csta/csta.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/threads.h"
#include "support/connection_test_peer.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/connection/connection_events.h"

namespace {

class tcp_connection_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry_assign_defaults();
        start_log_capture();
        clear_received_sip_posts();
        ctrl_run_mutex.lock("tcp_connection_test", 1);
    }
    void TearDown() override
    {
        remove_all_connections();
        close_retired_connections();
        ctrl_run_mutex.unlock("tcp_connection_test", 2);
        stop_log_capture();
    }
};

TEST_F(tcp_connection_test, the_idle_time_out_only_grows_unless_forced)
{
    struct timeout_case {
        const char* name;
        int kind;
        int64_t ms;
        bool force;
        int64_t expected;
        bool armed;
    };
    const std::vector<timeout_case> cases = {
        {"8 s keeps 60 s", connection_http, 8000, false, 60000, true},
        {"600 s raises it", connection_http, 600000, false, 600000, true},
        {"forced 500 ms lowers it", connection_sip, 500, true, 500, true},
        {"0: re-armed as it is", connection_http, 0, false, 60000, true},
        {"a WebSocket keeps its own", connection_websocket, 600000, true, 60000, false},
    };
    for (const timeout_case& k : cases) {
        tcp_connection c;
        c.id = 77;
        c.kind = k.kind;
        c.arm_idle_timer(k.ms, k.force);
        EXPECT_EQ(c.idle_timeout_ms, k.expected) << k.name;
        EXPECT_EQ(c.idle_timer.queue != nullptr, k.armed) << k.name;
    }
}

TEST_F(tcp_connection_test, a_file_is_streamed_in_pieces_and_closed_at_its_end)
{
    tcp_connection c;
    connection_peer peer;
    ASSERT_TRUE(peer.connect(c));
    EXPECT_FALSE(c.pump_output()) << "no audio and no file";
    const std::string content(70000, 'f');
    {
        const int fd = open("stream.bin", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
        close(fd);
    }
    c.file_descriptor = open("stream.bin", O_RDONLY);
    ASSERT_GE(c.file_descriptor, 0);
    EXPECT_TRUE(c.is_streaming());
    int pieces = 0;
    while (c.pump_output())
        pieces++;
    EXPECT_EQ(pieces, 3);
    EXPECT_EQ(c.file_descriptor, -1);
    EXPECT_FALSE(c.is_streaming());
    while (c.socket.has_output())
        c.flush();
    EXPECT_EQ(peer.read_until(content).size(), content.size());
    unlink("stream.bin");
}

TEST_F(tcp_connection_test, removal_tells_what_went_by_kind)
{
    struct removal_case {
        int kind;
        const char* line;
    };
    const std::vector<removal_case> cases = {
        {connection_sip, "Delete SIP connection %d from 127.0.0.1:"},
        {connection_csta, "Delete CSTA connection %d from 127.0.0.1:"},
        {connection_websocket, "Delete websocket connection %d from 127.0.0.1:"},
        {connection_ftp, "Delete FTP connection %d from 127.0.0.1:"},
        {connection_ftp_data, "Delete FTP DATA connection %d from 127.0.0.1:"},
        {connection_http, "Delete HTTP connection %d from 127.0.0.1:"},
        {connection_detect, "Delete HTTP connection %d from 127.0.0.1:"},
    };
    connection_peer peer;
    int64_t id = 5000000000LL;   // beyond 32 bits: ids never wrap
    for (const removal_case& k : cases) {
        clear_received_sip_posts();
        web_sessions[str("s1")].value(str("domain")) = str("1");
        tcp_connection& c = connection_map[id];
        c.id = id;
        c.kind = k.kind;
        c.session_id = str("s1");
        c.wrtc_registration_id = str("no-such-registration");
        c.wrtc_line = str("line");
        ASSERT_TRUE(peer.connect(c));
        remove_connection(id);
        EXPECT_EQ(connection_map.count(id), 0u);
        std::string line = k.line;
        line.replace(line.find("%d"), 2, std::to_string(id));
        EXPECT_TRUE(log_has(line, true)) << line;
        EXPECT_EQ(received_sip_post_count(), k.kind == connection_sip ? 1 : 0) << line;
        if (k.kind == connection_sip) {
            EXPECT_EQ(text_of(received_sip_posts()[0].connection), "tcp:" + std::to_string(id));
            EXPECT_TRUE(received_sip_posts()[0].packet.is_empty());
        }
        // A CSTA connection takes its application session with it; other
        // connections leave a web session of that id alone.
        EXPECT_EQ(web_sessions.count(str("s1")), k.kind == connection_csta ? 0u : 1u) << line;
        web_sessions.erase(str("s1"));
        id++;
    }
    remove_connection(id + 100);   // not there: nothing happens
    EXPECT_EQ(connection_server_stats_json(), str("{\"tunnel_map\":0,\"fcm_calls\":0,\"challenges\":0}"));
}

TEST_F(tcp_connection_test, the_idle_timer_retires_the_connection_for_the_main_loop)
{
    tcp_connection& c = connection_map[9];
    c.id = 9;
    connection_peer peer;
    ASSERT_TRUE(peer.connect(c));
    c.arm_idle_timer(1, true);
    // Run the job queue as the job thread would.
    for (int i = 0; i < 200 && connection_map.count(9) == 1; i++) {
        ctrl_run_mutex.unlock("tcp_connection_test", 3);
        usleep(10000);
        ctrl_run_mutex.lock("tcp_connection_test", 4);
        time_ns now;
        int32_t first = 0;
        if (job_queue.delay(now, first) == 0)
            job_queue.next();
    }
    EXPECT_EQ(connection_map.count(9), 0u);
    // The socket stays open until the main loop closes the retired ones.
    EXPECT_EQ(peer.read_for(100), "");
    close_retired_connections();
    EXPECT_EQ(peer.read_until("x", 2000), "");
}

} // namespace

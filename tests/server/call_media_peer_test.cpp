// Two legs of one call, driven only by the control half's commands, between
// two real RTP endpoints (a python peer each): command 10 joins them so
// that each peer hears the other, and the call's packet capture, started by
// command 72 for both legs, holds the SIP of each leg (one of them kept from
// before the capture began) and the RTP of both, as capinfos and tshark
// read it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/call_port_map.h"
#include "media/codec_table.h"
#include "media/media_file_support.h"
#include "media/media_tools.h"
#include "media/rtp_destinations.h"
#include "media/rtp_send.h"
#include "net/udp_socket.h"
#include "server/media_file_commands.h"
#include "server/media_paths.h"
#include "server/pcap_sip.h"
#include "server/rtp_thread.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server_fixture.h"
#include "support/missing_tool.h"
#include "system/threads.h"

namespace {

const str loopback("\x7f\x00\x00\x01", 4);

class call_media_peer : public server_test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        server_test::SetUp();
        init_codec_table();
        if (!have_tool("tshark") || !have_tool("capinfos") || !have_tool("/usr/bin/python3"))
            SKIP_FOR_MISSING_TOOL() << "tshark, capinfos or python3 missing";
    }
    void TearDown() override
    {
        srv_run_mutex.lock("test", 1);
        media_clock_timer.clear();
        media_clock_due.reset();
        for (int i = 0; i < call_port_count; i++)
            if (!get_call_port(i)->is_free())
                erase_call_port(i);
        call_port_map.clear();
        srv_run_mutex.unlock("test", 2);
        drive_media_queue();
        take_written_events();
        ctrl_run_mutex.lock("test", 3);
        for (int row = tbl_legs.first(); row > 0; row = tbl_legs.first())
            tbl_legs.delete_row(row);
        for (int row = tbl_cobjs.first(); row > 0; row = tbl_cobjs.first())
            tbl_cobjs.delete_row(row);
        ctrl_run_mutex.unlock("test", 4);
        server_test::TearDown();
    }
};

call_port& media_port(const char* call_id)
{
    srv_run_mutex.lock("test", 1);
    const int index = allocate_call_port(str(call_id), str("1"));
    call_port& p = *get_call_port(index);
    setup_call_port(p, str(call_id));
    EXPECT_TRUE(p.rtp_socket_v4.open(0, loopback, false));
    p.local_rtp_address = ip_address(loopback, p.rtp_socket_v4.get_local_port());
    p.send_v6 = false;
    p.ptime = 20;
    p.srtp_send_key.clear();
    p.remote_payloads.set(0, codec_pcmu);
    p.send_codec = codec_pcmu;
    // The peers announce no address: their media is answered where it
    // comes from.
    p.symmetric_rtp = true;
    srv_run_mutex.unlock("test", 2);
    return p;
}

// A python RTP peer toward the port; its last line is its tally.
struct rtp_peer {
    std::thread runner;
    std::atomic<bool> done{false};
    std::string output;
    int status = -1;

    void start(int target_port)
    {
        const std::string command = "/usr/bin/python3 " + std::string(PBX_TEST_DATA) + "/rtp/rtp_peer.py " +
                                    std::to_string(target_port) + " 150 60 90";
        runner = std::thread([this, command] {
            output = run_command(command, status);
            done = true;
        });
    }
};

int count_lines(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

}  // namespace

TEST_F(call_media_peer, joined_legs_carry_rtp_both_ways_into_the_call_capture)
{
    call_port& a = media_port("leg-a@h");
    call_port& b = media_port("leg-b@h");
    const int a_port = a.rtp_socket_v4.get_local_port();
    const int b_port = b.rtp_socket_v4.get_local_port();
    const ip_address phone(loopback, 5062);
    const ip_address us(loopback, 5060);

    ctrl_run_mutex.lock("test", 1);
    tbl_cobjs.get_or_create_row(31);
    tbl_legs.get_or_create_row(1);
    tbl_legs.get_or_create_row(2);
    tbl_cobjs.set(31, col::cobjs::domain, str("1"), save::later);
    tbl_legs.set(1, col::legs::ref, str("31"), save::later);
    tbl_legs.set(1, col::legs::id, str(a.index, 0), save::later);
    tbl_legs.set(1, col::legs::cid, str("leg-a@h"), save::later);
    tbl_legs.set(2, col::legs::ref, str("31"), save::later);
    tbl_legs.set(2, col::legs::id, str(b.index, 0), save::later);
    tbl_legs.set(2, col::legs::cid, str("leg-b@h"), save::later);
    // Sent before anyone asked for a capture: the port keeps it.
    add_pcap_sip(a.index, str("INVITE sip:200@h SIP/2.0\r\nCall-ID: leg-a@h\r\nContent-Length: 0\r\n\r\n"), us,
                 phone);
    set_call_pcap(str("leg-a@h"), 31);
    connect_calls(str(a.index, 0), str(b.index, 0));
    ctrl_run_mutex.unlock("test", 2);
    run_posted_commands();
    EXPECT_EQ(a.rtp_dest, (std::set<int32_t>{b.index}));
    EXPECT_EQ(b.rtp_dest, (std::set<int32_t>{a.index}));
    EXPECT_TRUE(a.is_capturing());
    EXPECT_TRUE(b.is_capturing());

    ctrl_run_mutex.lock("test", 3);
    const std::string stem = to_std(tbl_cobjs.get(31, col::cobjs::pcap));
    add_pcap_sip(b.index, str("SIP/2.0 200 Ok\r\nCall-ID: leg-b@h\r\nContent-Length: 0\r\n\r\n"), us, phone);
    ctrl_run_mutex.unlock("test", 4);
    run_posted_commands();

    rtp_peer first, second;
    first.start(a_port);
    second.start(b_port);
    rtp_thread_state state;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    srv_run_mutex.lock("test", 5);
    while (!(first.done && second.done) && std::chrono::steady_clock::now() < until)
        rtp_pass(state);
    srv_run_mutex.unlock("test", 6);
    first.runner.join();
    second.runner.join();
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_GE(a.packets_sent, 60);
    EXPECT_GE(b.packets_sent, 60);
    if (HasFailure()) {
        std::printf("sym %d learned %s codec %d\n", a.symmetric_rtp, to_std(a.learned_source.to_string()).c_str(), a.receive_codec);
        std::printf("received %d %d dest %s %s pt %u %u sending %d %d\n", a.packets_received, b.packets_received,
                    to_std(a.rtp_socket_v4.get_destination().to_string()).c_str(),
                    to_std(b.rtp_socket_v4.get_destination().to_string()).c_str(), a.pass_through, b.pass_through,
                    a.sending, b.sending);
    }
    if (HasFailure())
        for (const std::string& line : captured_log())
            if (line.find("Port") != std::string::npos)
                std::printf("%s\n", line.c_str());

    // The last leg to go closes the file.
    srv_run_mutex.lock("test", 7);
    erase_call_port(a.index);
    erase_call_port(b.index);
    srv_run_mutex.unlock("test", 8);
    ASSERT_TRUE(drive_media_queue());
    const std::string file = stem + "-001f.pcap";
    int status = 0;
    const std::string info = run_command("capinfos -c " + file + " 2>&1", status);
    ASSERT_EQ(status, 0) << info;
    const std::string sip = run_command("tshark -r " + file + " -Y sip -T fields -e sip.Call-ID 2>/dev/null", status);
    EXPECT_EQ(sip, "leg-a@h\nleg-b@h\n");
    const std::string streams = run_command("tshark -r " + file + " -d udp.port==" + std::to_string(a_port) +
                                                ",rtp -d udp.port==" + std::to_string(b_port) +
                                                ",rtp -q -z rtp,streams 2>&1",
                                            status);
    // Each peer to its leg and each leg to its peer.
    EXPECT_EQ(count_lines(streams, "g711U"), 4) << streams;
}

TEST_F(call_media_peer, a_prompt_list_plays_to_the_peer_and_reports_its_end)
{
    call_port& a = media_port("prompt@h");
    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback, false));
    srv_run_mutex.lock("test", 1);
    a.sdp_destination = ip_address(loopback, peer.get_local_port());
    update_rtp_destination(a);
    // The port's clock runs, as it does once a call's media has started.
    start_sending(a);
    srv_run_mutex.unlock("test", 2);
    // Half a second of silence, then a 200 ms tone: 35 frames of 20 ms.
    str elements = tlv_encode(19, str(a.index, 0));
    elements.append(tlv_encode(100, str("false")));
    elements.append(tlv_encode(16, str("false")));
    elements.append(tlv_encode(99, str("space5 dtmf:5:200")));
    elements.append(tlv_encode(98, str("true")));
    nastel_post(tlv_encode(cmd_set_playfile, elements));
    run_posted_commands();

    auto ended = [] {
        int n = 0;
        event_queue.mutex.lock("test", 3);
        for (const str& e : event_queue.events) {
            str rest = e, value;
            int tag = 0;
            while (tlv_decode_next(rest, tag, value))
                n += tag == evt_playback_end;
        }
        event_queue.mutex.unlock("test", 4);
        return n;
    };
    int received = 0;
    rtp_thread_state state;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    srv_run_mutex.lock("test", 5);
    while (ended() == 0 && std::chrono::steady_clock::now() < until) {
        rtp_pass(state);
        str data;
        ip_address from;
        while (peer.receive(data, from))
            received++;
    }
    srv_run_mutex.unlock("test", 6);
    EXPECT_EQ(ended(), 1);
    EXPECT_GE(received, 30);
    EXPECT_TRUE(a.play_list.is_empty()) << "a list that does not loop is cleared at its end";
}

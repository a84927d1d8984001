#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/callback.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/port_receive.h"
#include "media/rtp_destinations.h"
#include "net/stun.h"
#include "net/network_flags.h"
#include "net/udp_socket.h"
#include "server/rtp_thread.h"
#include "server/settings.h"
#include "server_fixture.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

class rtp_thread : public server_test {
protected:
    void TearDown() override
    {
        srv_run_mutex.lock("test", 1);
        for (int i = 0; i < call_port_count; i++)
            if (!get_call_port(i)->is_free())
                erase_call_port(i);
        srv_run_mutex.unlock("test", 2);
        server_test::TearDown();
    }
};

const str loopback("\x7f\x00\x00\x01", 4);

// A port in the Call-ID map with its IPv4 RTP and RTCP sockets on loopback.
call_port& media_port(const char* call_id)
{
    srv_run_mutex.lock("test", 1);
    const int index = allocate_call_port(str(call_id), str("1"));
    call_port& p = *get_call_port(index);
    p.index = index;
    setup_call_port(p, str(call_id));
    EXPECT_TRUE(p.rtp_socket_v4.open(0, loopback, false));
    EXPECT_TRUE(p.rtcp_socket_v4.open(0, loopback, false));
    p.send_v6 = false;
    srv_run_mutex.unlock("test", 2);
    return p;
}

// Runs passes on the calling thread until done() holds or the generous
// limit runs out.
template <typename fn>
bool run_passes_until(rtp_thread_state& state, fn&& done, int limit_ms = 30000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    srv_run_mutex.lock("test", 1);
    bool ok = false;
    while (!(ok = done()) && std::chrono::steady_clock::now() < until)
        rtp_pass(state);
    srv_run_mutex.unlock("test", 2);
    return ok;
}

bool wait_readable(udp_socket& socket)
{
    pollfd entry{socket.get_fd(), POLLIN, 0};
    return ::poll(&entry, 1, 30000) == 1;
}

bool wait_readable_within(int fd, int limit_ms)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, limit_ms) == 1;
}

// Event 25 "dtlsstart" posts that reached the control half's queue.
int count_dtls_starts()
{
    int n = 0;
    event_queue.mutex.lock("test", 1);
    for (const str& e : event_queue.events)
        if (to_std(e).find("dtlsstart") != std::string::npos)
            n++;
    event_queue.mutex.unlock("test", 2);
    return n;
}

std::atomic<int64_t> job_ran_at{0};
void note_job()
{
    job_ran_at = time_ns::now().value;
}

bool wake_fd_registered()
{
    timer_mutex.lock("test", 1);
    const bool registered = rtp_timer_queue.wake_fd >= 0;
    timer_mutex.unlock("test", 2);
    return registered;
}

}  // namespace

// A timer armed from another thread while the RTP thread polls its media
// sockets ends the poll through the wake-up descriptor, rather than at the
// poll's time-out.
TEST_F(rtp_thread, a_timer_armed_during_the_poll_wakes_it)
{
    media_port("wake@h");
    rtp_thread_state state;
    ASSERT_GE(state.wake_fd, 0);
    timeout job;
    int64_t best_ms = INT64_MAX;
    bool woken = false;
    // The arming thread may be held up past a whole poll on a loaded host:
    // attempts go on (up to fifty) until one was woken in time.
    for (int attempt = 0; attempt < 50 && !(woken && best_ms < 200); attempt++) {
        job_ran_at = 0;
        const int64_t wakeups_before = rtp_poll_wakeups;
        std::atomic<int64_t> armed_at{0};
        std::thread arming([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!wake_fd_registered() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            armed_at = time_ns::now().value;
            job.callback(rtp_timer_queue, 0, callback_argument(note_job));
        });
        ASSERT_TRUE(run_passes_until(state, [] { return job_ran_at != 0; }));
        arming.join();
        best_ms = std::min(best_ms, (job_ran_at - armed_at) / 1000000);
        woken = woken || rtp_poll_wakeups > wakeups_before;
    }
    EXPECT_TRUE(woken);
    // Without the wake-up the job would wait for the rest of the poll's
    // 200 ms; the best of the attempts comes in under it even when loaded.
    EXPECT_LT(best_ms, 200);
}

TEST_F(rtp_thread, datagrams_reach_the_port_and_stun_is_answered)
{
    call_port& p = media_port("media@h");
    srv_run_mutex.lock("test", 1);
    p.local_ice_ufrag = str("locl");
    p.local_ice_pwd = str("local-password-0123456789");
    p.remote_ice_ufrag = str("remt");
    p.remote_ice_pwd = str("remote-password-0123456789");
    // RTCP of the followed stream latches its source.
    p.remote_ssrc = str("\x0a\x0b\x0c\x0d", 4);
    srv_run_mutex.unlock("test", 2);
    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback, false));
    rtp_thread_state state;

    // RTP and RTCP go to their handlers.
    const port_receive_counts before = port_received;
    peer.set_destination(ip_address(loopback, p.rtp_socket_v4.get_local_port()));
    ASSERT_TRUE(peer.send(str("\x80\x00\x00\x01 rtp payload", 16)));
    peer.set_destination(ip_address(loopback, p.rtcp_socket_v4.get_local_port()));
    ASSERT_TRUE(peer.send(str("\x81\xc9\x00\x01\x0a\x0b\x0c\x0d", 8)));
    EXPECT_TRUE(run_passes_until(state, [&] {
        return port_received.rtp > before.rtp && p.rtcp_source.port == peer.get_local_port();
    }));
    EXPECT_EQ(port_received.last_port, p.index);

    // A STUN message with a wrong cookie is logged and still handed on.
    const int64_t rtp_before = port_received.rtp;
    peer.set_destination(ip_address(loopback, p.rtp_socket_v4.get_local_port()));
    ASSERT_TRUE(peer.send(str("\x00\x01\x00\x00\x01\x02\x03\x04" "abcdefghijkl", 20)));
    EXPECT_TRUE(run_passes_until(state, [&] { return port_received.rtp > rtp_before; }));
    EXPECT_TRUE(log_has("Port " + std::to_string(p.index) + ": STUN binding has wrong cookie"));
    EXPECT_EQ(mutex_alerts(), "");

    // A valid Binding request: a success response and a check of our own,
    // both to the source; the socket keeps the source as its destination.
    stun_message request(stun_binding_request, str(), true);
    *request.slot(stun_attribute_username) = str("locl:remt");
    *request.slot(stun_attribute_ice_controlled) = str("abcdefgh");
    request.set_integrity_key(p.local_ice_pwd);
    request.set_fingerprint();
    ASSERT_TRUE(peer.send(request.encode()));
    str answer;
    ip_address from;
    EXPECT_TRUE(run_passes_until(state, [&] { return p.rtp_socket_v4.get_destination().port != 0; }));
    ASSERT_TRUE(wait_readable(peer));
    ASSERT_TRUE(peer.receive(answer, from));
    stun_message response(answer, true);
    EXPECT_EQ(response.type, stun_binding_success);
    EXPECT_TRUE(response.check_integrity(p.local_ice_pwd));
    EXPECT_TRUE(response.check_fingerprint());
    EXPECT_EQ(response.transaction_id, request.transaction_id);
    str check;
    ASSERT_TRUE(wait_readable(peer));
    ASSERT_TRUE(peer.receive(check, from));
    stun_message binding(check, true);
    EXPECT_EQ(binding.type, stun_binding_request);
    EXPECT_EQ(to_std(binding.attribute(stun_attribute_username)), "remt:locl");
    EXPECT_TRUE(binding.check_integrity(p.remote_ice_pwd));
    // The peer is controlled: ours controls and nominates (RFC 8445 7.1).
    EXPECT_EQ(binding.attribute(stun_attribute_priority).length(), 4);
    EXPECT_EQ(binding.attribute(stun_attribute_ice_controlling).length(), 8);
    EXPECT_FALSE(binding.attribute(stun_attribute_use_candidate).is_empty());
    EXPECT_EQ(p.rtp_socket_v4.get_destination().port, peer.get_local_port());
    EXPECT_EQ(p.learned_source.port, peer.get_local_port());
}

TEST_F(rtp_thread, pass_through_packets_go_unchanged_to_every_listener)
{
    call_port& p = media_port("pt@h");
    call_port& l1 = media_port("pt-l1@h");
    call_port& l2 = media_port("pt-l2@h");
    udp_socket sender, receiver1, receiver2;
    ASSERT_TRUE(sender.open(0, loopback, false));
    ASSERT_TRUE(receiver1.open(0, loopback, false));
    ASSERT_TRUE(receiver2.open(0, loopback, false));
    srv_run_mutex.lock("test", 1);
    ASSERT_TRUE(p.passthrough_streams[1].rtp_socket.open(0, loopback, false));
    ASSERT_TRUE(l1.passthrough_streams[1].rtp_socket.open(0, loopback, false));
    ASSERT_TRUE(l2.passthrough_streams[1].rtp_socket.open(0, loopback, false));
    l1.passthrough_streams[1].rtp_peer = ip_address(loopback, receiver1.get_local_port());
    l2.passthrough_streams[1].rtp_peer = ip_address(loopback, receiver2.get_local_port());
    p.listeners = {l1.index, l2.index};
    const int received_before = p.packets_received;
    srv_run_mutex.unlock("test", 2);

    const std::string packet(172, 'p');
    sender.set_destination(ip_address(loopback, p.passthrough_streams[1].rtp_socket.get_local_port()));
    ASSERT_TRUE(sender.send(str(packet.data(), int(packet.size()))));
    rtp_thread_state state;
    EXPECT_TRUE(run_passes_until(state, [&] { return l2.packets_sent > 0; }));
    EXPECT_EQ(p.packets_received, received_before + 1);
    for (call_port* l : {&l1, &l2}) {
        EXPECT_EQ(l->packets_sent, 1);
        EXPECT_EQ(l->octets_sent, 160u);
    }
    for (udp_socket* r : {&receiver1, &receiver2}) {
        str data;
        ip_address from;
        ASSERT_TRUE(wait_readable(*r));
        ASSERT_TRUE(r->receive(data, from));
        EXPECT_EQ(to_std(data), packet);
    }
}

// A stream relayed between the two legs of a call (a T.38 switch) goes to
// the ports in the call's destinations; one that also listens in gets it
// once.
TEST_F(rtp_thread, pass_through_packets_go_to_the_peer_of_the_call_once)
{
    call_port& p = media_port("pd@h");
    call_port& peer = media_port("pd-peer@h");
    call_port& l = media_port("pd-l@h");
    udp_socket sender, to_peer, to_listener;
    ASSERT_TRUE(sender.open(0, loopback, false));
    ASSERT_TRUE(to_peer.open(0, loopback, false));
    ASSERT_TRUE(to_listener.open(0, loopback, false));
    srv_run_mutex.lock("test", 3);
    ASSERT_TRUE(p.passthrough_streams[0].rtp_socket.open(0, loopback, false));
    ASSERT_TRUE(peer.passthrough_streams[0].rtp_socket.open(0, loopback, false));
    ASSERT_TRUE(l.passthrough_streams[0].rtp_socket.open(0, loopback, false));
    peer.passthrough_streams[0].rtp_peer = ip_address(loopback, to_peer.get_local_port());
    l.passthrough_streams[0].rtp_peer = ip_address(loopback, to_listener.get_local_port());
    p.rtp_dest = {peer.index, l.index};
    p.listeners = {l.index};
    srv_run_mutex.unlock("test", 4);

    const std::string packet(48, 't');
    sender.set_destination(ip_address(loopback, p.passthrough_streams[0].rtp_socket.get_local_port()));
    ASSERT_TRUE(sender.send(str(packet.data(), int(packet.size()))));
    rtp_thread_state state;
    EXPECT_TRUE(run_passes_until(state, [&] { return peer.packets_sent > 0 && l.packets_sent > 0; }));
    EXPECT_EQ(peer.packets_sent, 1);
    EXPECT_EQ(l.packets_sent, 1);
    for (udp_socket* r : {&to_peer, &to_listener}) {
        str data;
        ip_address from;
        ASSERT_TRUE(wait_readable(*r));
        ASSERT_TRUE(r->receive(data, from));
        EXPECT_EQ(to_std(data), packet);
    }
}

TEST_F(rtp_thread, the_first_binding_response_after_an_ice_restart_starts_dtls_once)
{
    call_port& p = media_port("dtls@h");
    srv_run_mutex.lock("test", 1);
    p.local_ice_pwd = str("local-password-0123456789");
    p.remote_ice_pwd = str("remote-password-0123456789");
    p.dtls_reset = false;
    srv_run_mutex.unlock("test", 2);
    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback, false));
    peer.set_destination(ip_address(loopback, p.rtp_socket_v4.get_local_port()));
    rtp_thread_state state;
    for (int i = 0; i < 2; i++) {
        stun_message response(stun_binding_success, str(), true);
        response.set_integrity_key(p.remote_ice_pwd);
        response.set_fingerprint();
        const int64_t rtp_before = port_received.rtp;
        const int events_before = count_dtls_starts();
        ASSERT_TRUE(peer.send(response.encode()));
        // The first one is kept from the receive path; wait on the event or
        // the hand-over.
        EXPECT_TRUE(run_passes_until(state, [&] {
            return port_received.rtp > rtp_before || count_dtls_starts() > events_before;
        }));
        EXPECT_EQ(port_received.rtp, rtp_before + (i == 0 ? 0 : 1)) << i;
    }
    EXPECT_EQ(count_dtls_starts(), 1);
    EXPECT_TRUE(p.dtls_reset);
}

// A browser behind a NAT: its offer named an address of its own network,
// but its answer to our check comes from where it really is. The DTLS
// flight and the media go there, not to the offer's address.
TEST_F(rtp_thread, the_answer_to_a_check_aims_the_port_where_the_browser_is)
{
    call_port& p = media_port("nat@h");
    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback, false));
    const ip_address offered(str("\x7f\x00\x00\x63", 4), 9);
    srv_run_mutex.lock("test", 1);
    p.local_ice_pwd = str("local-password-0123456789");
    p.remote_ice_pwd = str("remote-password-0123456789");
    p.dtls_reset = false;
    p.symmetric_rtp = true;
    p.sdp_destination = offered;
    update_rtp_destination(p);
    srv_run_mutex.unlock("test", 2);
    peer.set_destination(ip_address(loopback, p.rtp_socket_v4.get_local_port()));
    const ip_address browser(loopback, peer.get_local_port());
    stun_message response(stun_binding_success, str(), true);
    response.set_integrity_key(p.remote_ice_pwd);
    response.set_fingerprint();
    const int events_before = count_dtls_starts();
    ASSERT_TRUE(peer.send(response.encode()));
    rtp_thread_state state;
    EXPECT_TRUE(run_passes_until(state, [&] { return count_dtls_starts() > events_before; }));
    srv_run_mutex.lock("test", 1);
    EXPECT_EQ(p.rtp_destination, browser) << to_std(p.rtp_destination.to_string());
    EXPECT_EQ(p.rtp_socket_v4.get_destination(), browser);
    srv_run_mutex.unlock("test", 2);
}

// The watched set follows the ports between passes: a socket reopened on
// the same descriptor without a word is read after the next look, a family
// switched off is left unread until it is switched on again, and a port
// released is no longer read.
TEST_F(rtp_thread, the_watched_sockets_follow_the_ports_between_passes)
{
    call_port& p = media_port("follow@h");
    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback, false));
    rtp_thread_state state;
    auto send_rtp = [&] {
        srv_run_mutex.lock("test", 1);
        peer.set_destination(ip_address(loopback, p.rtp_socket_v4.get_local_port()));
        srv_run_mutex.unlock("test", 2);
        ASSERT_TRUE(peer.send(str("\x80\x00\x00\x01 rtp payload", 16)));
    };
    auto received = [&](int64_t before) { return port_received.rtp > before; };

    int64_t before = port_received.rtp;
    send_rtp();
    EXPECT_TRUE(run_passes_until(state, [&] { return received(before); }));

    srv_run_mutex.lock("test", 1);
    const int fd = p.rtp_socket_v4.get_fd();
    p.rtp_socket_v4.close();
    ASSERT_TRUE(p.rtp_socket_v4.open(0, loopback, false));
    EXPECT_EQ(p.rtp_socket_v4.get_fd(), fd);
    srv_run_mutex.unlock("test", 2);
    before = port_received.rtp;
    send_rtp();
    EXPECT_TRUE(run_passes_until(state, [&] { return received(before); }));

    srv_run_mutex.lock("test", 1);
    p.send_v4 = false;
    media_sockets_changed();
    srv_run_mutex.unlock("test", 2);
    before = port_received.rtp;
    send_rtp();
    ASSERT_TRUE(wait_readable(p.rtp_socket_v4));
    int passes = 0;
    EXPECT_FALSE(run_passes_until(state, [&] { return received(before) || ++passes > 5; }) && received(before));
    EXPECT_TRUE(wait_readable(p.rtp_socket_v4));  // still waiting, unread
    srv_run_mutex.lock("test", 1);
    p.send_v4 = true;
    media_sockets_changed();
    srv_run_mutex.unlock("test", 2);
    EXPECT_TRUE(run_passes_until(state, [&] { return received(before); }));

    const int port_number = p.rtp_socket_v4.get_local_port();
    srv_run_mutex.lock("test", 1);
    erase_call_port(p.index);
    srv_run_mutex.unlock("test", 2);
    before = port_received.rtp;
    peer.set_destination(ip_address(loopback, port_number));
    peer.send(str("\x80\x00\x00\x02 rtp payload", 16));
    passes = 0;
    run_passes_until(state, [&] { return ++passes > 3; });
    EXPECT_EQ(port_received.rtp, before);
    EXPECT_EQ(mutex_alerts(), "");
}

// Between the changes the ports count, a steady set is not looked over in
// full on the timer; a socket opened under a port without a word, or
// moved into one, is read all the same after the next timed look.
TEST_F(rtp_thread, a_steady_set_is_looked_over_again_only_after_a_socket_is_opened_or_moved)
{
    call_port& p = media_port("steady@h");
    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback, false));
    rtp_thread_state state;
    const int64_t rtp_before = port_received.rtp;
    peer.set_destination(ip_address(loopback, p.rtp_socket_v4.get_local_port()));
    ASSERT_TRUE(peer.send(str("\x80\x00\x00\x01 rtp payload", 16)));
    EXPECT_TRUE(run_passes_until(state, [&] { return port_received.rtp > rtp_before; }));

    // Passes over three timed looks' span, nothing opened or moved.
    const int64_t looks = rtp_full_looks;
    const int64_t start = time_ns::now().value;
    EXPECT_TRUE(run_passes_until(state, [&] { return time_ns::now().value - start > int64_t(350) * 1000000; }));
    EXPECT_EQ(rtp_full_looks, looks);

    for (const bool moved : {false, true}) {
        srv_run_mutex.lock("test", 1);
        if (moved) {
            udp_socket spare;
            ASSERT_TRUE(spare.open(0, loopback, false));
            p.t38_socket_v4.take(spare);
        } else {
            ASSERT_TRUE(p.t38_socket_v4.open(0, loopback, false));
        }
        const int64_t looks_before = rtp_full_looks;
        const int64_t t38_before = port_received.t38;
        peer.set_destination(ip_address(loopback, p.t38_socket_v4.get_local_port()));
        srv_run_mutex.unlock("test", 2);
        ASSERT_TRUE(peer.send(str("\x00\x01 t38", 6)));
        EXPECT_TRUE(run_passes_until(state, [&] { return port_received.t38 > t38_before; })) << moved;
        EXPECT_EQ(rtp_full_looks, looks_before + 1) << moved;
    }
    EXPECT_EQ(mutex_alerts(), "");
}

// Under pacing, a wait that a datagram ends after an idle span is held for
// the rest of a burst, and the datagram is read; without pacing none is
// held.
TEST_F(rtp_thread, a_paced_wait_after_an_idle_span_is_held_for_the_rest_of_a_burst)
{
    call_port& p = media_port("burst@h");
    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback, false));
    peer.set_destination(ip_address(loopback, p.rtp_socket_v4.get_local_port()));
    rtp_thread_state state;
    // Waits until the last wait ended more than the idle span ago, then one
    // datagram; answers whether it was read and how many waits were held.
    auto one_after_idle = [&](bool paced) {
        state.pacing = paced;
        // The pacing window never closes during the test.
        state.window_start = time_ns(time_ns::now().value + int64_t(3600) * 1000000000);
        const int64_t ended = state.wait_end.value;
        while (time_ns::now().value - ended < int64_t(3) * 1000000) {
        }
        const int64_t held = rtp_gathered_waits;
        const int64_t before = port_received.rtp;
        EXPECT_TRUE(peer.send(str("\x80\x00\x00\x01 rtp payload", 16)));
        EXPECT_TRUE(run_passes_until(state, [&] { return port_received.rtp > before; }));
        return rtp_gathered_waits - held;
    };
    one_after_idle(false);  // the first look
    EXPECT_EQ(one_after_idle(false), 0);
    // A job of the port's that falls due just then ends the wait by the
    // timer descriptor, and that wait is not held: a few tries.
    int64_t held = 0;
    for (int attempt = 0; attempt < 5 && held == 0; attempt++)
        held = one_after_idle(true);
    EXPECT_EQ(held, 1);
    EXPECT_EQ(one_after_idle(false), 0);
    EXPECT_EQ(mutex_alerts(), "");
}

// With the pool on, a port that ends keeps its pair: datagrams that reach
// it meanwhile are dropped by the passes (never read as media), the next
// port that takes it is read again without a new registration, and a kept
// pair that goes on receiving is closed.
TEST_F(rtp_thread, a_kept_pair_is_drained_taken_again_and_closed_when_it_keeps_receiving)
{
    const bool saved_v4 = network_use_ipv4, saved_v6 = network_use_ipv6;
    srv_run_mutex.lock("test", 1);
    const str saved_bind = srv_read_registry(setting::port_bind4);
    network_use_ipv4 = true;
    network_use_ipv6 = false;
    srv_store_setting(setting::port_bind4, str("127.0.0.1"));
    set_rtp_pair_pool_capacity(4);
    auto bound_port = [](const char* call_id) {
        const int index = allocate_call_port(str(call_id), str("1"));
        call_port& p = *get_call_port(index);
        p.index = index;
        setup_call_port(p, str(call_id));
        p.send_v6 = false;
        EXPECT_NE(allocate_ports(p), 0u);
        return index;
    };
    const int first = bound_port("kept-1@h");
    const uint32_t rtp = get_call_port(first)->rtp_port;
    const int fd = get_call_port(first)->rtp_socket_v4.get_fd();
    srv_run_mutex.unlock("test", 2);

    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback, false));
    peer.set_destination(ip_address(loopback, int(rtp)));
    rtp_thread_state state;
    int64_t before = port_received.rtp;
    ASSERT_TRUE(peer.send(str("\x80\x00\x00\x01 rtp payload", 16)));
    EXPECT_TRUE(run_passes_until(state, [&] { return port_received.rtp > before; }));

    srv_run_mutex.lock("test", 1);
    erase_call_port(first);
    EXPECT_EQ(parked_rtp_pair_count(), 1u);
    srv_run_mutex.unlock("test", 2);
    before = port_received.rtp;
    for (int n = 0; n < 3; n++)
        ASSERT_TRUE(peer.send(str("\x80\x00\x00\x02 late payload", 17)));
    ASSERT_TRUE(wait_readable_within(fd, 30000));
    EXPECT_TRUE(run_passes_until(state, [&] { return !wait_readable_within(fd, 0); }));
    EXPECT_EQ(port_received.rtp, before);
    srv_run_mutex.lock("test", 1);
    EXPECT_EQ(parked_rtp_pair_count(), 1u);
    const int second = bound_port("kept-2@h");
    EXPECT_EQ(get_call_port(second)->rtp_port, rtp);
    EXPECT_EQ(get_call_port(second)->rtp_socket_v4.get_fd(), fd);
    srv_run_mutex.unlock("test", 2);
    ASSERT_TRUE(peer.send(str("\x80\x00\x00\x03 rtp payload", 16)));
    EXPECT_TRUE(run_passes_until(state, [&] { return port_received.rtp > before; }));
    EXPECT_EQ(port_received.rtp, before + 1);

    srv_run_mutex.lock("test", 1);
    erase_call_port(second);
    srv_run_mutex.unlock("test", 2);
    for (int n = 0; n < 100; n++)
        ASSERT_TRUE(peer.send(str("\x80\x00\x00\x04 endless payload", 20)));
    EXPECT_TRUE(run_passes_until(state, [&] {
        return parked_rtp_pair_count() == 0;
    }));

    srv_run_mutex.lock("test", 1);
    set_rtp_pair_pool_capacity(0);
    srv_store_setting(setting::port_bind4, saved_bind);
    network_use_ipv4 = saved_v4;
    network_use_ipv6 = saved_v6;
    srv_run_mutex.unlock("test", 2);
    EXPECT_EQ(mutex_alerts(), "");
}

// A change that names its port is looked at for that port alone: the
// named port's sockets follow it (left out, taken again, reopened, gone
// with the port), while the other ports stay watched throughout.
TEST_F(rtp_thread, a_change_named_for_one_port_leaves_the_others_watched)
{
    call_port& a = media_port("named-a@h");
    call_port& b = media_port("named-b@h");
    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback, false));
    rtp_thread_state state;
    auto send_to = [&](call_port& p) {
        srv_run_mutex.lock("test", 1);
        peer.set_destination(ip_address(loopback, p.rtp_socket_v4.get_local_port()));
        srv_run_mutex.unlock("test", 2);
        ASSERT_TRUE(peer.send(str("\x80\x00\x00\x01 rtp payload", 16)));
    };
    auto change = [](call_port& p, auto&& what) {
        srv_run_mutex.lock("test", 1);
        what();
        media_port_sockets_changed(p.index);
        srv_run_mutex.unlock("test", 2);
    };
    auto reach = [&](int64_t count) { return run_passes_until(state, [&] { return port_received.rtp >= count; }); };
    auto few_passes = [&] {
        int passes = 0;
        run_passes_until(state, [&] { return ++passes > 5; });
    };

    int64_t before = port_received.rtp;
    send_to(a);
    send_to(b);
    EXPECT_TRUE(reach(before + 2));

    change(b, [&] { b.send_v4 = false; });
    before = port_received.rtp;
    send_to(b);
    send_to(a);
    EXPECT_TRUE(reach(before + 1));
    few_passes();
    EXPECT_EQ(port_received.rtp, before + 1);
    EXPECT_EQ(port_received.last_port, a.index);
    EXPECT_TRUE(wait_readable(b.rtp_socket_v4));  // still waiting, unread

    change(b, [&] { b.send_v4 = true; });
    EXPECT_TRUE(reach(before + 2));
    EXPECT_EQ(port_received.last_port, b.index);

    // A socket reopened under another number.
    change(a, [&] {
        udp_socket spare;
        a.rtp_socket_v4.close();
        ASSERT_TRUE(spare.open(0, loopback, false));  // takes the old number
        ASSERT_TRUE(a.rtp_socket_v4.open(0, loopback, false));
    });
    before = port_received.rtp;
    send_to(a);
    EXPECT_TRUE(reach(before + 1));
    EXPECT_EQ(port_received.last_port, a.index);
    send_to(b);
    EXPECT_TRUE(reach(before + 2));
    EXPECT_EQ(port_received.last_port, b.index);

    const int a_number = a.rtp_socket_v4.get_local_port();
    srv_run_mutex.lock("test", 1);
    erase_call_port(a.index);
    srv_run_mutex.unlock("test", 2);
    before = port_received.rtp;
    peer.set_destination(ip_address(loopback, a_number));
    peer.send(str("\x80\x00\x00\x02 rtp payload", 16));
    send_to(b);
    EXPECT_TRUE(reach(before + 1));
    few_passes();
    EXPECT_EQ(port_received.rtp, before + 1);
    EXPECT_EQ(port_received.last_port, b.index);
    EXPECT_EQ(mutex_alerts(), "");
}

// More ports named between two looks than the list holds, or a change
// that names none, make the next look take in every port.
TEST(media_port_changes, a_full_list_or_an_unnamed_change_asks_for_every_port)
{
    srv_run_mutex.lock("test", 1);
    const uint64_t generation = media_sockets_generation;
    changed_media_port_count = 0;
    all_media_ports_changed = false;
    media_port_sockets_changed(7);
    media_port_sockets_changed(7);
    media_port_sockets_changed(9);
    EXPECT_EQ(changed_media_port_count, 2u);
    EXPECT_FALSE(all_media_ports_changed);
    EXPECT_EQ(media_sockets_generation, generation + 3);
    for (int i = 0; i < int(max_changed_media_ports); i++)
        media_port_sockets_changed(100 + i);
    EXPECT_TRUE(all_media_ports_changed);

    struct case_ {
        const char* what;
        void (*change)();
    };
    const case_ cases[] = {
        {"unnamed", [] { media_sockets_changed(); }},
        {"no port", [] { media_port_sockets_changed(-1); }},
        {"past the last port", [] { media_port_sockets_changed(call_port_count); }},
    };
    for (const case_& c : cases) {
        changed_media_port_count = 0;
        all_media_ports_changed = false;
        c.change();
        EXPECT_TRUE(all_media_ports_changed) << c.what;
    }
    changed_media_port_count = 0;
    all_media_ports_changed = true;
    srv_run_mutex.unlock("test", 2);
}

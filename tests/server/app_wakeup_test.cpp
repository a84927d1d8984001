// Mobile-app wake-ups: an INVITE toward "fcm:<token>" is held and the push
// relay (a local HTTP sink) is asked to wake the app; a CANCEL tells the
// relay; the held call expires after 60 seconds of the job queue's timer.
#include <functional>
#include <poll.h>

#include "core/timer.h"
#include "net/http_client.h"
#include "net/net_peer_fixture.h"
#include "server/app_wakeup.h"
#include "server/sip_packet_events.h"
#include "server_fixture.h"
#include "support/control_standin.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

// Runs what the test left for the server half (the commands its settings
// posted, through a scheduled run of the command queue) as the SIP timer
// thread would, so the next test starts with nothing pending.
inline void run_due_sip_timers()
{
    nastel_flush();
    srv_run_mutex.lock("run_due_sip_timers", 1);
    time_ns now;
    int32_t id = 0;
    while (sip_timer_queue.delay(now, id) == 0)
        sip_timer_queue.next();
    srv_run_mutex.unlock("run_due_sip_timers", 2);

}

constexpr int limit_ms = 60000;

str invite_pieces(const char* method)
{
    str out = tlv_encode(54, format("%s sip:100@app SIP/2.0\r\n", format_arg_cstr(method)));
    out.append(tlv_encode(60, str("Content-Length")));
    out.append(tlv_encode(15, str()));
    out.append(tlv_encode(88, str(method)));
    return out;
}

void handle_events()
{
    std::vector<str> taken;
    event_queue.mutex.lock("take_events", 1);
    taken.swap(event_queue.events);
    event_queue.mutex.unlock("take_events", 2);
    for (const str& message : taken)
        for (const recorded_message& m : tlv_elements(message))
            if (m.tag == evt_send_sip_packet)
                handle_send_sip_packet(m.value);
}

// The main loop's service of the web clients and the due jobs, until done.
bool pump(const std::function<bool()>& done)
{
    const time_ns deadline(monotonic_now().value + ms_to_ns(limit_ms));
    while (!done()) {
        if (monotonic_now() > deadline)
            return false;
        webclient_remove_finished();
        std::vector<pollfd> fds;
        std::vector<str> keys;
        for (auto& [key, host] : webclient_hosts) {
            if (host.socket.get_fd() < 0)
                continue;
            fds.push_back(pollfd{host.socket.get_fd(), short(POLLIN | (host.wants_write() ? POLLOUT : 0)), 0});
            keys.push_back(key);
        }
        poll(fds.data(), fds.size(), 10);
        for (size_t i = 0; i < fds.size(); i++) {
            auto it = webclient_hosts.find(keys[i]);
            if (fds[i].revents && it != webclient_hosts.end())
                webclient_serve(it->second, fds[i].revents & (POLLIN | POLLERR | POLLHUP), fds[i].revents & POLLOUT);
        }
        time_ns now;
        int32_t id = 0;
        while (job_queue.delay(now, id) == 0)
            job_queue.next();
    }
    return true;
}

class app_wakeup : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        registry_assign_defaults();
        ctrl_run_mutex.lock("app_wakeup", 1);
    }
    void TearDown() override
    {
        fcm_calls.clear();
        ctrl_write_registry(setting::push_url, str(), false);
        ctrl_run_mutex.unlock("app_wakeup", 2);
        run_due_sip_timers();
        server_test::TearDown();
    }
};

// Everything the sink printed until a line holds the needle.
std::string sink_output_until(peer_process& sink, std::string& seen, const std::string& needle)
{
    pump([&] {
        // Cumulative; the one-second wait ends as soon as a line arrives.
        seen = sink.output(1);
        return seen.find(needle) != std::string::npos;
    });
    return seen;
}

}  // namespace

TEST_F(app_wakeup, invite_posts_the_relay_body_and_cancel_the_cancel_action)
{
    peer_process sink({python3_program, "-u", std::string(PBX_TEST_DATA) + "/server/push_sink.py"}, "PORT");
    ASSERT_GT(sink.port(), 0);
    ctrl_write_registry(setting::push_url, format("http://127.0.0.1:%d/push", format_arg_int(sink.port())), false);
    const std::string code = to_std(push_installation_code());
    ASSERT_EQ(code.size(), 16u);

    out_send_sip_on_connection(0, 7, str("fcm:tok-123"), invite_pieces("INVITE"), str("INVITE"), 0, false,
                               str("call-1"), str("100"), str("Alice"));
    handle_events();
    ASSERT_EQ(fcm_calls.count(7), 1u);
    EXPECT_EQ(to_std(fcm_calls[7].call_id), "call-1");
    EXPECT_TRUE(log_has("Wakeup for ID 7 from 100 (call-1)"));
    const std::string fingerprint = to_std(token_fingerprint(str("tok-123")));
    EXPECT_TRUE(log_has("App wakeup for call with Alice 100 and token " + fingerprint));
    for (const std::string& line : captured_log())
        EXPECT_EQ(line.find("tok-123"), std::string::npos) << line;

    std::string seen;
    const std::string wake =
        "POST /push application/json {\"code\":\"" + code +
        "\",\"message\":\"{\\\"data\\\":{\\\"message\\\":\\\"{\\\\\\\"id\\\\\\\":\\\\\\\"7\\\\\\\"}\\\","
        "\\\"forceStart\\\":\\\"1\\\"},\\\"to\\\":\\\"tok-123\\\",\\\"priority\\\":\\\"high\\\"}\","
        "\"callid\":\"call-1\",\"number\":\"100\",\"name\":\"Alice\"}\n";
    EXPECT_NE(sink_output_until(sink, seen, "\"name\":\"Alice\"}\n").find(wake), std::string::npos) << seen;

    out_send_sip_on_connection(0, 7, str("fcm:tok-123"), invite_pieces("CANCEL"), str("CANCEL"), 0, false,
                               str("call-1"), str("100"), str("Alice"));
    handle_events();
    EXPECT_EQ(fcm_calls.count(7), 0u);
    EXPECT_TRUE(log_has("Cancel FCM call 7"));
    sink_output_until(sink, seen, "\"name\":\"\"}\n");
    EXPECT_NE(seen.find("\\\"action\\\\\\\":\\\\\\\"cancel"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"callid\":\"call-1\",\"number\":\"\",\"name\":\"\"}"), std::string::npos) << seen;

    // A CANCEL without a held call does nothing.
    reset_log();
    out_send_sip_on_connection(0, 8, str("fcm:tok-123"), invite_pieces("CANCEL"), str("CANCEL"), 0, false,
                               str("call-2"), str(), str());
    handle_events();
    EXPECT_FALSE(log_has("Cancel FCM call 8"));
}

TEST_F(app_wakeup, held_call_expires_after_sixty_seconds)
{
    // No token: the call is held and logged, no push leaves.
    out_send_sip_on_connection(0, 9, str("fcm:"), invite_pieces("INVITE"), str("INVITE"), 0, false, str("c9"),
                               str("200"), str());
    handle_events();
    ASSERT_EQ(fcm_calls.count(9), 1u);
    EXPECT_TRUE(log_has("Wakeup for ID 9 from 200 (c9)"));
    EXPECT_FALSE(log_has("App wakeup for call with  200 and token "));
    timeout& expiry = fcm_calls[9].expiry;
    ASSERT_TRUE(expiry.is_armed());
    EXPECT_EQ(expiry.queue, &job_queue);
    EXPECT_EQ(expiry.seconds_left(), 60);
    // The 60 seconds pass on the timer: the same work, due now.
    expiry.callback(job_queue, 0, expiry.work);
    pump([] { return fcm_calls.count(9) == 0; });
    EXPECT_EQ(fcm_calls.count(9), 0u);
    EXPECT_TRUE(log_has("Expiring FCM call 9 "));
}

#include <atomic>
#include <poll.h>
#include <thread>

#include "core/callback.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "media/call_port.h"
#include "net/poll_set.h"
#include "server/settings.h"
#include "server/srv_threads.h"
#include "server_fixture.h"
#include "sip/dns_resolver.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

class srv_threads : public server_test {};

time_ns at_ms(int64_t ms)
{
    return time_ns(ms * 1000000);
}

void set_limit(const char* limit)
{
    srv_store_setting(setting::performance_limit, str(limit));
}

std::atomic<int> jobs_run{0};
std::atomic<int64_t> last_job_time{0};
void count_job()
{
    jobs_run++;
    last_job_time = time_ns::now().value;
}

}  // namespace

TEST_F(srv_threads, cpu_limit_thresholds)
{
    const struct {
        int limit;
        int threshold;
    } rows[] = {{50, 87}, {80, 95}, {100, 100}, {0, 75}, {90, 97}, {99, 99}, {1, 75}};
    for (const auto& r : rows)
        EXPECT_EQ(cpu_limit_threshold(r.limit), r.threshold) << r.limit;
}

TEST_F(srv_threads, the_load_is_smoothed_over_samples_of_200_ms)
{
    srv_run_mutex.lock("test", 1);
    reset_rtp_load(0);
    // The first pass (previous end unset) and backward times change nothing.
    performance_statistics(time_ns(), at_ms(100), at_ms(400));
    performance_statistics(at_ms(500), at_ms(400), at_ms(900));
    EXPECT_EQ(rtp_load_hundredths(), 0);
    // 100 ms busy, 100 ms idle: a sample of 5000 (half), smoothed by 1/8.
    performance_statistics(at_ms(1000), at_ms(1100), at_ms(1200));
    EXPECT_EQ(rtp_load_hundredths(), (0 * 7 + 5000 + 4) / 8);
    // Less than 200 ms collected: no sample yet.
    performance_statistics(at_ms(1200), at_ms(1290), at_ms(1300));
    EXPECT_EQ(rtp_load_hundredths(), 625);
    performance_statistics(at_ms(1300), at_ms(1400), time_ns(at_ms(1400).value + 1));
    const int64_t sample = int64_t(190000000) * 10000 / 200000001;
    EXPECT_EQ(rtp_load_hundredths(), (625 * 7 + sample + 4) / 8);
    EXPECT_EQ(rtp_thread_load(), (rtp_load_hundredths() + 50) / 100);
    srv_run_mutex.unlock("test", 2);
}

TEST_F(srv_threads, an_overload_drops_one_sending_call_at_most_every_2000_ms)
{
    set_limit("50");
    srv_run_mutex.lock("test", 1);
    const int64_t drops = cpu_drops;
    // No call port in the Call-ID map: nothing to drop at any load.
    reset_rtp_load(10000);
    performance_statistics(at_ms(10000), at_ms(10200), time_ns(at_ms(10200).value + 1));
    EXPECT_EQ(cpu_drops, drops);

    use_call_port(4, str("quiet@h"), false);
    use_call_port(9, str("busy@h"), true);
    // A load of exactly 8700 is not above the threshold of 87 %.
    reset_rtp_load(8700);
    performance_statistics(at_ms(20000), at_ms(20200), time_ns(at_ms(20200).value + 1));
    ASSERT_EQ(rtp_load_hundredths(), (8700 * 7 + 9999 + 4) / 8);
    EXPECT_EQ(cpu_drops, drops + 1);  // 8862 is above it: the sending port goes
    EXPECT_EQ(last_cpu_drop_index, 9);

    reset_rtp_load(8700);
    // A sample of 8700 keeps the load at 8700: no drop.
    performance_statistics(at_ms(30000), at_ms(30174), at_ms(30200));
    EXPECT_EQ(rtp_load_hundredths(), (8700 * 7 + 8700 + 4) / 8);
    EXPECT_EQ(cpu_drops, drops + 1);
    srv_run_mutex.unlock("test", 2);

    // At most one drop per 2000 ms.
    srv_run_mutex.lock("test", 3);
    reset_rtp_load(9500);
    get_call_port(9)->sending = true;
    performance_statistics(at_ms(40000), at_ms(40200), at_ms(40200));
    EXPECT_EQ(cpu_drops, drops + 2);
    get_call_port(9)->sending = true;
    performance_statistics(at_ms(40200), at_ms(42200), at_ms(42200));   // 2000 ms after: not yet
    EXPECT_EQ(cpu_drops, drops + 2);
    performance_statistics(at_ms(42200), at_ms(42201), at_ms(42201));
    performance_statistics(at_ms(42201), at_ms(42401), at_ms(42401));   // 2201 ms after
    EXPECT_EQ(cpu_drops, drops + 3);
    // Only a sending port is dropped.
    get_call_port(9)->sending = false;
    performance_statistics(at_ms(50000), at_ms(50200), at_ms(50200));
    EXPECT_EQ(cpu_drops, drops + 3);
    reset_rtp_load(0);
    srv_run_mutex.unlock("test", 4);
    set_limit("");
}

// The SIP timer thread sleeps while its queue is empty, wakes for a job
// inserted from another thread, and for one inserted ahead of the job it
// waits for.
TEST_F(srv_threads, the_sip_timer_thread_sleeps_until_its_next_job)
{
    std::atomic<bool> stop{false};
    jobs_run = 0;
    std::thread timer_thread([&] {
        condition wakeup;
        srv_run_mutex.lock("run_nastel_sip_timer", 1);
        while (!stop)
            sip_timer_pass(wakeup);
        srv_run_mutex.unlock("run_nastel_sip_timer", 4);
    });
    timeout first;
    first.callback(sip_timer_queue, 0, callback_argument(count_job));
    for (int i = 0; i < 3000 && jobs_run < 1; i++)
        usleep(10000);
    EXPECT_EQ(jobs_run.load(), 1);

    timeout late, early;
    const time_ns armed = time_ns::now();
    late.callback(sip_timer_queue, int64_t(60) * 1000 * 1000000, callback_argument(count_job));
    early.callback(sip_timer_queue, int64_t(50) * 1000000, callback_argument(count_job));
    for (int i = 0; i < 3000 && jobs_run < 2; i++)
        usleep(10000);
    EXPECT_EQ(jobs_run.load(), 2);
    EXPECT_GE(last_job_time.load() - armed.value, int64_t(49) * 1000000);
    EXPECT_TRUE(late.is_armed());
    late.clear();

    stop = true;
    timeout wake;
    wake.callback(sip_timer_queue, 0, callback_argument(count_job));
    timer_thread.join();
}

TEST_F(srv_threads, the_sip_client_thread_reports_long_silence_and_hands_answers_on)
{
    poll_set set;
    sip_client_state state;
    srv_run_mutex.lock("run_nastel_sip", 1);
    // No socket open: every pass times out at once.
    for (int i = 0; i < 121; i++)
        sip_client_pass(state, set, 1);
    EXPECT_EQ(state.timeouts, 121u);
    EXPECT_EQ(captured_log(), (std::vector<std::string>{"SIP client waited for 3660 sec!",
                                                       "SIP client waited for 7260 sec!"}));

    // An answer on the IPv4 socket goes to the resolver and ends the run.
    ASSERT_TRUE(dns_client_socket4.open(0, str("\x7f\x00\x00\x01", 4), true));
    udp_socket server;
    ASSERT_TRUE(server.open(0, str("\x7f\x00\x00\x01", 4), true));
    server.set_destination(dns_client_socket4.get_local_address());
    ASSERT_TRUE(server.send(str("answer")));
    const int64_t seen = server_dns_resolver.answers_seen;
    for (int i = 0; i < 100 && server_dns_resolver.answers_seen == seen; i++)
        sip_client_pass(state, set, 1000);
    EXPECT_EQ(server_dns_resolver.answers_seen, seen + 1);
    EXPECT_EQ(state.timeouts, 0u);
    dns_client_socket4.close();
    srv_run_mutex.unlock("run_nastel_sip", 2);
}

TEST_F(srv_threads, dns_queries_go_to_port_53_through_the_socket_of_the_family)
{
    // A stand-in DNS server on 127.0.0.2:53; without the right to bind
    // there the test cannot look, and says so.
    udp_socket server;
    if (!server.open(53, str("\x7f\x00\x00\x02", 4), false))
        GTEST_SKIP() << "cannot bind 127.0.0.2:53";
    srv_run_mutex.lock("test", 1);
    ASSERT_TRUE(dns_client_socket4.open(0, str("\x7f\x00\x00\x01", 4), true));
    send_dns_query(str("query-v4"), str("\x7f\x00\x00\x02", 4));
    // A 16-byte server goes through the IPv6 socket, which is closed here:
    // nothing is sent, nothing fails.
    send_dns_query(str("query-v6"), str(static_cast<unsigned char>(0), 15) + str("\x01"));
    srv_run_mutex.unlock("test", 2);

    pollfd waiting{server.get_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 30000), 1);
    str datagram;
    ip_address source;
    ASSERT_TRUE(server.receive(datagram, source));
    EXPECT_EQ(to_std(datagram), "query-v4");
    EXPECT_EQ(source.port, dns_client_socket4.get_local_port());
    EXPECT_FALSE(server.receive(datagram, source));
    dns_client_socket4.close();
}

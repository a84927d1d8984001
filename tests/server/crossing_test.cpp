// Both roads at once, with the threads of the real layout: two control
// threads post commands while three server threads post events; the SIP
// timer thread handles the commands and a job thread the events. Run under
// ThreadSanitizer (make test TSAN=1) it also shows the locking is sound.
#include <atomic>
#include <thread>
#include <vector>

#include <sys/timerfd.h>
#include <unistd.h>

#include "app/thread_start.h"
#include "core/callback.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "core/tlv_message.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server/srv_threads.h"
#include "server_fixture.h"
#include "system/threads.h"

namespace {

constexpr int total_commands = 100000;
constexpr int total_events = 100000;
constexpr int control_threads = 2;
constexpr int server_threads = 3;

// Written only by the thread that handles the tag; read after it joined.
std::vector<int64_t> commands_seen[control_threads];
std::vector<int64_t> events_seen[server_threads];
std::atomic<int64_t> commands_handled{0};
std::atomic<int64_t> events_handled{0};

// Value: [19 producer][64 sequence]; handled in the SIP timer thread.
void on_test_command(const str& value)
{
    srv_run_mutex.must_own("on_test_command", 1);
    str rest = value;
    int tag = 0;
    str element;
    int producer = -1;
    int64_t sequence = -1;
    while (tlv_decode_next(rest, tag, element)) {
        if (tag == tlv_port_number)
            producer = element.to_int();
        else if (tag == 64)
            sequence = element.to_int64();
    }
    commands_seen[producer].push_back(sequence);
    commands_handled++;
}

void on_test_event(const str& value)
{
    ctrl_run_mutex.must_own("on_test_event", 1);
    str rest = value;
    int tag = 0;
    str element;
    int producer = -1;
    int64_t sequence = -1;
    while (tlv_decode_next(rest, tag, element)) {
        if (tag == tlv_port_number)
            producer = element.to_int();
        else if (tag == 64)
            sequence = element.to_int64();
    }
    events_seen[producer].push_back(sequence);
    events_handled++;
}

str numbered(int tag, int producer, int64_t sequence)
{
    str v = tlv_encode_int(tlv_port_number, producer);
    v.append(tlv_encode_int(64, sequence));
    return tlv_encode(tag, v);
}

void nothing() {}

int share(int total, int parts, int i)
{
    return total / parts + (i < total % parts ? 1 : 0);
}

bool in_order(const std::vector<int64_t>& seen, int expected)
{
    if (int(seen.size()) != expected)
        return false;
    for (int i = 0; i < expected; i++)
        if (seen[size_t(i)] != i)
            return false;
    return true;
}

class crossing : public server_test {};

// control_loops: the control threads (the job thread among them) run their
// flushes as the main loop and the job loop do, draining both queues
// themselves while the SIP timer thread and the job thread drain them too.
// as_deployed: every thread runs its loop as the server does (the SIP timer
// thread on its timer descriptor, the server threads flushing their events
// at the top of each pass, each control thread ending with the flush of its
// next pass) and nothing else flushes while the test waits, so a wake-up
// that the posting and the draining threads lose between them leaves work
// behind and fails the test instead of being rescued.
void cross(bool control_loops, bool as_deployed = false)
{
    for (auto& v : commands_seen)
        v.clear();
    for (auto& v : events_seen)
        v.clear();
    commands_handled = 0;
    events_handled = 0;
    const srv_handler command_before = set_command_handler(cmd_send_info, on_test_command);
    const srv_handler event_before = set_event_handler(evt_hold, on_test_event);
    std::atomic<bool> stop{false};

    std::thread sip_timer([&] {
        condition wakeup;
        if (as_deployed)
            out_post_flushed_by_loop();
        const int timer_fd = as_deployed ? timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC) : -1;
        srv_run_mutex.lock("run_nastel_sip_timer", 1);
        while (!stop)
            sip_timer_pass(wakeup, timer_fd);
        srv_run_mutex.unlock("run_nastel_sip_timer", 4);
        if (timer_fd >= 0)
            close(timer_fd);
    });
    std::thread job([&] {
        condition wakeup;
        if (control_loops)
            nastel_flush_runs_drains();
        ctrl_run_mutex.lock("cthread_func", 1);
        while (!stop) {
            nastel_flush();
            job_queue.run_due(wakeup, &ctrl_run_mutex, "cthread_func");
        }
        ctrl_run_mutex.unlock("cthread_func", 4);
    });

    std::vector<std::thread> producers;
    for (int p = 0; p < control_threads; p++)
        producers.emplace_back([p, control_loops] {
            if (control_loops)
                nastel_flush_runs_drains();
            const int n = share(total_commands, control_threads, p);
            for (int i = 0; i < n;) {
                // A control loop pass: post a batch under the run lock, flush.
                ctrl_run_mutex.lock("control_producer", 1);
                for (int k = 0; k < 64 && i < n; k++, i++)
                    nastel_post(numbered(cmd_send_info, p, i));
                nastel_flush();
                ctrl_run_mutex.unlock("control_producer", 2);
            }
        });
    for (int p = 0; p < server_threads; p++)
        producers.emplace_back([p, as_deployed] {
            if (as_deployed)
                out_post_flushed_by_loop();
            const int n = share(total_events, server_threads, p);
            for (int i = 0; i < n;) {
                srv_run_mutex.lock("server_producer", 1);
                out_flush();
                for (int k = 0; k < 64 && i < n; k++, i++)
                    out_post(numbered(evt_hold, p, i));
                srv_run_mutex.unlock("server_producer", 2);
            }
            // The loop's next pass begins with the flush of what the last
            // one posted.
            srv_run_mutex.lock("server_producer", 3);
            out_flush();
            srv_run_mutex.unlock("server_producer", 4);
        });
    for (std::thread& t : producers)
        t.join();

    // The producers are done; wait (generously) for the consumers.
    for (int i = 0; i < 12000 && (commands_handled < total_commands || events_handled < total_events); i++) {
        if (!as_deployed) {
            ctrl_run_mutex.lock("test", 1);
            nastel_flush();
            ctrl_run_mutex.unlock("test", 2);
        }
        usleep(10000);
    }
    stop = true;
    timeout wake_sip, wake_job;
    wake_sip.callback(sip_timer_queue, 0, callback_argument(nothing));
    wake_job.callback(job_queue, 0, callback_argument(nothing));
    sip_timer.join();
    job.join();
    set_command_handler(cmd_send_info, command_before);
    set_event_handler(evt_hold, event_before);

    EXPECT_EQ(commands_handled.load(), total_commands);
    EXPECT_EQ(events_handled.load(), total_events);
    for (int p = 0; p < control_threads; p++)
        EXPECT_TRUE(in_order(commands_seen[p], share(total_commands, control_threads, p))) << "control " << p;
    for (int p = 0; p < server_threads; p++)
        EXPECT_TRUE(in_order(events_seen[p], share(total_events, server_threads, p))) << "server " << p;
    EXPECT_EQ(command_queue_size(), 0);
    EXPECT_EQ(mutex_alerts().find("Must own"), std::string::npos);
}

}  // namespace

TEST_F(crossing, commands_and_events_cross_in_order_each_handled_once)
{
    cross(false);
}

TEST_F(crossing, control_loops_that_drain_themselves_keep_the_order)
{
    cross(true);
}

TEST_F(crossing, loops_as_deployed_lose_no_wake_up)
{
    cross(true, true);
}

// The flush of a control loop (main loop, job loop): it runs the commands
// itself when srv_run_mutex is free, then the events they gave, round after
// round, and hands the rest to the SIP timer thread and the job thread when
// the server half is busy or the rounds run out. Each test runs the loop's
// side on a thread of its own, as the real loops do.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "core/timer.h"
#include "core/tlv_message.h"
#include "server/settings.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "support/control_standin.h"
#include "system/registry.h"
#include "system/threads.h"

namespace {

struct handled_item {
    std::string what;
    std::thread::id thread;
};
// Written by whichever thread handles; read after it is done.
std::vector<handled_item> handled;

str named(int tag, const std::string& name)
{
    return tlv_encode(tag, tlv_encode(tlv_name, str(name.c_str())));
}

std::string name_of(const str& value)
{
    return to_std(tlv_element(value, tlv_name));
}

void note(const char* kind, const str& value)
{
    handled.push_back(handled_item{std::string(kind) + ":" + name_of(value), std::this_thread::get_id()});
}

// Runs body on a new thread that is a control loop's, under ctrl_run_mutex;
// answers that thread's id.
template <class body_type>
std::thread::id on_control_loop(body_type body)
{
    std::thread::id id;
    std::thread loop([&] {
        id = std::this_thread::get_id();
        nastel_flush_runs_drains();
        ctrl_run_mutex.lock("control_loop", 1);
        body();
        ctrl_run_mutex.unlock("control_loop", 2);
    });
    loop.join();
    return id;
}

void run_sip_queue()
{
    srv_run_mutex.lock("run_sip_queue", 1);
    while (sip_timer_queue.entry_count() > 0)
        sip_timer_queue.next();
    srv_run_mutex.unlock("run_sip_queue", 2);
}

void run_job_queue()
{
    ctrl_run_mutex.lock("run_job_queue", 1);
    while (job_queue.entry_count() > 0)
        job_queue.next();
    ctrl_run_mutex.unlock("run_job_queue", 2);
}

std::vector<std::string> whats()
{
    std::vector<std::string> out;
    for (const handled_item& h : handled)
        out.push_back(h.what);
    return out;
}

class control_flush : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        run_sip_queue();
        run_job_queue();
        handled.clear();
    }
};

}  // namespace

// A command's events, and the commands those post, all run in the one
// flush, in posting order, on the loop's own thread: nothing is scheduled
// for the SIP timer thread or the job thread. Each handler finds the locks
// its half expects, and a flush from inside a handler leaves the work to the
// running one.
TEST_F(control_flush, commands_and_the_events_they_give_run_in_the_flush)
{
    handler_swap info(true, cmd_send_info, [](const str& value) {
        srv_run_mutex.must_own("info", 1);
        note("info", value);
        srv_read_registry(setting::performance_limit);   // the server half's copy
        out_post(named(evt_hold, name_of(value)));
        nastel_flush();
    });
    handler_swap hold(false, evt_hold, [](const str& value) {
        ctrl_run_mutex.must_own("hold", 1);
        srv_run_mutex.must_not_own("hold", 2);
        note("hold", value);
        if (name_of(value) == "a")
            nastel_post(named(cmd_send_refer, "b"));
        nastel_flush();
    });
    handler_swap refer(true, cmd_send_refer, [](const str& value) { note("refer", value); });

    const std::thread::id loop = on_control_loop([] {
        nastel_post(named(cmd_send_info, "a"));
        nastel_post(named(cmd_send_info, "c"));
        nastel_flush();
    });

    EXPECT_EQ(whats(), (std::vector<std::string>{"info:a", "info:c", "hold:a", "hold:c", "refer:b"}));
    for (const handled_item& h : handled)
        EXPECT_EQ(h.thread, loop) << h.what;
    EXPECT_EQ(sip_timer_queue.entry_count(), 0u);
    EXPECT_EQ(job_queue.entry_count(), 0u);
    EXPECT_EQ(command_queue_size(), 0);
    EXPECT_EQ(event_queue_size(), 0u);
    EXPECT_EQ(mutex_alerts(), "");
    EXPECT_FALSE(commands_run_by_control_loop());
}

// Outside a control loop's flush, and on a thread that is no control loop,
// everything is scheduled as before: the commands for the SIP timer thread,
// the events for the job thread.
TEST_F(control_flush, other_threads_schedule_the_drains)
{
    handler_swap info(true, cmd_send_info, [](const str& value) {
        note("info", value);
        out_post(named(evt_hold, name_of(value)));
    });
    handler_swap hold(false, evt_hold, [](const str& value) { note("hold", value); });
    ctrl_run_mutex.lock("test", 1);
    nastel_post(named(cmd_send_info, "a"));
    nastel_flush();
    ctrl_run_mutex.unlock("test", 2);
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(sip_timer_queue.entry_count(), 1u);
    run_sip_queue();
    EXPECT_EQ(job_queue.entry_count(), 1u);
    run_job_queue();
    EXPECT_EQ(whats(), (std::vector<std::string>{"info:a", "hold:a"}));
}

// A server thread inside its work holds srv_run_mutex: the flush does not
// wait for it but schedules the commands for the SIP timer thread; the
// events waiting, its own among them, it still runs, since they need only
// ctrl_run_mutex.
TEST_F(control_flush, a_busy_server_half_gets_the_commands_scheduled)
{
    handler_swap info(true, cmd_send_info, [](const str& value) {
        note("info", value);
        out_post(named(evt_hold, "from " + name_of(value)));
    });
    handler_swap hold(false, evt_hold, [](const str& value) { note("hold", value); });

    std::atomic<int> stage{0};
    std::thread server([&] {
        srv_run_mutex.lock("busy_server", 1);
        stage = 1;
        stage.notify_all();
        for (int seen = 1; seen != 2; seen = stage.load())
            stage.wait(seen);
        srv_run_mutex.unlock("busy_server", 2);
    });
    for (int seen = stage.load(); seen != 1; seen = stage.load())
        stage.wait(seen);
    const std::thread::id loop = on_control_loop([] {
        nastel_post(named(cmd_send_info, "a"));
        out_post(named(evt_hold, "loop"));
        nastel_flush();
    });
    stage = 2;
    stage.notify_all();
    server.join();

    EXPECT_EQ(whats(), (std::vector<std::string>{"hold:loop"}));
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].thread, loop);
    EXPECT_EQ(sip_timer_queue.entry_count(), 1u);
    EXPECT_EQ(job_queue.entry_count(), 0u);
    run_sip_queue();
    run_job_queue();
    EXPECT_EQ(whats(), (std::vector<std::string>{"hold:loop", "info:a", "hold:from a"}));
}

// While the flush runs, an event posted by a server loop's thread or by any
// other thread schedules no run of the job thread: the flush takes it
// before it ends.
TEST_F(control_flush, events_posted_during_the_flush_are_taken_by_it)
{
    handler_swap info(true, cmd_send_info, [](const str& value) {
        note("info", value);
        std::thread server_loop([] {
            out_post_flushed_by_loop();
            out_post(named(evt_hold, "server loop"));
            out_flush();
        });
        server_loop.join();
        std::thread other([] { out_post(named(evt_hold, "other")); });
        other.join();
    });
    handler_swap hold(false, evt_hold, [](const str& value) { note("hold", value); });
    on_control_loop([] {
        nastel_post(named(cmd_send_info, "a"));
        nastel_flush();
    });
    EXPECT_EQ(whats(), (std::vector<std::string>{"info:a", "hold:server loop", "hold:other"}));
    EXPECT_EQ(job_queue.entry_count(), 0u);

    // After the flush the usual scheduling is back.
    std::thread other([] { out_post(named(evt_hold, "later")); });
    other.join();
    EXPECT_EQ(job_queue.entry_count(), 1u);
    run_job_queue();
    EXPECT_EQ(handled.back().what, "hold:later");
}

// Commands and events that keep giving each other are cut off after a few
// rounds, so the loop gets back to its own work; what is left goes to the
// SIP timer thread, and nothing is lost.
TEST_F(control_flush, the_rounds_of_one_flush_are_bounded)
{
    static std::atomic<bool> chain{true};
    static int commands = 0, events = 0;
    chain = true;
    commands = events = 0;
    handler_swap info(true, cmd_send_info, [](const str& value) {
        commands++;
        out_post(tlv_encode(evt_hold, value));
    });
    handler_swap hold(false, evt_hold, [](const str& value) {
        events++;
        if (chain)
            nastel_post(tlv_encode(cmd_send_info, value));
    });
    on_control_loop([] {
        nastel_post(named(cmd_send_info, "ping"));
        nastel_flush();
    });
    EXPECT_GE(commands, 2);
    EXPECT_LT(commands, 100);
    EXPECT_EQ(events, commands);
    EXPECT_EQ(sip_timer_queue.entry_count(), 1u);
    EXPECT_EQ(job_queue.entry_count(), 0u);
    chain = false;
    run_sip_queue();
    run_job_queue();
    EXPECT_EQ(events, commands);
    EXPECT_EQ(command_queue_size(), 0);
    EXPECT_EQ(event_queue_size(), 0u);
}

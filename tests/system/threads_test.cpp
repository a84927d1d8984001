#include <atomic>
#include <thread>

#include "app/thread_start.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/timer.h"
#include "server/srv_bridge.h"
#include "system/threads.h"
#include "system_fixture.h"

namespace {

std::atomic<int64_t> early_ran{0};
std::atomic<int64_t> late_ran{0};
std::atomic<int> runs{0};

void note_early()
{
    early_ran = monotonic_now().value;
    runs++;
}

void note_late()
{
    late_ran = monotonic_now().value;
    runs++;
}

bool wait_for(const std::atomic<int64_t>& value)
{
    for (int i = 0; i < 300 && value.load() == 0; i++)
        usleep(10000);
    return value.load() != 0;
}

}  // namespace

// One job thread serves the job queue for the rest of this test program.
TEST(job_thread, runs_due_jobs_in_order_and_never_early)
{
    std::thread(cthread_func, nullptr).detach();

    timeout first;
    first.callback(job_queue, 0, callback_argument(note_early));
    ASSERT_TRUE(wait_for(early_ran));

    // The later job is due 400 ms on; the earlier one, armed 20 ms after
    // it, 50 ms after that. Whether the earlier one is still due first,
    // and whether this thread sees it run before the later one's time,
    // depends on this thread alone: a loaded machine that stalls it past
    // those moments breaks the premise, and the pair is armed again (as
    // long as the job thread keeps its times, a try holds).
    int64_t armed = 0;
    bool in_time = false;
    for (int attempt = 0; attempt < 20 && !in_time; attempt++) {
        early_ran = 0;
        late_ran = 0;
        runs = 1;
        timeout late, early;
        armed = monotonic_now().value;
        late.callback(job_queue, ms_to_ns(400), callback_argument(note_late));
        usleep(20000);
        const int64_t early_armed = monotonic_now().value;
        early.callback(job_queue, ms_to_ns(50), callback_argument(note_early));
        ASSERT_TRUE(wait_for(early_ran));
        const int64_t late_then = late_ran.load();
        const int64_t seen = monotonic_now().value;
        in_time = early_armed + ms_to_ns(50) < armed + ms_to_ns(350) && seen < armed + ms_to_ns(390);
        if (in_time) {
            EXPECT_EQ(late_then, 0);
        }
        ASSERT_TRUE(wait_for(late_ran));
    }
    ASSERT_TRUE(in_time) << "every try was stalled past the later job's time";
    EXPECT_GE(late_ran.load() - armed, ms_to_ns(395));
    EXPECT_LT(early_ran.load(), late_ran.load());
    EXPECT_EQ(runs.load(), 3);
}

TEST(job_thread, events_are_taken_out_in_order)
{
    event_queue.mutex.lock("test", 1);
    event_queue.events.push_back(str("one"));
    event_queue.events.push_back(str("two"));
    event_queue.mutex.unlock("test", 2);
    EXPECT_EQ(event_queue_size(), 2u);
    meltrix_soap();
    EXPECT_EQ(event_queue_size(), 0u);
}

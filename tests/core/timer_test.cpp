#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "core/callback.h"
#include "core/clock.h"
#include "core/mutex.h"
#include "core/timer.h"

namespace {

// Fired callbacks record their number here (the consumer thread only).
std::vector<int> fired;
std::mutex fired_lock;

void record(int n)
{
    std::lock_guard<std::mutex> guard(fired_lock);
    fired.push_back(n);
}

std::vector<int> take_fired()
{
    std::lock_guard<std::mutex> guard(fired_lock);
    std::vector<int> out;
    out.swap(fired);
    return out;
}

void drain(timer_queue& q)
{
    while (q.wait_id() != 0)
        q.next();
}

// The queue's own bookkeeping (caller holds timer_mutex or is the only
// user): every entry's timer points back at it with its due time, and no
// entry runs before the one it hangs from in the heap.
void expect_consistent(const timer_queue& q)
{
    for (size_t i = 0; i < q.entries.size(); i++) {
        const timer_entry& e = q.entries[i];
        ASSERT_EQ(e.owner->queue, &q) << i;
        ASSERT_EQ(e.owner->slot, i) << i;
        ASSERT_EQ(e.owner->due(), e.due) << i;
        if (i > 0) {
            ASSERT_FALSE(timer_entry_earlier(e, q.entries[(i - 1) / timer_queue::arity])) << i;
        }
    }
}

class timer_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests cross threads: the locks must be real.
        locking_disabled = false;
        take_fired();
    }
};

} // namespace

TEST_F(timer_fixture, equal_due_times_fire_in_arming_order)
{
    timer_queue q;
    timeout t[5];
    time_ns due = time_ns::now();
    for (int i = 0; i < 5; i++)
        t[i].callback_at(q, due, callback_argument(record, i));
    // Re-arming moves a timer behind the others of its time.
    t[1].callback_at(q, due, callback_argument(record, 1));
    // An earlier entry still goes first.
    timeout early;
    early.callback_at(q, time_ns(due.value - 1), callback_argument(record, 9));
    drain(q);
    EXPECT_EQ(take_fired(), (std::vector<int>{9, 0, 2, 3, 4, 1}));
}

TEST_F(timer_fixture, equal_due_times_from_two_threads_fire_in_arming_order)
{
    timer_queue q;
    const int per_thread = 2000;
    std::vector<timeout> timers(2 * per_thread);
    time_ns due = time_ns::now();
    auto arm = [&](int base) {
        for (int i = 0; i < per_thread; i++)
            timers[size_t(base + i)].callback_at(q, due, callback_argument(record, base + i));
    };
    std::thread a(arm, 0), b(arm, per_thread);
    a.join();
    b.join();
    // The arming order is the order of the sequences the lock handed out.
    std::vector<std::pair<int32_t, int>> by_sequence;
    timer_mutex.lock("test", 1);
    for (const timer_entry& entry : q.ordered_entries())
        by_sequence.push_back({entry.sequence, int(entry.owner - timers.data())});
    timer_mutex.unlock("test", 2);
    std::sort(by_sequence.begin(), by_sequence.end());
    std::vector<int> expected;
    for (const auto& [sequence, index] : by_sequence)
        expected.push_back(index);
    drain(q);
    std::vector<int> got = take_fired();
    ASSERT_EQ(got.size(), size_t(2 * per_thread));
    EXPECT_EQ(got, expected);
}

TEST_F(timer_fixture, interleaved_lengths_rearms_and_clears_keep_due_and_arming_order)
{
    // Timers of a few lengths armed one after another, some re-armed or
    // cleared on the way (so that recently placed entries leave), fire in
    // due order and, for equal due times, in the order they were last armed.
    timer_queue q;
    constexpr int count = 400;
    std::vector<timeout> timers(count);
    struct armed {
        int64_t due;
        int order;
        bool live;
    };
    std::vector<armed> expected(count, armed{0, 0, false});
    const int64_t base = time_ns::now().value + seconds_to_ns(3600);
    const int64_t lengths[] = {15, 32, 32, 3600, 0, 32, 1};
    uint32_t seed = 12345;
    auto next_random = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    int order = 0;
    for (int step = 0; step < 3 * count; step++) {
        const int i = int(next_random() % count);
        if (next_random() % 5 == 0) {
            timers[i].clear();
            expected[i].live = false;
            continue;
        }
        // The clock moves on a little between arms; some land on equal times.
        const int64_t due = base + step / 3 + lengths[next_random() % 7] * 1000;
        timers[i].callback_at(q, time_ns(due), callback_argument(record, i));
        expected[i] = armed{due, order++, true};
    }
    std::vector<int> indexes;
    for (int i = 0; i < count; i++)
        if (expected[i].live)
            indexes.push_back(i);
    std::sort(indexes.begin(), indexes.end(), [&](int a, int b) {
        return expected[a].due != expected[b].due ? expected[a].due < expected[b].due
                                                  : expected[a].order < expected[b].order;
    });
    expect_consistent(q);
    std::vector<int> got;
    for (const timer_entry& entry : q.ordered_entries())
        got.push_back(int(entry.owner - timers.data()));
    EXPECT_EQ(got, indexes);
    EXPECT_EQ(q.entry_count(), indexes.size());
    // The queue runs them in that order, one first entry after another.
    drain(q);
    EXPECT_EQ(take_fired(), indexes);
    for (timeout& t : timers)
        t.clear();
    EXPECT_EQ(q.entry_count(), 0u);
}

namespace {

std::vector<str> fired_texts;

void record_text(const str& a, const str& b)
{
    std::lock_guard<std::mutex> guard(fired_lock);
    fired_texts.push_back(a + "/" + b);
}

}  // namespace

TEST_F(timer_fixture, rearming_replaces_the_work)
{
    // Re-arming an armed or a fired timer, with work moved in or copied,
    // leaves only the new work in the timer: the old is never run.
    timer_queue q;
    fired_texts.clear();
    timeout t;
    const time_ns later = time_ns(time_ns::now().value + seconds_to_ns(3600));
    t.callback_at(q, later, callback_argument(record_text, str("old-a"), str("old-b")));
    t.callback_at(q, later, callback_argument(record_text, str("moved-a"), str("moved-b")));
    const callback_argument copied(record_text, str("copied-a"), str("copied-b"));
    timeout u;
    u.callback_at(q, later, callback_argument(record_text, str("old-c"), str("old-d")));
    u.callback_at(q, later, copied);
    EXPECT_EQ(q.entry_count(), 2u);
    // Armed again at once with their own work, in that order.
    t.callback_at(q, time_ns::now(), std::move(t.work));
    u.callback_at(q, time_ns::now(), u.work);
    drain(q);
    ASSERT_EQ(fired_texts.size(), 2u);
    EXPECT_EQ(fired_texts[0], "moved-a/moved-b");
    EXPECT_EQ(fired_texts[1], "copied-a/copied-b");
    // A fired timer armed again with new work runs that alone.
    t.callback(q, 0, callback_argument(record_text, str("again-a"), str("again-b")));
    drain(q);
    ASSERT_EQ(fired_texts.size(), 3u);
    EXPECT_EQ(fired_texts[2], "again-a/again-b");
    fired_texts.clear();
}

TEST_F(timer_fixture, entries_armed_and_cleared_across_ending_threads_keep_the_order)
{
    // Threads that arm timers, threads that clear them, and threads that end
    // in between: whatever thread armed or cleared an entry, and whichever
    // threads have gone since, the queue holds exactly the live entries in
    // due order.
    timer_queue q;
    constexpr int count = 600;
    std::vector<timeout> timers(count);
    const int64_t base = time_ns::now().value + seconds_to_ns(3600);
    auto due_of = [&](int i, int round) { return time_ns(base + int64_t((i * 7919 + round * 104729) % 997) * 1000); };
    for (int round = 0; round < 4; round++) {
        std::thread arm_even([&] {
            for (int i = 0; i < count; i += 2)
                timers[size_t(i)].callback_at(q, due_of(i, round), callback_argument(record, i));
        });
        std::thread arm_odd([&] {
            for (int i = 1; i < count; i += 2)
                timers[size_t(i)].callback_at(q, due_of(i, round), callback_argument(record, i));
        });
        arm_even.join();
        arm_odd.join();
        // Every third cleared by a thread that then ends.
        std::thread clear_some([&] {
            for (int i = round % 3; i < count; i += 3)
                timers[size_t(i)].clear();
        });
        clear_some.join();
        std::vector<std::pair<int64_t, int>> expected;
        for (int i = 0; i < count; i++)
            if (i % 3 != round % 3)
                expected.push_back({due_of(i, round).value, i});
        std::vector<std::pair<int64_t, int>> got;
        timer_mutex.lock("test", 1);
        expect_consistent(q);
        for (const timer_entry& entry : q.ordered_entries())
            got.push_back({entry.due.value, int(entry.owner - timers.data())});
        timer_mutex.unlock("test", 2);
        ASSERT_EQ(got.size(), expected.size()) << "round " << round;
        std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        EXPECT_EQ(got, expected) << "round " << round;
    }
    for (timeout& t : timers)
        t.clear();
    EXPECT_EQ(q.entry_count(), 0u);
}

TEST_F(timer_fixture, delay_zero_or_negative_runs_after_earlier_entries)
{
    timer_queue q;
    timeout past, zero, negative;
    past.callback_at(q, time_ns(time_ns::now().value - 1000000), callback_argument(record, 1));
    zero.callback(q, 0, callback_argument(record, 2));
    negative.callback(q, -5000000, callback_argument(record, 3));
    time_ns now;
    int32_t id = 0;
    EXPECT_EQ(q.delay(now, id), 0);
    drain(q);
    EXPECT_EQ(take_fired(), (std::vector<int>{1, 2, 3}));
}

namespace {

timeout* self_timer = nullptr;
timer_queue* self_queue = nullptr;
bool armed_inside = true;
int runs = 0;

void rearm_self(int n)
{
    armed_inside = self_timer->is_armed();
    runs++;
    if (n > 1)
        self_timer->callback(*self_queue, 0, callback_argument(rearm_self, n - 1));
}

struct owner_object {
    timeout t;
};
owner_object* doomed = nullptr;

void destroy_owner(int n)
{
    delete doomed;
    doomed = nullptr;
    record(n);
}

} // namespace

TEST_F(timer_fixture, callback_rearms_its_own_timer)
{
    timer_queue q;
    timeout t;
    self_timer = &t;
    self_queue = &q;
    runs = 0;
    t.callback(q, 0, callback_argument(rearm_self, 3));
    drain(q);
    EXPECT_EQ(runs, 3);
    EXPECT_FALSE(armed_inside);
    EXPECT_FALSE(t.is_armed());
    // A fired timer keeps kind and function, not its arguments.
    EXPECT_EQ(t.work.kind, 3);
    EXPECT_NE(t.work.function, nullptr);
}

TEST_F(timer_fixture, callback_may_destroy_the_object_holding_its_timer)
{
    timer_queue q;
    doomed = new owner_object;
    doomed->t.callback(q, 0, callback_argument(destroy_owner, 7));
    drain(q);
    EXPECT_EQ(doomed, nullptr);
    EXPECT_EQ(take_fired(), (std::vector<int>{7}));
}

TEST_F(timer_fixture, copies_clears_and_destruction)
{
    timer_queue q;
    int32_t count_before = timeout_count.load();
    {
        timeout a;
        a.callback(q, 0, callback_argument(record, 1));
        timeout b(a);
        EXPECT_TRUE(b.is_armed());
        timeout c;
        c = a;
        EXPECT_EQ(q.entry_count(), 3u);
        timeout d;
        d.callback(q, 0, callback_argument(record, 4));
        d.clear();
        EXPECT_FALSE(d.is_armed());
        {
            timeout e;
            e.callback(q, 0, callback_argument(record, 5));
        }
        EXPECT_EQ(q.entry_count(), 3u);
        EXPECT_EQ(timeout_count.load(), count_before + 4);
        drain(q);
        EXPECT_EQ(take_fired(), (std::vector<int>{1, 1, 1}));
    }
    EXPECT_EQ(timeout_count.load(), count_before);
}

namespace {

std::atomic<int> texts_seen{0};

void count_text(const str& text)
{
    if (!text.is_empty())
        texts_seen.fetch_add(1);
}

}  // namespace

// clear and the destructor look at an unarmed timer without the lock. A
// timer taken out to run on the consumer's thread is unarmed only once
// that thread is done with it, arguments included: its owner, on another
// thread, clears and frees it as soon as it sees it unarmed (a run under
// the thread sanitizer reports any touch after that).
TEST_F(timer_fixture, a_timer_seen_unarmed_is_done_with_by_the_consumer)
{
    timer_queue q;
    const int32_t count_before = timeout_count.load();
    constexpr int rounds = 300;
    texts_seen = 0;
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        while (!stop.load()) {
            if (q.wait_id() != 0)
                q.next();
            else
                std::this_thread::yield();
        }
    });
    for (int i = 0; i < rounds; i++) {
        auto* t = new timeout;
        // A text of its own block, given back when the timer lets it go;
        // made whole on this thread before the timer is armed.
        callback_argument work(count_text, str("argument text of round ") + str('x', 1 + i % 64));
        t->callback(q, 0, std::move(work));
        while (t->is_armed())
            std::this_thread::yield();
        t->clear();
        EXPECT_FALSE(t->is_armed());
        delete t;
    }
    // The consumer runs whatever stands first, due or not: it stops before
    // a timer that must not run is armed.
    stop = true;
    consumer.join();
    EXPECT_EQ(texts_seen.load(), rounds);
    // A timer cleared while armed is disarmed and gives its arguments back.
    timeout kept;
    kept.callback(q, int64_t(3600) * 1000000000, callback_argument(count_text, str("never runs")));
    EXPECT_TRUE(kept.is_armed());
    kept.clear();
    EXPECT_FALSE(kept.is_armed());
    EXPECT_TRUE(kept.work.a.is_empty());
    EXPECT_EQ(texts_seen.load(), rounds);
    EXPECT_EQ(q.entry_count(), 0u);
    EXPECT_EQ(timeout_count.load(), count_before + 1);
}

TEST_F(timer_fixture, empty_queue)
{
    timer_queue q;
    time_ns now;
    int32_t id = 1234;
    EXPECT_EQ(q.delay(now, id), -1);
    EXPECT_EQ(id, 1234);
    EXPECT_FALSE(now.is_zero());
    EXPECT_EQ(q.wait_id(), 0);
    q.next();
}

TEST_F(timer_fixture, time_left)
{
    timer_queue q;
    timeout t;
    EXPECT_EQ(t.seconds_left(), 0);
    EXPECT_EQ(t.ms_left(), 0);
    EXPECT_TRUE(t.due_hex().is_empty());
    time_ns now = time_ns::now();
    t.callback_at(q, time_ns(now.value + 1400000000), callback_argument(record, 1));
    EXPECT_EQ(t.seconds_left_from(now), 1);
    t.callback_at(q, time_ns(now.value + 1500000000), callback_argument(record, 1));
    EXPECT_EQ(t.seconds_left_from(now), 2);
    EXPECT_LE(t.ms_left(), 1500);
    EXPECT_GT(t.ms_left(), 1000);
    EXPECT_EQ(t.due_hex().length(), 16);
    // Far away: no overflow.
    t.callback_at(q, time_ns(now.value + (int64_t(1) << 62)), callback_argument(record, 1));
    EXPECT_EQ(t.seconds_left_from(now), (INT32_MAX + int64_t(500)) / 1000);
    time_ns n2;
    int32_t id = 0;
    EXPECT_EQ(q.delay(n2, id), INT32_MAX - 1);
}

TEST_F(timer_fixture, only_a_new_first_entry_wakes_the_consumer)
{
    timer_queue q;
    condition wake;
    timeout first, later, earlier;
    first.callback(q, seconds_to_ns(10), callback_argument(record, 1));
    time_ns now;
    int32_t id = 0;
    EXPECT_GT(q.delay(now, id, &wake), 0);   // registers the wake-up
    later.callback(q, seconds_to_ns(20), callback_argument(record, 2));
    EXPECT_EQ(wake.wait_ms(0), 1);
    earlier.callback(q, seconds_to_ns(5), callback_argument(record, 3));
    EXPECT_EQ(wake.wait_ms(0), 2);
    EXPECT_NE(q.wait_id(), id);
    q.unregister_wakeup();
}

// An armed timer keeps its place and wakes nobody again; an unarmed one is
// armed due now, behind the entries already due.
TEST_F(timer_fixture, callback_unless_armed_arms_only_an_unarmed_timer)
{
    timer_queue q;
    condition wake;
    timeout due, drain, far;
    far.callback(q, seconds_to_ns(10), callback_argument(record, 3));
    time_ns now;
    int32_t id = 0;
    ASSERT_GT(q.delay(now, id, &wake), 0);
    due.callback(q, 0, callback_argument(record, 1));
    EXPECT_EQ(wake.wait_ms(0), 2);
    drain.callback_unless_armed(q, callback_argument(record, 2));
    const int32_t drain_id = q.entries[drain.slot].sequence;
    drain.callback_unless_armed(q, callback_argument(record, 4));
    EXPECT_EQ(q.entries[drain.slot].sequence, drain_id);
    EXPECT_EQ(wake.wait_ms(0), 1);
    EXPECT_EQ(q.entry_count(), 3u);
    q.next();
    q.next();
    EXPECT_EQ(take_fired(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(drain.is_armed());
    drain.callback_unless_armed(q, callback_argument(record, 5));
    EXPECT_TRUE(drain.is_armed());
    q.next();
    EXPECT_EQ(take_fired(), (std::vector<int>{5}));
    q.unregister_wakeup();
}

// Held wake-ups wait for the outermost release, which sends each once.
TEST_F(timer_fixture, held_wakeups_are_sent_at_the_outermost_release)
{
    timer_queue q1, q2;
    condition wake1, wake2;
    timeout far1, far2, near1, nearer1, near2;
    far1.callback(q1, seconds_to_ns(10), callback_argument(record, 1));
    far2.callback(q2, seconds_to_ns(10), callback_argument(record, 2));
    time_ns now;
    int32_t id = 0;
    ASSERT_GT(q1.delay(now, id, &wake1), 0);
    ASSERT_GT(q2.delay(now, id, &wake2), 0);
    hold_timer_wakeups();
    hold_timer_wakeups();
    near1.callback(q1, seconds_to_ns(5), callback_argument(record, 3));
    nearer1.callback(q1, seconds_to_ns(4), callback_argument(record, 4));
    near2.callback(q2, seconds_to_ns(5), callback_argument(record, 5));
    EXPECT_EQ(wake1.wait_ms(0), 1);
    EXPECT_EQ(wake2.wait_ms(0), 1);
    release_timer_wakeups();
    EXPECT_EQ(wake1.wait_ms(0), 1);   // still held by the outer hold
    release_timer_wakeups();
    EXPECT_EQ(wake1.wait_ms(0), 2);
    EXPECT_EQ(wake1.wait_ms(0), 1);   // one signal for both entries
    EXPECT_EQ(wake2.wait_ms(0), 2);
    // Without a hold the signal goes at once.
    timeout nearest1;
    nearest1.callback(q1, seconds_to_ns(3), callback_argument(record, 6));
    EXPECT_EQ(wake1.wait_ms(0), 2);
    q1.unregister_wakeup();
    q2.unregister_wakeup();
}

TEST_F(timer_fixture, sequences_wrap_without_overflow_and_skip_zero)
{
    timer_queue q;
    timeout a, b, c;
    int32_t saved = timer_sequence;
    timer_mutex.lock("test", 1);
    timer_sequence = INT32_MAX;
    timer_mutex.unlock("test", 2);
    a.callback(q, 0, callback_argument(record, 1));
    b.callback(q, 0, callback_argument(record, 2));
    EXPECT_EQ(q.entries[a.slot].sequence, INT32_MAX);
    EXPECT_EQ(q.entries[b.slot].sequence, INT32_MIN);
    timer_mutex.lock("test", 1);
    timer_sequence = -1;
    timer_mutex.unlock("test", 2);
    c.callback(q, 0, callback_argument(record, 3));
    EXPECT_EQ(q.entries[c.slot].sequence, -1);
    EXPECT_EQ(timer_sequence, 1);
    EXPECT_EQ(timer_id_shifted(INT32_MAX), -1);
    EXPECT_EQ(timer_id_shifted(0), INT32_MIN);
    EXPECT_EQ(timer_id_shifted(timer_id_shifted(12345)), 12345);
    drain(q);
    timer_sequence = saved;
}

namespace {

// A consumer thread as the thread loops run it: its own condition (or a
// timer descriptor, as the SIP timer thread has), the run mutex released
// while it sleeps.
struct consumer {
    timer_queue q;
    debug_mutex run_mutex;
    std::atomic<bool> stop{false};
    std::thread thread;
    bool on_timer_fd = false;

    void start()
    {
        thread = std::thread([this] {
            condition wake;
            const int fd = on_timer_fd ? timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC) : -1;
            run_mutex.lock("consumer", 1);
            while (!stop.load()) {
                if (fd < 0) {
                    q.run_due(wake, &run_mutex, "consumer");
                    continue;
                }
                time_ns now;
                int32_t id = 0;
                if (q.delay_timer_fd(now, id, fd) == 0) {
                    q.next();
                    continue;
                }
                run_mutex.unlock("consumer", 2);
                pollfd ready{fd, POLLIN, 0};
                poll(&ready, 1, -1);
                run_mutex.lock("consumer", 3);
                q.unregister_wakeup();
            }
            run_mutex.unlock("consumer", 4);
            if (fd >= 0)
                close(fd);
        });
    }

    static void no_op() {}

    void finish()
    {
        stop = true;
        timeout kick;
        kick.callback(q, 0, callback_argument(no_op));
        thread.join();
        kick.clear();
    }
};

std::atomic<int64_t> fired_at{0};

void note_time(int)
{
    fired_at = time_ns::now().value;
}

} // namespace

class consumer_fixture : public timer_fixture, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(wait_kinds, consumer_fixture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "timer_fd" : "condition");
                         });

TEST_P(consumer_fixture, earlier_timer_from_another_thread_fires_on_time)
{
    consumer c;
    c.on_timer_fd = GetParam();
    timeout far, near;
    far.callback(c.q, seconds_to_ns(30), callback_argument(record, 1));
    c.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));   // the consumer sleeps on "far"
    fired_at = 0;
    int64_t armed = time_ns::now().value;
    near.callback(c.q, ms_to_ns(50), callback_argument(note_time, 0));
    for (int i = 0; i < 2000 && fired_at.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(fired_at.load(), 0) << "the earlier timer never fired";
    int64_t late_ms = (fired_at.load() - armed) / 1000000;
    EXPECT_GE(late_ms, 49);
    // Woken for it, not at the far timer 30 s on; the margin is a loaded
    // machine's.
    EXPECT_LT(late_ms, 15000);
    far.clear();
    c.finish();
}

TEST_P(consumer_fixture, timers_armed_around_the_consumers_wait_are_never_missed)
{
    // Arms right as the consumer goes to sleep, many times over: a wake-up
    // lost between the consumer's look at the queue and its sleep would
    // leave a timer waiting for the far one.
    consumer c;
    c.on_timer_fd = GetParam();
    timeout far;
    far.callback(c.q, seconds_to_ns(60), callback_argument(record, 1));
    c.start();
    for (int round = 0; round < 300; round++) {
        fired_at = 0;
        timeout near;
        near.callback(c.q, (round % 3) * 100000, callback_argument(note_time, round));
        int waited = 0;
        while (fired_at.load() == 0 && waited < 2000) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            waited++;
        }
        ASSERT_NE(fired_at.load(), 0) << "round " << round;
    }
    far.clear();
    c.finish();
}

namespace {

// A timer descriptor as a consumer sleeps on it.
struct timer_descriptor {
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    ~timer_descriptor() { close(fd); }
    bool ready(int wait_ms = 0) const
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, wait_ms) == 1;
    }
};

} // namespace

// While the consumer sleeps on its descriptor, the descriptor is armed for
// no later than the first entry: a sooner first entry moves it without
// making it ready, a cleared one leaves it where it is (no system call; the
// consumer wakes early at worst), and only work due now (or a wake-up)
// makes it ready at once.
TEST_F(timer_fixture, timer_descriptor_follows_the_first_entry)
{
    timer_queue q;
    timer_descriptor d;
    ASSERT_GE(d.fd, 0);
    timeout far, later, nearer, due;
    far.callback(q, seconds_to_ns(10), callback_argument(record, 1));
    time_ns now;
    int32_t id = 0;
    EXPECT_GT(q.delay_timer_fd(now, id, d.fd), 0);
    EXPECT_EQ(q.timer_fd_due, far.due().value);
    later.callback(q, seconds_to_ns(20), callback_argument(record, 2));
    EXPECT_EQ(q.timer_fd_due, far.due().value);
    nearer.callback(q, seconds_to_ns(5), callback_argument(record, 3));
    const int64_t nearer_due = nearer.due().value;
    EXPECT_EQ(q.timer_fd_due, nearer_due);
    EXPECT_FALSE(d.ready());
    nearer.clear();
    EXPECT_EQ(q.timer_fd_due, nearer_due);
    // A first entry due later than the descriptor is armed for leaves it
    // alone too; one due sooner moves it.
    timeout between, sooner;
    between.callback(q, seconds_to_ns(7), callback_argument(record, 5));
    EXPECT_EQ(q.timer_fd_due, nearer_due);
    sooner.callback(q, seconds_to_ns(3), callback_argument(record, 6));
    EXPECT_EQ(q.timer_fd_due, sooner.due().value);
    sooner.clear();
    between.clear();
    later.clear();
    EXPECT_FALSE(d.ready());
    hold_timer_wakeups();
    due.callback(q, 0, callback_argument(record, 4));
    EXPECT_FALSE(d.ready());
    release_timer_wakeups();
    EXPECT_TRUE(d.ready());
    q.unregister_wakeup();
    EXPECT_EQ(q.wake_timer_fd, -1);
    // Looking again re-arms the descriptor: the expiry it showed is gone.
    EXPECT_EQ(q.delay_timer_fd(now, id, d.fd), 0);
    q.next();
    EXPECT_GT(q.delay_timer_fd(now, id, d.fd), 0);
    EXPECT_FALSE(d.ready());
    q.trigger_wakeup();
    EXPECT_TRUE(d.ready());
    q.unregister_wakeup();
    far.clear();
    EXPECT_EQ(take_fired(), (std::vector<int>{4}));
}

// While wake-ups are held, the descriptor of a sleeping consumer stays
// where it is through the timers armed and cleared meanwhile, and the
// outermost release sets it once for the first entry as it is then when
// that is due sooner; after a cleared first entry it stays armed for the
// earlier time, and with none left it is disarmed.
TEST_F(timer_fixture, held_descriptor_follows_the_first_entry_at_the_release)
{
    timer_queue q;
    timer_descriptor d;
    ASSERT_GE(d.fd, 0);
    timeout far, nearer, brief;
    far.callback(q, seconds_to_ns(10), callback_argument(record, 1));
    time_ns now;
    int32_t id = 0;
    EXPECT_GT(q.delay_timer_fd(now, id, d.fd), 0);
    const int64_t far_due = far.due().value;
    EXPECT_EQ(q.timer_fd_due, far_due);

    hold_timer_wakeups();
    nearer.callback(q, seconds_to_ns(5), callback_argument(record, 2));
    brief.callback(q, seconds_to_ns(3), callback_argument(record, 3));
    brief.clear();
    EXPECT_EQ(q.timer_fd_due, far_due);
    hold_timer_wakeups();
    release_timer_wakeups();  // not the outermost
    EXPECT_EQ(q.timer_fd_due, far_due);
    release_timer_wakeups();
    const int64_t nearer_due = nearer.due().value;
    EXPECT_EQ(q.timer_fd_due, nearer_due);

    hold_timer_wakeups();
    nearer.clear();
    EXPECT_EQ(q.timer_fd_due, nearer_due);
    release_timer_wakeups();
    EXPECT_EQ(q.timer_fd_due, nearer_due);

    hold_timer_wakeups();
    far.clear();
    EXPECT_EQ(q.timer_fd_due, nearer_due);
    release_timer_wakeups();
    EXPECT_EQ(q.timer_fd_due, 0);
    EXPECT_FALSE(d.ready());
    q.unregister_wakeup();
    EXPECT_TRUE(take_fired().empty());
}

// A clear that leaves the queue empty disarms the sleeping consumer's
// descriptor (it would wake only to find nothing); a clear with entries
// left, an entry armed again in its place and a pending wake-up keep it as
// it is.
TEST_F(timer_fixture, a_clear_that_empties_the_queue_disarms_the_descriptor)
{
    timer_queue q;
    timer_descriptor d;
    ASSERT_GE(d.fd, 0);
    time_ns now;
    int32_t id = 0;
    EXPECT_EQ(q.delay_timer_fd(now, id, d.fd), -1);
    EXPECT_EQ(q.timer_fd_due, 0);

    // The only entry, due soon, cleared: the descriptor does not fire.
    timeout tick, report;
    tick.callback(q, ms_to_ns(30), callback_argument(record, 1));
    EXPECT_EQ(q.timer_fd_due, tick.due().value);
    tick.clear();
    EXPECT_EQ(q.timer_fd_due, 0);
    EXPECT_FALSE(d.ready(100));

    // With a later entry left, the cleared first one's time stays armed.
    tick.callback(q, ms_to_ns(30), callback_argument(record, 1));
    const int64_t tick_due = tick.due().value;
    report.callback(q, seconds_to_ns(5), callback_argument(record, 2));
    tick.clear();
    EXPECT_EQ(q.timer_fd_due, tick_due);
    // Armed again in place of the cleared one: no disarm in between.
    report.callback(q, ms_to_ns(40), callback_argument(record, 2));
    EXPECT_EQ(q.timer_fd_due, tick_due);
    report.clear();
    EXPECT_EQ(q.timer_fd_due, 0);

    // A wake-up given stays given.
    q.trigger_wakeup();
    EXPECT_TRUE(d.ready());
    tick.callback(q, ms_to_ns(30), callback_argument(record, 1));
    tick.clear();
    EXPECT_TRUE(d.ready());
    q.unregister_wakeup();

    // Not registered (the consumer is awake): nothing is touched; its next
    // look disarms the descriptor for the empty queue.
    EXPECT_EQ(q.delay_timer_fd(now, id, d.fd), -1);
    q.unregister_wakeup();
    tick.callback(q, ms_to_ns(30), callback_argument(record, 1));
    tick.clear();
    EXPECT_EQ(q.delay_timer_fd(now, id, d.fd), -1);
    EXPECT_FALSE(d.ready(100));
    q.unregister_wakeup();
    EXPECT_TRUE(take_fired().empty());
}

// An empty queue leaves the descriptor disarmed until an entry arrives; a
// wake-up given while no consumer was registered fires the next
// registration at once; an entry armed for later fires when it is due.
TEST_F(timer_fixture, timer_descriptor_wakes_at_the_due_time)
{
    timer_queue q;
    timer_descriptor d;
    ASSERT_GE(d.fd, 0);
    time_ns now;
    int32_t id = 0;
    EXPECT_EQ(q.delay_timer_fd(now, id, d.fd), -1);
    EXPECT_EQ(q.timer_fd_due, 0);
    EXPECT_FALSE(d.ready());
    timeout near;
    const int64_t armed = time_ns::now().value;
    near.callback(q, ms_to_ns(50), callback_argument(record, 1));
    EXPECT_FALSE(d.ready());
    ASSERT_TRUE(d.ready(10000));
    EXPECT_GE(time_ns::now().value - armed, ms_to_ns(49));
    q.unregister_wakeup();
    EXPECT_EQ(q.delay_timer_fd(now, id, d.fd), 0);
    q.next();
    EXPECT_EQ(take_fired(), (std::vector<int>{1}));

    q.trigger_wakeup();   // nobody registered: remembered
    EXPECT_EQ(q.delay_timer_fd(now, id, d.fd), -1);
    EXPECT_TRUE(d.ready());
    q.unregister_wakeup();
    EXPECT_EQ(q.delay_timer_fd(now, id, d.fd), -1);
    EXPECT_FALSE(d.ready());
    q.unregister_wakeup();
}

// A consumer that sleeps on a timer descriptor and an eventfd together:
// work armed for later only moves the timer descriptor, and work due now
// or a wake-up writes the eventfd alone. The descriptor stays armed across
// the consumer's passes, so a first entry that did not change costs no new
// setting, and once read (timer_fd_read) it is known to be disarmed.
TEST_F(timer_fixture, timer_descriptor_with_eventfd_wakes_through_the_eventfd)
{
    timer_queue q;
    timer_descriptor d;
    const int event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(d.fd, 0);
    ASSERT_GE(event_fd, 0);
    auto event_ready = [event_fd] {
        pollfd p{event_fd, POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            return false;
        uint64_t count = 0;
        return read(event_fd, &count, sizeof count) == sizeof count;
    };
    time_ns now;
    int32_t id = 0;
    timeout far, nearer, due, soon;
    far.callback(q, seconds_to_ns(10), callback_argument(record, 1));
    EXPECT_GT(q.delay_timer_fd(now, id, d.fd, event_fd), 0);
    EXPECT_EQ(q.timer_fd_due, far.due().value);
    nearer.callback(q, seconds_to_ns(5), callback_argument(record, 2));
    EXPECT_EQ(q.timer_fd_due, nearer.due().value);
    EXPECT_FALSE(d.ready());
    EXPECT_FALSE(event_ready());
    due.callback(q, 0, callback_argument(record, 3));
    EXPECT_TRUE(event_ready());
    EXPECT_FALSE(d.ready());
    EXPECT_EQ(q.timer_fd_due, nearer.due().value);
    q.unregister_wakeup();
    // The setting outlives the registration: it is what the descriptor holds.
    EXPECT_EQ(q.timer_fd_due, nearer.due().value);
    EXPECT_EQ(q.delay_timer_fd(now, id, d.fd, event_fd), 0);
    q.next();
    EXPECT_GT(q.delay_timer_fd(now, id, d.fd, event_fd), 0);
    q.trigger_wakeup();
    EXPECT_TRUE(event_ready());
    EXPECT_FALSE(d.ready());
    q.unregister_wakeup();

    // Work due soon fires the timer descriptor; read, it is disarmed, and
    // the next registration arms it for the next first entry.
    nearer.clear();
    soon.callback(q, ms_to_ns(30), callback_argument(record, 4));
    EXPECT_GT(q.delay_timer_fd(now, id, d.fd, event_fd), 0);
    EXPECT_EQ(q.timer_fd_due, soon.due().value);
    ASSERT_TRUE(d.ready(10000));
    EXPECT_FALSE(event_ready());
    q.unregister_wakeup();
    uint64_t expiries = 0;
    ASSERT_EQ(read(d.fd, &expiries, sizeof expiries), ssize_t(sizeof expiries));
    q.timer_fd_read();
    EXPECT_EQ(q.timer_fd_due, 0);
    EXPECT_EQ(q.delay_timer_fd(now, id, d.fd, event_fd), 0);
    q.next();
    EXPECT_GT(q.delay_timer_fd(now, id, d.fd, event_fd), 0);
    EXPECT_EQ(q.timer_fd_due, far.due().value);
    EXPECT_FALSE(d.ready());
    q.unregister_wakeup();
    far.clear();
    close(event_fd);
    EXPECT_EQ(take_fired(), (std::vector<int>{3, 4}));
}

// A first entry cleared while the consumer sleeps leaves its descriptor
// armed for the cleared time: the consumer wakes then with nothing due,
// looks again and sleeps on for the entry that is first now, which does
// not run before its time. Entries armed and cleared one after another,
// each due later than the first of them, cost no setting of the
// descriptor until then.
TEST_F(timer_fixture, timer_descriptor_wakes_early_for_a_cleared_entry)
{
    timer_queue q;
    timer_descriptor d;
    ASSERT_GE(d.fd, 0);
    timeout far, brief;
    far.callback(q, seconds_to_ns(10), callback_argument(record, 1));
    time_ns now;
    int32_t id = 0;
    EXPECT_GT(q.delay_timer_fd(now, id, d.fd), 0);
    brief.callback(q, ms_to_ns(50), callback_argument(record, 2));
    const int64_t brief_due = brief.due().value;
    EXPECT_EQ(q.timer_fd_due, brief_due);
    for (int i = 0; i < 5; i++) {
        brief.clear();
        brief.callback(q, ms_to_ns(60), callback_argument(record, 3));
        EXPECT_EQ(q.timer_fd_due, brief_due) << "round " << i;
    }
    brief.clear();
    EXPECT_EQ(q.timer_fd_due, brief_due);
    ASSERT_TRUE(d.ready(10000));
    EXPECT_GE(time_ns::now().value, brief_due);
    q.unregister_wakeup();
    // Nothing is due: the next look arms the descriptor for the far entry.
    EXPECT_GT(q.delay_timer_fd(now, id, d.fd), 0);
    EXPECT_EQ(q.timer_fd_due, far.due().value);
    EXPECT_FALSE(d.ready());
    q.unregister_wakeup();
    far.clear();
    EXPECT_TRUE(take_fired().empty());
}

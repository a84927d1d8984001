#pragma once
// Timers and timer queues: all timed work of the system.
//
// Contract
// - A timeout is a one-shot timer: it owns one deferred call
//   (callback_argument) and, while armed, exactly one entry in one
//   timer_queue. Timers are members of long-lived objects; a timer fires
//   once and is re-armed by its callback when the work is periodic.
// - Three queues exist, each emptied by exactly one thread: job_queue (the
//   control half's job thread), sip_timer_queue (the SIP timer thread) and
//   rtp_timer_queue (the RTP thread). Work runs in that thread, one entry
//   per pass, in due order; equal due times run in the order in which they
//   were armed, whichever threads armed them.
// - Locking: the one timer_mutex guards all three queues and every timer's
//   queue, due time and slot, and is never held while work runs. Any thread
//   may arm or clear any timer in any queue. The running copy of a callback is
//   taken out of the timer before it runs, and the timer is unarmed first,
//   so a callback may re-arm, clear or destroy its own timer.
// - Waking: a consumer registers its condition under timer_mutex in the same
//   step that computes its wait (delay with a condition), and an insertion
//   that makes a new first entry signals it; a signal that arrives before
//   the consumer sleeps is counted by the condition, so no earlier timer
//   armed from another thread is missed. A thread may hold its signals back
//   while it holds a run mutex the consumer needs (hold_timer_wakeups).
// - The readers seconds_left, ms_left, due_hex and due take no lock: they
//   serve the thread that owns the timer, and read the timer's own copy of
//   its due time, never the queue's entries.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/callback.h"
#include "core/clock.h"
#include "core/str.h"

class condition;
class debug_mutex;
class timeout;
class timer_queue;

// One armed timer's place in its queue. The entries are kept by value in a
// heap (timer_queue::entries) so that comparing two of them reads no timer.
struct timer_entry {
    time_ns due;
    // The arming order, across all queues: equal due times run in it.
    uint64_t order;
    timeout* owner;
    int32_t sequence;   // identifies the entry; plays no part in the order
};

// True when a runs before b: the earlier due time, then the earlier arming.
inline bool timer_entry_earlier(const timer_entry& a, const timer_entry& b)
{
    return a.due.value < b.due.value || (a.due.value == b.due.value && a.order < b.order);
}

class timeout {
public:
    // Unarmed, with the placeholder callback.
    timeout();
    // When the source is armed, the copy is armed too: same queue, same due
    // time, a copy of the callback, its own entry behind the source's.
    timeout(const timeout& other);
    // Disarms this timer; then, when the source is armed, arms this one as
    // the copy constructor does.
    timeout& operator=(const timeout& other);
    // Disarms; the work never runs.
    ~timeout();

    // Arms the timer (replacing an earlier entry) for delay_ns from now; a
    // delay of 0 or less makes it due at once.
    void callback(timer_queue& q, int64_t delay_ns, const callback_argument& cb);
    void callback_at(timer_queue& q, time_ns due, const callback_argument& cb);
    // The same with work made for this timer: its texts and its handle are
    // moved in rather than copied.
    void callback(timer_queue& q, int64_t delay_ns, callback_argument&& cb);
    void callback_at(timer_queue& q, time_ns due, callback_argument&& cb);
    // Arms the timer due now unless it is armed already: an armed entry
    // keeps its place (and its callback), and its consumer is not woken
    // again. For work that one run does however often it was asked for.
    void callback_unless_armed(timer_queue& q, const callback_argument& cb);
    // Disarms and gives back the callback's arguments (kind and function
    // stay). clear also lets a sleeping consumer's descriptor go when the
    // queue is left empty (timer_queue::disarm_when_empty_nolock); _nolock,
    // for a timer armed again at once: the caller holds timer_mutex.
    void clear();
    void clear_nolock();

    bool is_armed() const { return __atomic_load_n(&queue, __ATOMIC_RELAXED) != nullptr; }
    // Whole seconds (rounded) or milliseconds until due; 0 when unarmed.
    int32_t seconds_left() const;
    int32_t seconds_left_from(time_ns from) const;
    int64_t ms_left() const;
    // The due time as 16 hex digits; "" when unarmed.
    str due_hex() const;
    // The due time it is armed for; meaningful while armed.
    time_ns due() const { return due_at; }

    // Written under timer_mutex; an unarmed timer holds no arguments.
    callback_argument work;
    // Null exactly when unarmed. Written under timer_mutex and with an
    // atomic store, and a disarm writes it last of all it changes in the
    // timer, so clear and the destructor may look at it without the lock.
    timer_queue* queue = nullptr;
    // Valid while queue is set, written under timer_mutex: the due time (a
    // copy of the entry's, for the readers that take no lock: the entries
    // move whenever any timer of the queue is armed or cleared) and the
    // index of the entry in the queue's heap.
    time_ns due_at;
    uint32_t slot = 0;

private:
    friend class timer_queue;
    void set_queue(timer_queue* q) { __atomic_store_n(&queue, q, __ATOMIC_RELEASE); }
    // Looked at without timer_mutex: true when armed at this moment.
    bool armed_now() const { return __atomic_load_n(&queue, __ATOMIC_ACQUIRE) != nullptr; }
};

class timer_queue {
public:
    timer_queue() = default;
    // Drops the entries; the timers themselves are not touched.
    ~timer_queue() = default;
    timer_queue(const timer_queue&) = delete;
    timer_queue& operator=(const timer_queue&) = delete;

    // Caller holds timer_mutex. Adds the timer's entry (due, the sequence)
    // behind all entries of the same due time, sets the timer's due time
    // and slot, and wakes the consumer when it became the first (a consumer
    // on a timer descriptor only when it is due now).
    void insert(timeout* t, time_ns due, int32_t sequence);
    // Caller holds timer_mutex: takes out the entry of an armed timer of
    // this queue.
    void erase(const timeout* t);
    // Caller holds timer_mutex: a new sequence, the entry, then the
    // callback assigned to the timer.
    void insert_timeout(timeout* t, time_ns due, const callback_argument& cb);
    void insert_timeout(timeout* t, time_ns due, callback_argument&& cb);
    // Caller holds timer_mutex: unarms a timer whose entry is taken out to
    // run and gives back its arguments.
    void detach(timeout* t);

    // The sequence of the first entry; 0 when empty.
    int32_t wait_id();
    // Milliseconds until the first entry is due (rounded, 0 when due, -1
    // when the queue is empty; capped below the largest int); now and the
    // first entry's sequence are written out (id untouched when empty).
    // With a condition, it is registered as the wake-up in the same locked
    // step whenever the result is not 0, so the consumer can sleep on it.
    int delay(time_ns& now, int32_t& id, condition* wakeup = nullptr);
    // The same for a consumer that waits in poll rather than on a
    // condition: the descriptor (an eventfd) is registered in the same
    // locked step and gets a count written whenever the wake-up would be
    // signalled, so a new first entry ends the poll. Unregistered by
    // unregister_wakeup.
    int delay_fd(time_ns& now, int32_t& id, int wake_fd);
    // The same for a consumer that sleeps on a timer descriptor (a timerfd
    // on the clock of time_ns) with no time-out of its own. While the
    // consumer is registered, the descriptor is kept armed for no later than
    // the first entry's due time: a new first entry due sooner re-arms it
    // instead of waking the consumer, clearing the first entry leaves it
    // armed (the consumer wakes early at worst and looks again then; a
    // clear that empties the queue disarms it), and a
    // wake-up (an entry due now, trigger_wakeup) makes it fire at once. So
    // work armed for later costs its consumer no wake-up before it falls
    // due, work cleared before then no system call (one when it leaves the
    // queue empty, rather than a wake-up for nothing), and timers armed and
    // cleared one after another (a transaction's retransmission timer each)
    // at most one early wake-up while the descriptor stays armed for the
    // first of them. The consumer treats every end of its sleep as a reason
    // to look again. A consumer
    // that also has an eventfd (event_fd, as for delay_fd) is woken through
    // it rather than through the timer descriptor when an entry falls due
    // at once or trigger_wakeup is called; work armed for later still only
    // moves the timer descriptor. Unregistered by unregister_wakeup.
    int delay_timer_fd(time_ns& now, int32_t& id, int timer_fd, int event_fd = -1);
    // Such a consumer read its timer descriptor's expiry: the descriptor is
    // disarmed now.
    void timer_fd_read();
    // Runs the first entry, from a copy, outside timer_mutex; nothing when
    // the queue is empty.
    void next();

    void register_wakeup(condition* c);
    void register_wakeup_nolock(condition* c);
    void unregister_wakeup();
    void trigger_wakeup();
    void trigger_wakeup_nolock();
    // Caller holds timer_mutex: the descriptor of a consumer registered on
    // one is set for the first entry when that is due sooner than the
    // descriptor is armed for (left as it is otherwise), and disarmed when
    // no entry is left and it is armed for a time still to come.
    void follow_first_entry_nolock();
    // Caller holds timer_mutex, after a timer was cleared: when that left
    // the queue empty, the descriptor of a sleeping consumer that is armed
    // for a time still to come is disarmed (one system call, at the release
    // of held wake-ups when those are held), so the consumer sleeps on
    // instead of waking for work that is gone. With entries left it stays
    // as it is, as after any clear.
    void disarm_when_empty_nolock();

    // The timer step of one consumer pass: runs the first entry when it is
    // due, else sleeps on wakeup until it falls due or a new first entry
    // arrives, with run_mutex (when given) released during the sleep
    // (trace steps 2 and 3 of trace). Returns true when an entry ran. A wait
    // that ends is followed by a fresh look at the queue in the next pass,
    // so an entry never runs before its time.
    bool run_due(condition& wakeup, debug_mutex* run_mutex, const char* trace);

    // Armed entries now.
    size_t entry_count();

    // Caller holds timer_mutex: the entries in the order they would run
    // (a copy, for a look at the whole queue).
    std::vector<timer_entry> ordered_entries() const;

    // The armed entries as a 4-ary min-heap by timer_entry_earlier: the
    // first entry is entries.front(), and each timer's slot is the index of
    // its entry. An insertion or a removal moves O(log n) entries within one
    // array (due times the same length from now, as most are, go in at the
    // end with one comparison) and writes the slot of each timer it moves,
    // instead of a tree node of its own per timer.
    std::vector<timer_entry> entries;
    static constexpr size_t arity = 4;
    condition* wakeup = nullptr;
    int wake_fd = -1;
    // The timer descriptor of a registered consumer (delay_timer_fd), and
    // the due time it is armed for: 0 disarmed, -1 not known (the consumer
    // has woken since: the next registration sets it again).
    int wake_timer_fd = -1;
    int64_t timer_fd_due = -1;
    // A wake-up triggered from another thread (trigger_wakeup) while no
    // consumer (condition or descriptor) was registered, because it was between two looks at the
    // queue: the next registration is signalled at once, so work handed over
    // in that gap is not left until the next timer. A new first entry needs
    // no such mark: the consumer's next look at the queue sees it.
    bool wakeup_missed = false;
};

// Holds back, on the calling thread, the wake-ups of the consumers whose
// queue gets a new first entry from it, until the matching release (the
// outermost one sends them, each consumer once). For a thread that holds a
// run mutex for a while: a consumer woken meanwhile would at once block on
// that mutex, and wake again when it is let go. The release wakes the
// consumers that wait on those queues then (condition or descriptor). The
// moves of a sleeping consumer's timer descriptor for entries due later
// are held the same way: the release sets each such descriptor once, for
// the first entry as it is then when that is due sooner than the
// descriptor is armed for.
void hold_timer_wakeups();
void release_timer_wakeups();

// The expected id of a shortened wait: never the sequence of a live entry
// (the RTP thread sleeps at most 200 ms and must not run the entry after).
inline int32_t timer_id_shifted(int32_t id)
{
    return int32_t(uint32_t(id) ^ 0x80000000u);
}

// Never destroyed (nor are the queues), so that a timer may be destroyed at
// any point of the process's exit.
extern debug_mutex& timer_mutex;
// The next entry's sequence: starts at 1, skips 0 when it wraps.
extern int32_t timer_sequence;
// Live timeout objects ("timeout_objects" in the status report), counted
// atomically: read with a relaxed load.
extern std::atomic<int32_t> timeout_count;

extern timer_queue& job_queue;
extern timer_queue& sip_timer_queue;
extern timer_queue& rtp_timer_queue;

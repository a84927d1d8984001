#include "core/timer.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <sys/timerfd.h>
#include <unistd.h>

#include "core/mutex.h"
#include "core/codec.h"
#include "core/never_destroyed.h"

// The mutex and the queues are never destroyed. Timers live in objects of
// every layer, globals among them (the automatic access lists, listener and
// keep-alive timers), and a global is destroyed at exit in an order that no
// file controls: a timer destroyed after a queue would erase its entry from
// a freed tree. So every timer, whenever it goes, finds its queue and the
// mutex intact. The mutex is built at compile time; the queues at load,
// before any thread runs.
namespace {
constinit never_destroyed<debug_mutex> timer_mutex_storage;
never_destroyed<timer_queue> job_queue_storage;
never_destroyed<timer_queue> sip_timer_queue_storage;
never_destroyed<timer_queue> rtp_timer_queue_storage;
}  // namespace
debug_mutex& timer_mutex = timer_mutex_storage.value;
int32_t timer_sequence = 1;
std::atomic<int32_t> timeout_count{0};
timer_queue& job_queue = job_queue_storage.value;
timer_queue& sip_timer_queue = sip_timer_queue_storage.value;
timer_queue& rtp_timer_queue = rtp_timer_queue_storage.value;

// The wake-up of a consumer whose queue got a new first entry is sent only
// after timer_mutex is released: a consumer woken while the inserting
// thread still holds the mutex would at once block on it in its next look
// at the queue, costing two more switches per wake-up. The consumer's
// condition is named by its id, so a consumer that has moved on meanwhile
// at most sees one extra pass. Per thread, since each inserting thread
// delivers its own wake-up.
namespace {
thread_local int32_t deferred_wakeup = 0;

// The queues whose consumers' wake-ups or descriptor moves
// hold_timer_wakeups holds back, each once; beyond the capacity a wake-up
// or a move goes at once. wake marks a queue whose consumer is woken at the
// release; the others only have their descriptor set for the first entry
// then.
struct held_wakeups {
    static constexpr int capacity = 4;
    int depth = 0;
    int count = 0;
    timer_queue* queues[capacity] = {};
    bool wake[capacity] = {};
};
constinit thread_local held_wakeups held;

// Caller holds timer_mutex. True when q is listed (added when there is
// room) for the release; a wake-up marks it to be woken.
bool hold_for_release(timer_queue* q, bool wake)
{
    if (held.depth == 0)
        return false;
    for (int i = 0; i < held.count; i++) {
        if (held.queues[i] == q) {
            held.wake[i] = held.wake[i] || wake;
            return true;
        }
    }
    if (held.count == held_wakeups::capacity)
        return false;
    held.wake[held.count] = wake;
    held.queues[held.count++] = q;
    return true;
}

// Caller holds timer_mutex. True when the wake-up of q's consumer is held.
bool hold_wakeup_of(timer_queue* q)
{
    return hold_for_release(q, true);
}

// Caller holds timer_mutex. True when a move of the descriptor of q's
// sleeping consumer waits for the release. The consumer needs the run
// mutex the holding thread holds before it can run anything, so the
// descriptor is set once, for the first entry as it is then, instead of
// following each timer armed and cleared meanwhile with a system call.
bool hold_descriptor_of(timer_queue* q)
{
    return hold_for_release(q, false);
}
}  // namespace

static void deliver_deferred_wakeup()
{
    if (const int32_t id = deferred_wakeup) {
        deferred_wakeup = 0;
        condition::signal_id(id);
    }
}

void hold_timer_wakeups()
{
    held.depth++;
}

void release_timer_wakeups()
{
    if (--held.depth > 0)
        return;
    const int n = held.count;
    held.count = 0;
    // Whoever waits on the queue now is woken: a consumer that looked at
    // the queue again meanwhile at most makes one more pass, and one that is
    // between two looks sees the new entry in its next look.
    for (int i = 0; i < n; i++) {
        timer_queue* q = held.queues[i];
        timer_mutex.lock("release_timer_wakeups", 1);
        if (held.wake[i])
            q->trigger_wakeup_nolock();
        else
            q->follow_first_entry_nolock();
        timer_mutex.unlock("release_timer_wakeups", 2);
        deliver_deferred_wakeup();
    }
}

// Caller holds timer_mutex. Wraps in unsigned arithmetic and skips 0, which
// wait_id reserves for the empty queue.
static int32_t take_sequence()
{
    int32_t sequence = timer_sequence;
    uint32_t following = uint32_t(timer_sequence) + 1;
    if (following == 0)
        following = 1;
    timer_sequence = int32_t(following);
    return sequence;
}

// ---- timeout ----------------------------------------------------------

// Every transaction makes timers: an unarmed one is only counted, without
// the timer_mutex.
timeout::timeout()
{
    timeout_count.fetch_add(1, std::memory_order_relaxed);
}

timeout::timeout(const timeout& other)
{
    timeout_count.fetch_add(1, std::memory_order_relaxed);
    timer_mutex.lock("timeout", 1);
    if (other.queue) {
        set_queue(other.queue);
        queue->insert_timeout(this, other.due_at, other.work);
    }
    timer_mutex.unlock("timeout", 2);
    deliver_deferred_wakeup();
}

timeout& timeout::operator=(const timeout& other)
{
    if (this == &other)
        return *this;
    timer_mutex.lock("operator=", 1);
    clear_nolock();
    if (other.queue) {
        set_queue(other.queue);
        queue->insert_timeout(this, other.due_at, other.work);
    }
    timer_mutex.unlock("operator=", 2);
    deliver_deferred_wakeup();
    return *this;
}

timeout::~timeout()
{
    // Most timers end unarmed (a transaction's, once it is answered): they
    // hold nothing of a queue's and no arguments, so the mutex is not taken.
    if (armed_now()) {
        timer_mutex.lock("clear", 1);
        clear_nolock();
        timer_mutex.unlock("clear", 2);
    }
    timeout_count.fetch_sub(1, std::memory_order_relaxed);
}

void timeout::callback(timer_queue& q, int64_t delay_ns, const callback_argument& cb)
{
    time_ns due = time_ns::now();
    if (delay_ns > 0)
        due += delay_ns;
    callback_at(q, due, cb);
}

void timeout::callback_at(timer_queue& q, time_ns due, const callback_argument& cb)
{
    // Re-arming with the timer's own callback must not lose the arguments
    // that clearing the old entry gives back.
    if (&cb == &work) {
        callback_argument own(cb);
        callback_at(q, due, own);
        return;
    }
    timer_mutex.lock("callback", 1);
    // The arguments are replaced by the new work: only the entry goes.
    if (queue)
        queue->erase(this);
    set_queue(&q);
    q.insert_timeout(this, due, cb);
    timer_mutex.unlock("callback", 2);
    deliver_deferred_wakeup();
}

void timeout::callback(timer_queue& q, int64_t delay_ns, callback_argument&& cb)
{
    time_ns due = time_ns::now();
    if (delay_ns > 0)
        due += delay_ns;
    callback_at(q, due, std::move(cb));
}

void timeout::callback_at(timer_queue& q, time_ns due, callback_argument&& cb)
{
    // The timer's own callback is cleared below: it is taken out first.
    if (&cb == &work) {
        callback_argument own(std::move(cb));
        callback_at(q, due, std::move(own));
        return;
    }
    timer_mutex.lock("callback", 1);
    // The arguments are replaced by the new work: only the entry goes.
    if (queue)
        queue->erase(this);
    set_queue(&q);
    q.insert_timeout(this, due, std::move(cb));
    timer_mutex.unlock("callback", 2);
    deliver_deferred_wakeup();
}

void timeout::callback_unless_armed(timer_queue& q, const callback_argument& cb)
{
    const time_ns due = time_ns::now();
    timer_mutex.lock("callback_unless_armed", 1);
    if (!queue) {
        work.clear_arguments();
        set_queue(&q);
        q.insert_timeout(this, due, cb);
    }
    timer_mutex.unlock("callback_unless_armed", 2);
    deliver_deferred_wakeup();
}

void timeout::clear()
{
    // An unarmed timer has nothing to give back: its arguments went when it
    // was last cleared or taken out to run. Another thread that arms it at
    // the same moment arms it after this clear.
    if (!armed_now())
        return;
    timer_mutex.lock("clear", 1);
    // Cleared for good, not armed again in its place (as callback_at does).
    timer_queue* q = queue;
    clear_nolock();
    if (q)
        q->disarm_when_empty_nolock();
    timer_mutex.unlock("clear", 2);
}

void timeout::clear_nolock()
{
    timer_mutex.must_own("clear_nolock", 1);
    timer_queue* q = queue;
    if (q)
        q->erase(this);
    work.clear_arguments();
    // The last touch of the timer: a look without the lock that finds it
    // unarmed may let it go at once.
    if (q)
        set_queue(nullptr);
}

static int64_t clamp_to_int32(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return v;
}

int32_t timeout::seconds_left_from(time_ns from) const
{
    if (!queue)
        return 0;
    int64_t ms = clamp_to_int32(ns_diff_ms(due_at, from));
    return int32_t((ms + 500) / 1000);
}

int32_t timeout::seconds_left() const
{
    return seconds_left_from(time_ns::now());
}

int64_t timeout::ms_left() const
{
    if (!queue)
        return 0;
    return ns_diff_ms(due_at, time_ns::now());
}

str timeout::due_hex() const
{
    if (!queue)
        return str();
    // The 8 bytes of the value in memory order, least significant first, as
    // every stored time is written.
    unsigned char bytes[8];
    uint64_t v = uint64_t(due_at.value);
    for (int i = 0; i < 8; i++, v >>= 8)
        bytes[i] = static_cast<unsigned char>(v & 0xff);
    return hex_encode(str(bytes, 8), false);
}

// ---- timer_queue --------------------------------------------------------

namespace {

// Arms a consumer's timer descriptor for an absolute due time (a time
// already past fires at once), or disarms it for 0; either way an expiry
// not yet read is forgotten, so the descriptor reads ready only for this
// setting.
void set_timer_fd(int fd, int64_t due)
{
    itimerspec spec{};
    if (due > 0) {
        spec.it_value.tv_sec = time_t(due / 1000000000);
        spec.it_value.tv_nsec = long(due % 1000000000);
    }
    [[maybe_unused]] int rc = timerfd_settime(fd, due > 0 ? TFD_TIMER_ABSTIME : 0, &spec, nullptr);
}

// The setting that makes a timer descriptor fire at once.
constexpr int64_t timer_fd_now = 1;

}  // namespace

namespace {

// The arming order of all queues' entries (timer_mutex): 64 bits do not
// wrap, unlike the sequences.
uint64_t timer_order = 0;

constexpr size_t heap_arity = timer_queue::arity;

// Caller holds timer_mutex. Puts e at index i of the heap and tells its
// timer where it is.
inline void put_entry(std::vector<timer_entry>& heap, size_t i, const timer_entry& e)
{
    heap[i] = e;
    e.owner->slot = uint32_t(i);
}

// Caller holds timer_mutex. Fills the hole at i with e, moving the entries
// above that run later down; returns e's index.
size_t sift_up(std::vector<timer_entry>& heap, size_t i, const timer_entry& e)
{
    while (i > 0) {
        const size_t parent = (i - 1) / heap_arity;
        if (!timer_entry_earlier(e, heap[parent]))
            break;
        put_entry(heap, i, heap[parent]);
        i = parent;
    }
    put_entry(heap, i, e);
    return i;
}

// Caller holds timer_mutex. Fills the hole at i with e, moving the first
// of the entries below that run earlier up, level by level.
void sift_down(std::vector<timer_entry>& heap, size_t i, const timer_entry& e)
{
    const size_t n = heap.size();
    for (;;) {
        const size_t first_child = i * heap_arity + 1;
        if (first_child >= n)
            break;
        const size_t end = std::min(first_child + heap_arity, n);
        size_t least = first_child;
        for (size_t c = first_child + 1; c < end; c++)
            if (timer_entry_earlier(heap[c], heap[least]))
                least = c;
        if (!timer_entry_earlier(heap[least], e))
            break;
        put_entry(heap, i, heap[least]);
        i = least;
    }
    put_entry(heap, i, e);
}

}  // namespace

void timer_queue::insert(timeout* t, time_ns due, int32_t sequence)
{
    timer_mutex.must_own("insert", 1);
    // The order number puts the entry behind every entry of an equal due
    // time already armed. An entry due no earlier than its parent (a
    // registration's expiry among others of the same length, say) stays at
    // the end after one comparison.
    const timer_entry entry{due, timer_order++, t, sequence};
    t->due_at = due;
    entries.push_back(entry);
    if (sift_up(entries, entries.size() - 1, entry) != 0)
        return;
    // A consumer on a timer descriptor sleeps on until a later first entry
    // falls due: its descriptor is moved forward, and it is not woken now.
    if (wake_timer_fd >= 0 && due.value > time_ns::now().value) {
        if ((timer_fd_due <= 0 || due.value < timer_fd_due) && !hold_descriptor_of(this)) {
            set_timer_fd(wake_timer_fd, due.value);
            timer_fd_due = due.value;
        }
        return;
    }
    trigger_wakeup_nolock();
}

void timer_queue::erase(const timeout* t)
{
    timer_mutex.must_own("erase", 1);
    // The descriptor of a sleeping consumer armed for this entry stays
    // armed: it fires early at worst, and the consumer looks again then.
    // Moving it later costs a system call for each first entry cleared (a
    // transaction's retransmission timer, once the answer is in), and the
    // next such entry, due later than this one, would need no move at all.
    const size_t i = t->slot;
    const timer_entry last = entries.back();
    entries.pop_back();
    if (i == entries.size())
        return;
    // The last entry takes the hole, and moves up or down to its place.
    if (i > 0 && timer_entry_earlier(last, entries[(i - 1) / heap_arity]))
        sift_up(entries, i, last);
    else
        sift_down(entries, i, last);
}

std::vector<timer_entry> timer_queue::ordered_entries() const
{
    std::vector<timer_entry> ordered(entries);
    std::sort(ordered.begin(), ordered.end(), timer_entry_earlier);
    return ordered;
}

void timer_queue::disarm_when_empty_nolock()
{
    timer_mutex.must_own("disarm_when_empty_nolock", 1);
    // Armed for a time still to come (not disarmed, not unknown, not a
    // wake-up that fires at once).
    if (wake_timer_fd < 0 || !entries.empty() || timer_fd_due <= timer_fd_now)
        return;
    // Held: the release follows the queue as it is then.
    if (!hold_descriptor_of(this))
        follow_first_entry_nolock();
}

void timer_queue::follow_first_entry_nolock()
{
    timer_mutex.must_own("follow_first_entry_nolock", 1);
    if (wake_timer_fd >= 0 && entries.empty() && timer_fd_due > timer_fd_now) {
        // Everything armed meanwhile was cleared again.
        set_timer_fd(wake_timer_fd, 0);
        timer_fd_due = 0;
        return;
    }
    if (wake_timer_fd < 0 || entries.empty())
        return;
    // Only ever earlier: a descriptor armed for an earlier time (an entry
    // cleared since) wakes the consumer early, which then looks again.
    const int64_t next_due = std::max<int64_t>(entries.front().due.value, timer_fd_now);
    if (timer_fd_due <= 0 || next_due < timer_fd_due) {
        set_timer_fd(wake_timer_fd, next_due);
        timer_fd_due = next_due;
    }
}

void timer_queue::insert_timeout(timeout* t, time_ns due, const callback_argument& cb)
{
    insert(t, due, take_sequence());
    t->work = cb;
}

void timer_queue::insert_timeout(timeout* t, time_ns due, callback_argument&& cb)
{
    insert(t, due, take_sequence());
    t->work = std::move(cb);
}

void timer_queue::detach(timeout* t)
{
    t->work.clear_arguments();
    // Last, as in clear_nolock.
    t->set_queue(nullptr);
}

int32_t timer_queue::wait_id()
{
    timer_mutex.lock("wait_id", 1);
    int32_t id = entries.empty() ? 0 : entries.front().sequence;
    timer_mutex.unlock("wait_id", 2);
    return id;
}

int timer_queue::delay(time_ns& now, int32_t& id, condition* wake)
{
    timer_mutex.lock("delay", 1);
    now = time_ns::now();
    if (entries.empty()) {
        if (wake)
            register_wakeup_nolock(wake);
        timer_mutex.unlock("delay", 3);
        return -1;
    }
    const timer_entry& first = entries.front();
    id = first.sequence;
    int64_t ms = ns_diff_ms(first.due, now);
    if (ms < 0)
        ms = 0;
    // -1 means "no entry": a far-away entry waits the longest time that is
    // not -1 and is looked at again when that ends.
    if (ms > INT32_MAX - 1)
        ms = INT32_MAX - 1;
    if (ms != 0 && wake)
        register_wakeup_nolock(wake);
    timer_mutex.unlock("delay", 2);
    return int(ms);
}

int timer_queue::delay_fd(time_ns& now, int32_t& id, int fd)
{
    const int ms = delay(now, id, nullptr);
    if (ms == 0)
        return 0;
    timer_mutex.lock("delay_fd", 1);
    // An entry may have been inserted between the two locked steps: look
    // again under the same lock that registers the descriptor.
    const bool moved = !entries.empty() && entries.front().sequence != id;
    wake_fd = fd;
    if (wakeup_missed) {
        wakeup_missed = false;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
    }
    timer_mutex.unlock("delay_fd", 2);
    return moved ? delay(now, id, nullptr) : ms;
}

int timer_queue::delay_timer_fd(time_ns& now, int32_t& id, int fd, int event_fd)
{
    timer_mutex.lock("delay_timer_fd", 1);
    now = time_ns::now();
    int64_t ms = -1;
    int64_t due = 0;
    if (!entries.empty()) {
        const timer_entry& first = entries.front();
        id = first.sequence;
        ms = ns_diff_ms(first.due, now);
        if (ms <= 0) {
            timer_mutex.unlock("delay_timer_fd", 2);
            return 0;
        }
        if (ms > INT32_MAX - 1)
            ms = INT32_MAX - 1;
        due = first.due.value;
    }
    wake_timer_fd = fd;
    wake_fd = event_fd;
    if (wakeup_missed) {
        wakeup_missed = false;
        due = timer_fd_now;
    }
    if (timer_fd_due != due) {
        set_timer_fd(fd, due);
        timer_fd_due = due;
    }
    timer_mutex.unlock("delay_timer_fd", 3);
    return int(ms);
}

void timer_queue::next()
{
    timer_mutex.lock("next", 1);
    if (entries.empty()) {
        timer_mutex.unlock("next", 3);
        return;
    }
    timeout* owner = entries.front().owner;
    // The running copy takes the arguments over: detaching would give them
    // back anyway.
    callback_argument work(std::move(owner->work));
    erase(owner);
    detach(owner);
    timer_mutex.unlock("next", 2);
    work.invoke();
}

void timer_queue::register_wakeup(condition* c)
{
    timer_mutex.lock("register_wakeup", 1);
    register_wakeup_nolock(c);
    timer_mutex.unlock("register_wakeup", 2);
}

void timer_queue::register_wakeup_nolock(condition* c)
{
    wakeup = c;
    if (c && wakeup_missed) {
        wakeup_missed = false;
        c->signal();
    }
}

void timer_queue::unregister_wakeup()
{
    timer_mutex.lock("register_wakeup", 1);
    wakeup = nullptr;
    if (wake_timer_fd >= 0) {
        // A consumer with an eventfd as well reads its timer descriptor
        // when it fires (timer_fd_read), so the due time it is armed for
        // stays known, and the next registration for the same first entry
        // costs no system call.
        if (wake_fd < 0)
            timer_fd_due = -1;
        wake_timer_fd = -1;
    }
    wake_fd = -1;
    timer_mutex.unlock("register_wakeup", 2);
}

void timer_queue::timer_fd_read()
{
    timer_mutex.lock("timer_fd_read", 1);
    timer_fd_due = 0;
    timer_mutex.unlock("timer_fd_read", 2);
}

void timer_queue::trigger_wakeup()
{
    timer_mutex.lock("trigger_wakeup", 1);
    if (wakeup || wake_fd >= 0 || wake_timer_fd >= 0)
        trigger_wakeup_nolock();
    else
        wakeup_missed = true;
    timer_mutex.unlock("trigger_wakeup", 2);
    deliver_deferred_wakeup();
}

void timer_queue::trigger_wakeup_nolock()
{
    timer_mutex.must_own("trigger_wakeup_nolock", 1);
    if ((wakeup || wake_fd >= 0 || wake_timer_fd >= 0) && hold_wakeup_of(this))
        return;
    // A consumer with an eventfd as well is woken through that alone.
    if (wake_timer_fd >= 0 && wake_fd < 0 && timer_fd_due != timer_fd_now) {
        set_timer_fd(wake_timer_fd, timer_fd_now);
        timer_fd_due = timer_fd_now;
    }
    if (wakeup) {
        wakeup->ensure_created();
        deferred_wakeup = wakeup->id;
    }
    // The descriptor is written at once: it may be closed once the mutex is
    // released, and an eventfd write does not block the reader on it.
    if (wake_fd >= 0) {
        const uint64_t one = 1;
        // A full counter already wakes the poll; nothing is lost.
        [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
    }
}

bool timer_queue::run_due(condition& wake, debug_mutex* run_mutex, const char* trace)
{
    time_ns now;
    int32_t id = 0;
    int ms = delay(now, id, &wake);
    if (ms == 0) {
        next();
        return true;
    }
    if (run_mutex)
        run_mutex->unlock(trace, 2);
    wake.wait_ms(ms);
    if (run_mutex)
        run_mutex->lock(trace, 3);
    unregister_wakeup();
    return false;
}

size_t timer_queue::entry_count()
{
    timer_mutex.lock("entry_count", 1);
    size_t n = entries.size();
    timer_mutex.unlock("entry_count", 2);
    return n;
}

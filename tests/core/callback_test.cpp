#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/callback.h"
#include "core/mutex.h"
#include "core/str.h"
#include "core/timer.h"
#include "sip/pending_packet.h"
#include "support/std_text.h"

namespace {

std::string seen;
int seen_refs = 0;

void f0() { seen = std::string(1, '0'); }
void f_s(const str& a) { seen = "s:" + to_std(a); }
void f_i(int n) { seen = "i:" + std::to_string(n); }
void f_ss(const str& a, const str& b) { seen = "ss:" + to_std(a) + "," + to_std(b); }
void f_si(const str& a, int n) { seen = "si:" + to_std(a) + "," + std::to_string(n); }
void f_sss(const str& a, const str& b, const str& c) { seen = "sss:" + to_std(a) + "," + to_std(b) + "," + to_std(c); }
void f_p(const pending_packet_ptr& p) { seen_refs = p.is_null() ? -1 : p->ref_count; }

int32_t live_callbacks()
{
    return callback_count.load(std::memory_order_relaxed);
}

} // namespace

TEST(callback, every_kind_calls_with_its_arguments)
{
    struct {
        callback_argument cb;
        int kind;
        const char* expect;
    } cases[] = {
        {callback_argument(f0), 1, "0"},
        {callback_argument(f_s, str("x")), 2, "s:x"},
        {callback_argument(f_i, 42), 3, "i:42"},
        {callback_argument(f_ss, str("a"), str("b")), 4, "ss:a,b"},
        {callback_argument(f_si, str("a"), -7), 5, "si:a,-7"},
        {callback_argument(f_sss, str("a"), str("b"), str("c")), 6, "sss:a,b,c"},
    };
    for (auto& c : cases) {
        seen.clear();
        EXPECT_EQ(c.cb.kind, c.kind);
        c.cb.invoke();
        EXPECT_EQ(seen, c.expect);
    }
    // The placeholder and unknown kinds do nothing.
    seen.clear();
    callback_argument placeholder;
    placeholder.invoke();
    callback_argument odd(f0);
    odd.kind = 9;
    odd.invoke();
    EXPECT_EQ(seen, "");
}

TEST(callback, stored_text_is_a_copy)
{
    str text("before");
    callback_argument cb(f_s, text);
    text.append_cstr(" and after");
    text.set_at(0, 'B');
    cb.invoke();
    EXPECT_EQ(seen, "s:before");
}

TEST(callback, packet_references_follow_copies)
{
    pending_packet* record = new pending_packet;
    {
        pending_packet_ptr handle(record);
        EXPECT_EQ(record->ref_count, 1);
        callback_argument cb(f_p, handle);
        EXPECT_EQ(record->ref_count, 2);
        {
            callback_argument copy(cb);
            EXPECT_EQ(record->ref_count, 3);
            callback_argument assigned;
            assigned = copy;
            EXPECT_EQ(record->ref_count, 4);
            callback_argument& same = assigned;
            assigned = same;
            EXPECT_EQ(record->ref_count, 4);
        }
        EXPECT_EQ(record->ref_count, 2);
        // invoke holds one more for the length of the call
        cb.invoke();
        EXPECT_EQ(seen_refs, 3);
        EXPECT_EQ(record->ref_count, 2);
    }
    // The last handle went with the callback: the record is gone (the
    // sanitizer build would report a leak or a use after free otherwise).
}

TEST(callback, clear_arguments_keeps_kind_function_and_number)
{
    // Counted after the record, whose own timers hold callbacks too.
    pending_packet_ptr handle(new pending_packet);
    int before = live_callbacks();
    callback_argument cb(f_sss, str("a"), str("b"), str("c"));
    cb.n = 5;
    cb.packet = handle;
    EXPECT_EQ(handle->ref_count, 2);
    cb.clear_arguments();
    EXPECT_EQ(cb.kind, 6);
    EXPECT_NE(cb.function, nullptr);
    EXPECT_EQ(cb.n, 5);
    EXPECT_TRUE(cb.a.is_empty() && cb.b.is_empty() && cb.c.is_empty());
    EXPECT_TRUE(cb.packet.is_null());
    EXPECT_EQ(handle->ref_count, 1);
    EXPECT_EQ(live_callbacks(), before + 1);
}

TEST(callback, count_balances)
{
    int before = live_callbacks();
    {
        callback_argument a(f_i, 1);
        callback_argument b(a);
        callback_argument c;
        c = b;
        EXPECT_EQ(live_callbacks(), before + 3);
    }
    EXPECT_EQ(live_callbacks(), before);
}

TEST(callback, a_move_takes_the_texts_and_the_reference_over)
{
    pending_packet_ptr handle(new pending_packet);
    const int before = live_callbacks();
    callback_argument source(f_ss, str("a"), str("b"));
    source.packet = handle;
    EXPECT_EQ(handle->ref_count, 2);
    callback_argument moved(std::move(source));
    EXPECT_EQ(live_callbacks(), before + 2);
    EXPECT_EQ(handle->ref_count, 2);
    // The source is left as clear_arguments leaves it.
    EXPECT_EQ(source.kind, 4);
    EXPECT_NE(source.function, nullptr);
    EXPECT_TRUE(source.a.is_empty() && source.b.is_empty() && source.packet.is_null());
    callback_argument assigned;
    assigned = std::move(moved);
    EXPECT_EQ(handle->ref_count, 2);
    EXPECT_TRUE(moved.a.is_empty() && moved.packet.is_null());
    callback_argument& same = assigned;
    assigned = std::move(same);
    EXPECT_EQ(handle->ref_count, 2);
    seen.clear();
    assigned.invoke();
    EXPECT_EQ(seen, "ss:a,b");
}

TEST(callback, a_timer_armed_with_moved_work_runs_it)
{
    timer_queue q;
    timeout t;
    callback_argument work(f_s, str("kept"));
    t.callback(q, 0, std::move(work));
    EXPECT_TRUE(work.a.is_empty());
    seen.clear();
    q.next();
    EXPECT_EQ(seen, "s:kept");
    // Armed again with its own work, moved: the arguments survive the clear
    // of the old entry.
    t.callback(q, 0, callback_argument(f_s, str("again")));
    t.callback(q, 0, std::move(t.work));
    EXPECT_EQ(q.entry_count(), 1u);
    seen.clear();
    q.next();
    EXPECT_EQ(seen, "s:again");
    EXPECT_FALSE(t.is_armed());
}

// A kind-7 function that clears the timer holding its callback still has a
// live transaction for the rest of the call.
namespace {

timeout* holder = nullptr;
pending_packet* watched = nullptr;
int refs_after_clear = 0;

void clears_its_timer(const pending_packet_ptr& p)
{
    holder->clear();
    holder->work = callback_argument();
    refs_after_clear = p->ref_count;
    seen_refs = p.get() == watched ? 1 : 0;
}

} // namespace

TEST(callback, packet_survives_clearing_its_timer)
{
    timer_queue q;
    timeout t;
    holder = &t;
    watched = new pending_packet;
    {
        pending_packet_ptr handle(watched);
        t.callback(q, 0, callback_argument(clears_its_timer, handle));
    }
    // Only the timer holds the record now.
    EXPECT_EQ(watched->ref_count, 1);
    q.next();
    EXPECT_EQ(seen_refs, 1);
    EXPECT_GE(refs_after_clear, 1);
}

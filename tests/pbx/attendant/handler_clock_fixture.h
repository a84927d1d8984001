#pragma once
// Call-handler calls under a fixed clock. The clock is read once
// (start_clock) before the step that arms the timers; advance_to then fires,
// in due order, the call timers (call_callbacks.h) that fall due within that
// many milliseconds of the reading, through the same path the job thread
// takes, and leaves every later one pending. Nothing sleeps: a timer armed
// for d ms after the reading is due no earlier than reading + d, so
// "not before d" holds exactly, and it is due by reading + d + the time the
// arming step took, which the tests cover with a margin.
#include "handler_fixture.h"

#include <cstdint>
#include <vector>

#include "core/clock.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "pbx/call/call_callbacks.h"

class handler_clock_test : public handler_test {
protected:
    // Slack for the time the step that armed the timers took.
    static constexpr int64_t arming_margin_ms = 500;

    void start_clock() { clock_origin = time_ns::now(); }

    // Fires the call timers due up to ms after the clock reading; returns
    // how many fired.
    int advance_to(int64_t ms)
    {
        const time_ns horizon(clock_origin.value + ms * 1000000);
        int fired = 0;
        for (;;) {
            int serial = -1;
            timer_mutex.lock("handler_clock_test", 1);
            for (const timer_entry& entry : job_queue.ordered_entries()) {
                if (entry.due > horizon)
                    break;
                if (entry.owner->work.function == reinterpret_cast<void (*)()>(&run_call_callback)) {
                    serial = entry.owner->work.n;
                    break;
                }
            }
            timer_mutex.unlock("handler_clock_test", 2);
            if (serial < 0)
                return fired;
            run_call_callback(serial);
            fired++;
        }
    }

    // Whether the call handler's start_timer arms its timer (the key input
    // owns it): the tests of timers armed through it first check that.
    bool start_timer_arms()
    {
        const int probe = new_call("attendant");
        const int leg = new_leg(probe, true, "99");
        {
            call_handler h(probe, 0);
            h.start_timer(str("probe"), 60);
            h.call = 0;
        }
        const bool armed = has_call_callback(probe, str("probe"));
        cancel_call_callbacks(probe, true);
        tbl_legs.delete_row(leg);
        tbl_cobjs.delete_row(probe);
        return armed;
    }

    time_ns clock_origin;
};

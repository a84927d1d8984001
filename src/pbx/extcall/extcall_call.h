#pragma once
// The call object of calls placed to outside numbers (type "extcall"):
// the caller's dialogue before and while the number is tried, and the
// events of the call's legs.
//
// Built for one event over the call row, one method runs, and the
// destructor writes the changed working texts back: no cell write when
// nothing changed, one row-file write when anything did. A method that
// hands the call row to another application sets `call` to 0.
// Control half, ctrl_run_mutex held.
#include "core/str.h"

struct call_class;

class extcall_call {
public:
    // leg 0: the call's own leg ("leg" of the row).
    extcall_call(int call, int leg);
    ~extcall_call();
    extcall_call(const extcall_call&) = delete;
    extcall_call& operator=(const extcall_call&) = delete;

    // "i3" as it is written back: the number, then a blank and the numbers
    // still to try when there are any.
    str numbers_text() const;

    // -- the dialogue and the events (extcall_later.cpp; see SEAMS.md)
    void start(const str& to);
    // Answers the call and asks for a number to dial.
    void start_number_entry();
    void on_hangup(int hung_up_leg, int primary_leg);
    void on_prompt_end();
    void on_dtmf(const str& key);
    void on_timeout(const str& name, const str& argument, int timer_leg);
    void on_hold();

    str port_id;       // "id" of the leg
    int call = 0;
    int leg = 0;
    int user = 0;      // "iu": the calling account, 0 for none
    int domain = 0;
    str state;         // "is"
    str prompts;       // "if": prompt words still to play
    str user_name;     // "i1"
    str pin;           // "i2"
    str number;        // first word of "i3"
    str i5;
    str digits;        // "i6": keys collected so far
    str number_tail;   // "i3" after its first word: numbers to try next
    str orig_is, orig_if, orig_i1, orig_i2, orig_i3, orig_i5, orig_i6;
};

// The registry row of the type "extcall" (call_objects.h). The answers on
// the outgoing legs keep the core's standard treatment for now.
call_class extcall_call_class();

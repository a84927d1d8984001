#pragma once
// The call object of calls to alert accounts (type "alert"): it plays the
// queue of prompt files in the call row's "if" to the caller, one file per
// end of playback, and treats the end of the queue like a key press.
// Keys only reset the call's redirection counter; time-outs are ignored.
//
// Built for one event over the call row; the destructor writes the changed
// cells back (one row-file write at most). Control half, ctrl_run_mutex held.
#include "core/str.h"

struct call_class;

class alert_call {
public:
    // leg 0: the call's own leg ("leg" of the row).
    alert_call(int call, int leg);
    ~alert_call();
    alert_call(const alert_call&) = delete;
    alert_call& operator=(const alert_call&) = delete;

    void start();
    void on_eof();
    void on_dtmf(const str& text);
    void on_timeout();

    // Takes the next file off the queue and answers the leg with it as the
    // play list (an empty list when the queue is empty). False when the
    // queue was empty.
    bool play_next_prompt();

    str port_id;
    int call = 0;
    int leg = 0;
    int user = 0;
    int domain = 0;
    int alert = 0;
    str state;
    str i1;
    str prompts;
    str orig_is, orig_if, orig_i1;
};

// The registry row of the type "alert" (call_objects.h): start, end of
// playback, keys and time-outs; hang-up, leg answers and hold take the
// core's standard treatment.
call_class alert_call_class();

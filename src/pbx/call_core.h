#pragma once
// What the legs of a call ask of the call processing core: the end of a
// leg, the end of a whole call and a leg's state word.
//
// Placeholder until the call processing core exists (SEAMS.md): no call
// object exists, so a hang-up only removes the leg row, a call hang-up is
// counted, and a state change writes the two columns without firing the
// script events. ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// Event 18 as the control half reads it.
struct hangup_event {
    str port;     // the port number, or the Call-ID of a leg without port
    str reason;   // the end reason word
    str report;   // the quality report text, "" when none
};

// Finds the leg row by "id" equal to the text, else by "cid", and ends the
// leg; "Hangup: Call %s not found" (SIP, level 8) when no row has it.
void handle_hangup(const hangup_event& event);
// Hangs up every leg of the call with the code and reason and finishes it
// (at once when at_once is set or it has no leg, else later).
void hangup_call(int call, int code, const str& reason, bool at_once);
// Writes the leg's "state" (and the former one into "prevstate").
void set_leg_state(int leg, const str& state);

// What the placeholders saw, for tests.
struct call_core_seam {
    int64_t calls_hung_up = 0;
    int last_call = 0;
    int last_code = 0;
};
extern call_core_seam call_core_seen;

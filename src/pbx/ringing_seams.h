#pragma once
// What ringing, answering and joining legs take from subsystems that are
// built later: the owner of a call (presence), the star-code dialogue,
// pickup and park (automatic recording is in call_recording.h).
//
// Placeholders until those subsystems exist (SEAMS.md). Each keeps to the
// least that its callers rely on: set_call_type writes the call row,
// nothing is picked up or retrieved, and the star-code calls are kept for
// tests. Control half, ctrl_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/str.h"

// The call's owner ("iu"), alias ("il") and "type"; an empty "lang" from
// the owner; "ia" emptied for a mailbox; the dialog state of the old and
// the new owner recalculated.
void set_call_type(int call, int account, const str& type, int alias);
// A star-code dialogue over the call processes the code as dialled.
void process_star_code(int call, const str& code, bool flag);
// The leg of a ringing call that the account may pick up for the target
// (directed), 0 when none; the undirected form finds any such leg.
int pickup_call(int account, int new_leg, const str& target, bool flag);
int pickup_undirected_call(int account, int new_leg);
// The call parked in the named orbit (or, with an empty text, in one of the
// account's orbits); 0 when none.
int retrieve_parked_call(int account, int new_leg, const str& orbit);

struct ringing_seams_record {
    std::vector<str> star_codes;       // process_star_code, "<call> <code>"
    int64_t pickups = 0;
    int64_t retrievals = 0;
};
extern ringing_seams_record ringing_seams;

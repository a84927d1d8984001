#pragma once
// What ringing, answering and joining legs take from other subsystems: the
// owner of a call (presence), pickup and park (pbx/park/), and the
// star-code dialogue (automatic recording is in call_recording.h).
//
// Control half, ctrl_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/str.h"
#include "pbx/park/orbit_call.h"
#include "pbx/park/pickup.h"

// The call's owner ("iu"), alias ("il") and "type"; an empty "lang" from
// the owner; "ia" emptied for a mailbox; the dialog state of the old and
// the new owner recalculated (built in pbx/presence/dialog_states.cpp).
void set_call_type(int call, int account, const str& type, int alias);
// A star-code dialogue over the call processes the code as dialled
// (built in pbx/starcode/starcode_call.cpp).
void process_star_code(int call, const str& code, bool flag);

// The codes handed to process_star_code, "<call> <code>", kept so that
// the callers' tests can see the hand-over without a whole dialogue.
struct ringing_seams_record {
    std::vector<str> star_codes;
};
extern ringing_seams_record ringing_seams;

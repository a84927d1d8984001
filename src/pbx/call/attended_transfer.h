#pragma once
// A user with two calls joins their remote parties and drops out: the
// party of one call moves into the other call in place of the user's leg
// there, and the call it leaves ends without a call record. Reached from a
// REFER that names the user's other dialog and from the web client.
// Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// leg_a and leg_b are the user's legs in call_a and call_b. A non-empty
// refer_port gets one answer to its REFER transaction (202 or 404).
void perform_attended_transfer(int call_a, int leg_a, int call_b, int leg_b, const str& refer_port,
                               uint32_t refer_cseq);

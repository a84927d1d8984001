#pragma once
// Moving legs between calls (pickup, park retrieval, connect codes,
// cell-phone takeover) and the star codes that do it. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

// leg belongs to another call, which is ended; target_leg belongs to call.
void connect_leg_to_call(int call, int leg, int target_leg);
// leg_b joins leg_a's call.
void move_leg_to_call(int leg_a, int leg_b);
bool may_connect_to_call(int leg, int target_leg);
void mark_call_private(int call, int account);

// True when the text was a joining star code and was acted on.
bool handle_star_code_on_call(int call, int leg, int account, int domain, const str& text);
bool is_other_star_code(int domain, const str& text);
bool has_code_prefix(const str& text, const str& code);
bool has_trunk_leg(int account);

#pragma once
// Dialling on behalf of an account: the one way an existing call is sent
// onward to a dialled text. In a fixed order the text is tried as a feature
// code, a speed-dial entry, an emergency number, an account of the domain,
// a mailbox and finally an external number; the call row becomes the
// matching application, which is started through the class registry
// (call_start.h). Nothing is kept between calls: every decision is written
// into the call row. Control half, ctrl_run_mutex held.
#include "core/str.h"

// Dials number for the call row: the outcome is the call row's state and
// the application started on it. account 0: no account (a trunk call);
// dial_plan 0: no star codes, internal. Every invocation on the same call
// counts against the redirect limit; past it the call ends with 482.
void dial_number(int account, int dial_plan, int call, const str& number);
// The "dial_plan" row the account dials with: its agent group's when it
// takes that plan, its hotel room's when checked in, else its own, else
// its domain's default; 0 when none of them has one.
int get_account_dial_plan(int account);
// The call's "domain"; 0 for a missing call.
int get_call_domain(int call);
// A feature code of the domain or one of its emergency numbers (then its
// position in "e911" goes to emergency_index, which is otherwise left
// alone).
bool is_star_code(int domain, const str& number, int& emergency_index);
// Whether the dial plan's "starcodes" list lets the "*" text through to the
// dial plan instead of the feature codes: an entry equal to it, or an entry
// "<prefix>*" whose prefix begins the text.
bool is_star_code_exempt(const str& starcodes, const str& number);

#pragma once
// Dialling on behalf of an account. Control half, ctrl_run_mutex held.
#include "core/str.h"

// Dials number for the call row: the outcome is the call row's state and
// the application started on it. account 0: no account (a trunk call);
// dial_plan 0: no star codes, internal.
void dial_number(int account, int dial_plan, int call, const str& number);
// The "dial_plan" row the account dials with; 0 when there is none.
int get_account_dial_plan(int account);
// The call's "domain"; 0 for a missing call.
int get_call_domain(int call);
// A feature code of the domain or one of its emergency numbers (then its
// position in "e911" goes to emergency_index).
bool is_star_code(int domain, const str& number, int& emergency_index);

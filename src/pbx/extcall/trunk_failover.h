#pragma once
// Whether a trunk's failover rule lets a failed call try the next dial-plan
// entry. Control half, ctrl_run_mutex held.
#include "core/str.h"

// True when the rule allows failover on the code (the failure mail is then
// sent); extra is the response detail the rule may look at.
bool check_trunk_failover(int trunk, int code, const str& number, const str& extra);
// The mail to the trunk's domain that the trunk failed on the number.
void send_trunk_failure_email(int trunk, int code, const str& number, const str& extra);

#pragma once
// Whether a trunk's failover rule lets a failed call try the next dial-plan
// entry. Control half, ctrl_run_mutex held.
#include "core/str.h"

// True when the trunk's "failover" rule ("always", "only_5xx": 5xx and 408,
// "except_busy": all but 486; anything else never) allows failover on the
// response code; the failure mail has then been sent. number: what the
// failed leg called; extra: appended to the mail body when not empty.
bool check_trunk_failover(int trunk, int code, const str& number, const str& extra);
// The mail to the trunk's domain that the trunk failed on the number, in
// the domain's web language, under the event email_trunk_failover.
void send_trunk_failure_email(int trunk, int code, const str& number, const str& extra);

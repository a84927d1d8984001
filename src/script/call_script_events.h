#pragma once
// What the call processing core hands the scripts: the call events of an
// account's leg, the finished call records and the bill events. Each runs
// the handlers that the start-up scripts registered (system.emit); a script
// error is reported and never reaches the caller. Control half,
// ctrl_run_mutex held.
#include "core/str.h"
#include "script/script_value.h"

// Runs the handlers of the call event ("call-received", "call-missed",
// "call-answered", "call-dialed-ringing", "call-dialed-missed",
// "call-dialed-answered", "call-error-rejected", "call-dialed",
// "call-hungup") with {call, leg, account, user, domain, callid, from, to,
// state}: the call's row, the leg's row (0 for none), the account's row and
// name, the domain's name and the call row's "id", "from", "to", "state".
void js_call_event(const str& event, int call, int leg, int account);
// The object a call event's handlers get (see js_call_event).
script_value call_event_data(int call, int leg, int account);
// Runs the handlers of "cdr" with {domain, row, cdr}: the domain's name,
// the "cdr" row and its cells ("Emit CDR").
void js_emit_cdr(int domain, int cdr_row);
// The bill event: system.bill of "billing.js" with {id, domain, action,
// json} ("json" only when not empty), as when a charge leaves the domain's
// credit below its "recharge" ("refill").
void js_bill_event(int id, int domain, const str& action, const str& json);

#pragma once
// What the call processing core hands the scripts: the call events of an
// account's leg and the finished call records.
//
// Placeholder until the script host exists (SEAMS.md): no script runs; the
// latest calls are kept for tests (core/recent_list.h). Control half,
// ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// Runs the handlers registered for the call event ("call-received",
// "call-missed", ...), with the call, the leg and the account.
void js_call_event(const str& event, int call, int leg, int account);
// Passes a finished call record ("cdr" row) to the scripts.
void js_emit_cdr(int domain, int cdr_row);
// Runs the bill handlers of the domain for the action ("refill" when a
// charge leaves the domain's credit below its "recharge").
void js_bill_event(int id, int domain, const str& action, const str& json);

struct call_script_record {
    std::vector<str> events;   // "<event> <call> <leg> <account>"
    std::vector<int> records;  // "cdr" rows emitted
    std::vector<str> bill_events;  // "<id> <domain> <action>"
};
extern call_script_record call_script_seam;

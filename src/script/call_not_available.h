#pragma once
// The script call event "call-error-notavailable": a call for an account
// that no phone, push token or Teams link can reach.
//
// Placeholder until the script host exists (SEAMS.md): no script runs; the
// events are counted and the last one kept.
#include "core/str.h"

void script_call_not_available_event(int call_row, int account);

struct call_not_available_record {
    int events = 0;
    int last_account = 0;
    str last_from, last_to;
};
extern call_not_available_record call_not_available_seam;

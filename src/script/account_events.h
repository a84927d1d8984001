#pragma once
// Account events handed to the scripts: a soft-phone setting of an
// extension changed ("counterpath", "zoiper").
//
// Placeholder until the script host exists (SEAMS.md): no script runs; the
// calls are counted with the last event.
#include "core/str.h"

void js_emit_event(int account, int domain, const str& name, const str& value);

struct account_events_record {
    int calls = 0;
    str last_name;
    str last_value;
};
extern account_events_record account_events_seam;

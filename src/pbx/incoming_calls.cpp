#include "pbx/incoming_calls.h"

#include "db/schema.h"
#include "db/table.h"
#include "server/leg_incoming.h"
#include "system/registry.h"
#include "system/settings_table.h"

incoming_calls_seam_record incoming_calls_seam;

void handle_incoming_call(const incoming_call_event& call)
{
    incoming_calls_seam.calls++;
    incoming_calls_seam.last_call = call;
}


// Placeholder (SEAMS.md): no script engine yet.
#include "script/account_events.h"

account_events_record account_events_seam;

void js_emit_event(int, int, const str& name, const str& value)
{
    account_events_seam.calls++;
    account_events_seam.last_name = name;
    account_events_seam.last_value = value;
}

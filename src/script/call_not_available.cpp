// The "call-error-notavailable" event; see call_not_available.h.
#include "script/call_not_available.h"

#include "script/call_script_events.h"
#include "script/script_calls.h"

void script_call_not_available_event(int call_row, int account)
{
    run_script_entry(entry_call_not_available,
                     {script_value::text("call-error-notavailable"), call_event_data(call_row, 0, account)});
}

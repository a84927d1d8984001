// Placeholder; see call_script_events.h and SEAMS.md.
#include "script/call_script_events.h"

#include "core/format.h"
#include "core/recent_list.h"

call_script_record call_script_seam;

void js_call_event(const str& event, int call, int leg, int account)
{
    keep_recent(call_script_seam.events);
    call_script_seam.events.push_back(format("%s %d %d %d", format_arg_str(event), format_arg_int(call),
                                             format_arg_int(leg), format_arg_int(account)));
}

void js_emit_cdr(int, int cdr_row)
{
    keep_recent(call_script_seam.records);
    call_script_seam.records.push_back(cdr_row);
}

void js_bill_event(int id, int domain, const str& action, const str&)
{
    keep_recent(call_script_seam.bill_events);
    call_script_seam.bill_events.push_back(
        format("%d %d %s", format_arg_int(id), format_arg_int(domain), format_arg_str(action)));
}

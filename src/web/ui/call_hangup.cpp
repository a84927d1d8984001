// Ending a call object; see web/call_hangup.h.
#include "web/call_hangup.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/call/call_rows.h"
#include "pbx/mailbox/mailbox_call.h"

void call_object_hangup_event(int call)
{
    if (!tbl_cobjs.row_exists(call))
        return;
    const str type = tbl_cobjs.get(call, col::cobjs::type);
    const int leg = tbl_cobjs.get(call, col::cobjs::leg).to_int();
    if (type.equals("acd")) {
        // The ACD ends the call its own way (survey, next outbound call).
        acd_call object(call, leg);
        object.hangup(leg, leg);
    } else if (type.equals("mailbox")) {
        // A message being recorded is kept and the waiting state updated;
        // the object writes its columns back when it is dropped.
        mailbox_call object(call, leg);
        object.on_hangup();
    }
    // Hunt groups have no call object of their own yet.
}

void hangup_call_object(int call)
{
    if (!tbl_cobjs.row_exists(call))
        return;
    const bool acd = tbl_cobjs.get(call, col::cobjs::type).equals("acd");
    call_object_hangup_event(call);
    if (!acd)
        hangup_call(call, 486, str("Busy Here"), false);
}

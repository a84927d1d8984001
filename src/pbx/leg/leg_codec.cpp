// The codec the server half settled for a leg, kept on the leg row for the
// call lists, the call records and the expired-leg reports.
#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/presence/dialog_event_calls.h"

void handle_set_codec(const codec_event& event)
{
    // Legs the system places have no port yet: an empty port names none.
    const int leg = event.port.is_empty() ? 0 : tbl_legs.find_first(col::legs::id, event.port);
    if (leg == 0) {
        PBX_LOG(fac_sip, 1, "Set codec: Call %s not found", format_arg_str(event.port));
        return;
    }
    tbl_legs.set(leg, col::legs::codec, event.codec, save::now_and_notify);
    const int call = tbl_legs.get(leg, col::legs::ref).to_int();
    const int domain = tbl_cobjs.get(call, col::cobjs::domain).to_int();
    PBX_LOG_DOMAIN(fac_sip, 7, domain, "Use codec %s for call-leg %s", format_arg_str(event.codec),
                   format_arg_str(event.port));
}

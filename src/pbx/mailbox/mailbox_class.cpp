// The registry row of the "mailbox" type: each event builds a mailbox_call
// over the call row for the one operation that answers it; the object's
// destructor writes back what the operation changed.
#include "pbx/mailbox/mailbox_class.h"

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/call/call_events.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/call_start.h"
#include "pbx/mailbox/mailbox_call.h"

namespace {

void mailbox_leg_hangup(int call, int leg, int)
{
    {
        mailbox_call mailbox(call, leg);
        mailbox.on_hangup();
    }
    // The caller is gone: the call ends with its leg.
    if (call_exists(call))
        hangup_call(call, 486, str("Busy Here"), false);
}

void mailbox_playback_ended(int call)
{
    mailbox_call(call, 0).on_eof();
}

void mailbox_dtmf_received(int call, int, const str& key)
{
    mailbox_call(call, 0).on_dtmf(key);
}

void mailbox_timeout_expired(int call, int, const str& name, const str& argument)
{
    mailbox_call(call, 0).on_timeout(name, argument);
}

void mailbox_start(int call, const call_start& how)
{
    switch (how.kind) {
    case call_start_kind::mailbox:
        if (how.message != 0)
            mailbox_call(call, how.leg).start_with_message(str(how.message, 0));
        else
            mailbox_call(call, how.leg).start(false, 0);
        return;
    case call_start_kind::fax: mailbox_call(call, how.leg).start_fax(); return;
    default: break;
    }
    PBX_LOG_DOMAIN(fac_app, 3, tbl_cobjs.get(call, col::cobjs::domain).to_int(),
                   "Call %d: No application for type %s (%s)", format_arg_int(call), format_arg_cstr("mailbox"),
                   format_arg_cstr(call_start_kind_name(how.kind)));
    hangup_call(call, 404, str("Not Found"), false);
}

}  // namespace

call_class mailbox_call_class()
{
    return call_class{"mailbox", mailbox_leg_hangup,   mailbox_playback_ended, nullptr, mailbox_dtmf_received,
                      nullptr,   mailbox_timeout_expired, nullptr,             nullptr, nullptr,
                      nullptr,   mailbox_start};
}

// The registry row of the "attendant" type: each event builds a
// call_handler over the call row for the one method that answers it; the
// handler's destructor writes back what the method changed.
#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/call/call_events.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/call_start.h"
#include "pbx/presence/dialog_event_calls.h"
#include "pbx/incoming/incoming_calls.h"

namespace {

void handler_leg_hangup(int call, int leg, int primary_leg)
{
    call_handler(call, 0).on_hangup(leg, primary_leg);
}

void handler_playback_ended(int call) { call_handler(call, 0).on_eof(); }

void handler_leg_playback_ended(int call, int, const eof_event& event) { call_handler(call, 0).on_leg_eof(event.port); }

void handler_dtmf_received(int call, int, const str& key) { call_handler(call, 0).on_dtmf(key); }

void handler_leg_dtmf_received(int call, const dtmf_event& event, const str& key)
{
    call_handler(call, 0).on_leg_dtmf(event.port, key);
}

void handler_timeout_expired(int call, int, const str& name, const str& argument)
{
    call_handler(call, 0).on_timer(name, argument);
}

bool handler_leg_hold(int call, bool primary_leg, bool hold) { return call_handler(call, 0).can_hold(primary_leg, hold); }

void handler_leg_ringing(int call, const leg_response& response) { call_handler(call, 0).on_ringing(response); }

bool handler_leg_answered(int call, const leg_response& response, bool internal)
{
    return call_handler(call, 0).on_leg_answer(response, internal);
}

void handler_leg_failed(int call, const leg_response& response)
{
    call_handler(call, 0).on_leg_failure(response.code, response, response.contact, response.response);
}

void handler_start(int call, const call_start& how)
{
    switch (how.kind) {
    case call_start_kind::offer: call_handler(call, 0).start(how.account, false, how.alias); return;
    case call_start_kind::auto_attendant: call_handler(call, 0).start(0, true, 0); return;
    case call_start_kind::intercom: call_handler(call, 0).ring_registrations(how.text); return;
    case call_start_kind::cell_phone: call_handler(call, 0).call_cell_phones(how.text); return;
    default: break;
    }
    // A start the handler has no entry for ends the call as a type
    // without any application would, so that no caller waits in silence.
    PBX_LOG_DOMAIN(fac_app, 3, tbl_cobjs.cell(call, col::cobjs::domain).to_int(),
                   "Call %d: No application for type %s (%s)", format_arg_int(call), format_arg_cstr("attendant"),
                   format_arg_cstr(call_start_kind_name(how.kind)));
    hangup_call(call, 404, str("Not Found"), false);
}

}  // namespace

call_class attendant_call_class()
{
    return call_class{"attendant",          handler_leg_hangup,      handler_playback_ended,  handler_leg_playback_ended,
                      handler_dtmf_received, handler_leg_dtmf_received, handler_timeout_expired, handler_leg_hold,
                      handler_leg_ringing,   handler_leg_answered,    handler_leg_failed,      handler_start};
}

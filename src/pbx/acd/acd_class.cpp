// The registry row of the "acd" type: each event builds an acd_call over
// the call row for the one method that answers it; the destructor writes
// back what the method changed.
#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/call/call_events.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/call_start.h"
#include "pbx/presence/dialog_event_calls.h"
#include "pbx/incoming/incoming_calls.h"

namespace {

void acd_leg_hangup(int call, int leg, int primary_leg) { acd_call(call, 0).hangup(leg, primary_leg); }

void acd_playback_ended(int call) { acd_call(call, 0).playback_end(); }

void acd_leg_playback_ended(int call, int, const eof_event& event) { acd_call(call, 0).agent_playback_end(event.port); }

void acd_dtmf_received(int call, int leg, const str& key) { acd_call(call, 0).caller_dtmf(key, leg); }

void acd_leg_dtmf_received(int call, const dtmf_event& event, const str& key)
{
    acd_call(call, 0).agent_dtmf(event.port, key);
}

void acd_timeout_expired(int call, int, const str& name, const str& argument)
{
    acd_call(call, 0).timeout(name, argument);
}

bool acd_leg_hold(int call, bool primary_leg, bool hold) { return acd_call(call, 0).hold(primary_leg, hold); }

void acd_leg_ringing(int call, const leg_response& response) { acd_call(call, 0).agent_ringing(response); }

bool acd_leg_answered(int call, const leg_response& response, bool internal)
{
    // The answer's handling has just stopped the music of the call's
    // primary leg, the caller's, and nothing ran since that could start it.
    acd_call answered(call, 0);
    answered.caller_music_stopped = true;
    answered.agent_answered(str(response.port, 0), internal);
    return true;
}

void acd_leg_failed(int call, const leg_response& response)
{
    acd_call(call, 0).agent_failed(response.code, str(response.port, 0), response.contact, response.response);
}

void acd_start(int call, const call_start& how)
{
    if (how.kind == call_start_kind::queue) {
        acd_call(call, how.leg).acd_enqueue_call(0);
        return;
    }
    PBX_LOG_DOMAIN(fac_app, 3, tbl_cobjs.get(call, col::cobjs::domain).to_int(),
                   "Call %d: No application for type %s (%s)", format_arg_int(call), format_arg_cstr("acd"),
                   format_arg_cstr(call_start_kind_name(how.kind)));
    hangup_call(call, 404, str("Not Found"), false);
}

}  // namespace

call_class acd_call_class()
{
    return call_class{"acd",          acd_leg_hangup,      acd_playback_ended, acd_leg_playback_ended,
                      acd_dtmf_received, acd_leg_dtmf_received, acd_timeout_expired, acd_leg_hold,
                      acd_leg_ringing, acd_leg_answered,   acd_leg_failed,     acd_start};
}

// The registry row of the "srvflag" type: each event builds a srvflag_call
// over the call row for the one method that answers it.
#include "pbx/srvflag/srvflag_class.h"

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/call_start.h"
#include "pbx/srvflag/srvflag_call.h"

namespace {

void srvflag_playback_ended(int call)
{
    srvflag_call(call, 0).on_eof();
}

void srvflag_dtmf_received(int call, int, const str& key)
{
    srvflag_call(call, 0).on_dtmf(key);
}

void srvflag_timeout_expired(int call, int, const str&, const str&)
{
    srvflag_call(call, 0).on_timeout();
}

void srvflag_start(int call, const call_start& how)
{
    if (how.kind == call_start_kind::service_flag) {
        srvflag_call(call, how.leg).start();
        return;
    }
    PBX_LOG_DOMAIN(fac_app, 3, tbl_cobjs.get(call, col::cobjs::domain).to_int(),
                   "Call %d: No application for type %s (%s)", format_arg_int(call), format_arg_cstr("srvflag"),
                   format_arg_cstr(call_start_kind_name(how.kind)));
    hangup_call(call, 404, str("Not Found"), false);
}

}  // namespace

call_class srvflag_call_class()
{
    // No hang-up method: the default ends the whole call.
    return call_class{"srvflag", nullptr,                 srvflag_playback_ended, nullptr, srvflag_dtmf_received,
                      nullptr,   srvflag_timeout_expired, nullptr,                nullptr, nullptr,
                      nullptr,   srvflag_start};
}

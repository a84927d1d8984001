// What the external call's dialogue and leg events will do; placeholders
// until they are built (SEAMS.md). A call placed to an outside number
// cannot be served yet, so start ends it with 404 "Not Found" as an
// unknown application did; a hang-up ends the whole call; prompts, keys,
// timers and holds change nothing.
#include "core/format.h"
#include "core/log.h"
#include "pbx/call_rows.h"
#include "pbx/extcall/extcall_call.h"

void extcall_call::start(const str& to)
{
    PBX_LOG_DOMAIN(fac_app, 5, domain, "Extcall: Call %d: No way out to %s yet", format_arg_int(call),
                   format_arg_str(to));
    number = to;
    hangup_call(call, 404, str("Not Found"), false);
}

void extcall_call::on_hangup(int hung_up_leg, int primary_leg)
{
    (void)hung_up_leg, (void)primary_leg;
    hangup_call(call, 486, str("Busy Here"), false);
}

void extcall_call::on_prompt_end() {}
void extcall_call::on_dtmf(const str& key) { (void)key; }
void extcall_call::on_timeout(const str& name, const str& argument, int timer_leg)
{
    (void)name, (void)argument, (void)timer_leg;
}
void extcall_call::on_hold() {}

void extcall_call::start_number_entry()
{
    PBX_LOG_DOMAIN(fac_app, 5, domain, "Extcall: Call %d: No number entry yet", format_arg_int(call));
    state = str("numw");
    hangup_call(call, 404, str("Not Found"), false);
}

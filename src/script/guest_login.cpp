// The "guest-login" event; see guest_login.h.
#include "script/guest_login.h"

#include "script/script_calls.h"

void js_emit_guest_login(int64_t connection_id, const str& data)
{
    script_value event = script_value::object();
    event.set("id", script_value::number(double(connection_id))).set("data", data);
    run_script_entry(entry_guest_login, {script_value::text("guest-login"), event});
}

// The check-sync event of "checksync.js"; see check_sync.h.
#include "script/check_sync.h"

#include "script/script_calls.h"

str js_check_sync(const str& user_agent, bool reboot)
{
    const script_result r = run_script_entry(
        entry_check_sync, {script_value::text(user_agent), script_value::boolean(reboot)}, {user_agent});
    return r.ok() ? r.value.as_text() : str();
}

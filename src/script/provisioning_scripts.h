#pragma once
// What provisioning asks of the script host: the time-zone data of
// "timezones.js" for a phone, and evaluating a changed script file again.
// Control half, ctrl_run_mutex held.
#include "core/str.h"

// The text system.timezones(zones, parameters) gives for the tag's list
// of zones and the zone's parameters toward the requester
// (address bytes): the zone's texts with "server" and its rule as numbers
// (pbx/locale/timezone_parameters.h) in one object; "" when the script is missing,
// gives no text or throws.
str script_timezone_data(const str& zone_list, const str& requester, const str& zone);
// Loads a script file the heap has run before again (js_load_script: only
// a changed text runs, after system.off); others wait for their first use.
void js_reload_script(const str& name);

#pragma once
// What provisioning asks of the script host: the time-zone data of
// "timezones.js" for a phone, and evaluating a changed script file again.
//
// Placeholders until the script host runs these (SEAMS.md): no time-zone
// data, and a changed script is not evaluated again until a restart.
#include "core/str.h"

// The text system.timezones of "timezones.js" gives for the tag's zone list,
// the requester's address bytes and the account's time zone.
str script_timezone_data(const str& zone_list, const str& requester, const str& zone);
// Evaluates the script file again after its stored copy changed.
void js_reload_script(const str& name);

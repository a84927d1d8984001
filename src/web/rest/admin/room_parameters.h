#pragma once
// The guest data a hotel system sends with a check-in or check-out, applied
// to the room's extension: name, e-mail address, dial plan and credit.
// Control half, ctrl_run_mutex held.
#include <map>

#include "core/json.h"
#include "core/str.h"

// The request's array "parameters" of {"name","value"} objects, in order;
// an entry with an empty name or value is skipped. session: the values of
// the requester's web session, named in the account's change log. A dial
// plan the domain does not have appends {"reason":...} to reasons (joined
// by ","); a credit that is no decimal amount changes nothing.
void apply_room_parameters(int account, const std::map<str, str>& session, const json_value& request, str& reasons);

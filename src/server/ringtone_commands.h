#pragma once
// The ring-tone table crosses to the server half whole: the control half
// builds it from the description file and posts it; the SIP timer thread
// replaces its own table with it, so no thread ever reads a table that
// another one is writing.
#include <map>
#include <vector>

#include "core/str.h"
#include "sip/port_invite.h"

// Control half, ctrl_run_mutex held.
void post_ringtones(const std::map<str, std::vector<ringtone_entry>>& table);
// SIP timer thread, srv_run_mutex held.
void soap_set_ringtones(const str& value);

#pragma once
// The script event "guest-login": a guest's login request, passed with the
// id of the connection that waits for the answer, so that a handler can
// answer on it (system.reply(id, text)) or not at all. Control half,
// ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// system.emit("guest-login", {id, data}) inside the resource-usage scope
// "Guest login"; a throw logs "JavaScript threw error for guest login" and
// is reported under "Guest login".
void js_emit_guest_login(int64_t connection_id, const str& data);

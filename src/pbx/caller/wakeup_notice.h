#pragma once
// The notice that a wake-up call was not answered ("timeout") or was
// rejected ("error"): the action URLs of the room and its domain, and an
// e-mail asking for someone to go to the room. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

void send_wakeup_failure_notice(int call, int leg, const str& reason);
// The same notice for the extension itself, when its wake-up call could
// not even ring it (no phone registered, no free line).
void send_wakeup_failure_notice_for(int extension, const str& reason);

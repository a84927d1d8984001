#pragma once
// Telling a registered phone something: the event text the check-sync
// script picks for it (the NOTIFY or HTTP POST that carries it is
// notify/subscription_delivery.h). Placeholder until the script host
// exists (SEAMS.md): the script answers nothing.

#include "core/str.h"

// The event to send to a phone with this User-Agent; empty when the script
// is missing or fails.
str js_check_sync(const str& user_agent, bool reboot);

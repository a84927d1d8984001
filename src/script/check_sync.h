#pragma once
// The event that makes a registered phone re-read its configuration or
// reboot, chosen by the script "checksync.js" for the phone's User-Agent
// (the NOTIFY or HTTP POST that carries it is
// notify/subscription_delivery.h). Control half, ctrl_run_mutex held.
#include "core/str.h"

// The text system.checksync(user_agent, reboot) gives; empty when the
// script is missing or gives no text, and when it throws ("JavaScript threw
// error for check-sync %s" with the User-Agent, SCRIPT, level 1).
str js_check_sync(const str& user_agent, bool reboot);

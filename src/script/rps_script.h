#pragma once
// The redirection service, reached through the script "rps.js": one call
// of system.rps(action, mac, domain, http port, https port) per action
// ("add", "sub", "reset") inside the resource-usage scope "RPS <action>".
// Nothing runs while none of the redirection accounts (`provuser`,
// `provuser2` to `provuser6`, `provuser9`) is set. A throw logs
// "JavaScript threw error for RPS(<action> <mac> <domain>)". Control half,
// ctrl_run_mutex held.
#include "core/str.h"

void rps_call(const str& action, const str& mac, const str& domain_name, int http_port, int https_port);

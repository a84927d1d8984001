#pragma once
// What dialling, the call limits and the emergency procedure need of the
// call distribution and the call notices. Control half, ctrl_run_mutex
// held.
#include "core/str.h"

// The agent group's "dial_plan"; when empty the domain's "default_dialplan".
int get_acd_dial_plan(int agent, int acd, int domain);
// The e-mail to every address of the domain's "e911_emails" (built in
// pbx/notify/domain_notices.cpp).
void send_domain_notification_email(int domain, const str& subject, const str& body, const str& attachment);

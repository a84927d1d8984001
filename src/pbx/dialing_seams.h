#pragma once
// What dialling, the call limits and the emergency procedure need of the
// mailboxes, the call distribution, the paging, the call handler, the call
// notices and the external calls, which come later.
//
// Placeholders until those subsystems exist (SEAMS.md), each the least
// that keeps its caller correct: nothing is mailed or paged; what they
// were asked is kept for tests.
// get_acd_dial_plan is small enough to be real already. Control half,
// ctrl_run_mutex held.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/str.h"

// The agent group's "dial_plan"; when empty the domain's "default_dialplan".
int get_acd_dial_plan(int agent, int acd, int domain);
// The e-mail to every address of the domain's "e911_emails" (built in
// pbx/notify/domain_notices.cpp).
void send_domain_notification_email(int domain, const str& subject, const str& body, const str& attachment);

// Nothing is kept any more: the functions here are real.
struct dialing_seam_record {
};
extern dialing_seam_record dialing_seam;

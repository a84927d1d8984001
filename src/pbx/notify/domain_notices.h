#pragma once
// Plain-text mails about a domain: the daily status of its accounts and
// registrations, and the notification to the addresses it lists in
// "e911_emails" (send_domain_notification_email, declared in
// pbx/number/dialing_seams.h). Control half, ctrl_run_mutex held.
#include "core/str.h"

// The status report of the domain to each ';'-separated address, the
// report as the attachment "att.txt".
void send_domain_status_email(int domain, const str& addresses);
// The report text and its date ("YYYY/MM/DD", 12 hours before now in the
// domain's zone), for the mail and its tests.
str domain_status_report(int domain, int64_t now_seconds, str& subject, str& date);

#pragma once
// Two notices of the server half to the control half: an administrator
// notification e-mail (event 1) and the status of a trunk registration
// (event 80). The builders run in the server half (srv_run_mutex); the
// handlers in the job thread (ctrl_run_mutex) and touch only control-half
// tables and counters.
#include <cstdint>
#include <set>

#include "core/str.h"

// Event 1. type: the name of the setting that enables this kind of notice
// ("email_rtp_timeout", "email_bye_no_media", "email_cpu_limit",
// "email_address_change"); domain 0 for system notices.
void out_admin_email(int domain, const str& type, const str& subject, const str& body, const str& attachment);
// Handler of event 1: an empty subject or an unknown type sends nothing.
void soap_admin_email(const str& value);

// Event 80: the trunk's row number as key, the status ("200 OK"), the minor
// text, the registration metrics and the trunk's current addresses.
void out_trunk_status(const str& trunk_key, const str& status, const str& minor, const str& metrics,
                      const std::set<str>& addresses);
// Handler of event 80: keeps "status", "minor" and "staadr" of the trunk's
// row and mails its owner as its "send_email" asks. A report without a
// status (the address list only) keeps the stored status and sends no
// status-change mail.
void handle_trunk_status(const str& value);

// Notices of media and call time-outs, for the SNMP agent (job thread).
extern uint32_t rtp_timeout_notices;
extern uint32_t call_timeout_notices;

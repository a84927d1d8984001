#pragma once
// The chart form of an agent group's report, built and mailed by the
// script "emails.js". Control half, ctrl_run_mutex held.
#include "core/str.h"

// system.emails.acdstat(domain, account, addresses, days, period) with the
// group's domain and name, the address list, the days and the period's
// name; a throw logs "JavaScript threw error for send ACD statistics".
void js_send_acd_stat_email(int acd, const str& addresses, int days, const str& period);

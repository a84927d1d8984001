#pragma once
// The chart form of an agent group's report, built and mailed by the
// script "emails.js".
//
// Placeholder until the script host exists (SEAMS.md): no script runs;
// each request is kept (acd_stat_email_seam). Control half, ctrl_run_mutex
// held.
#include <vector>

#include "core/str.h"

void js_send_acd_stat_email(int acd, const str& addresses, int days, const str& period);

extern std::vector<str> acd_stat_email_seam;  // "<acd> <addresses> <days> <period>"

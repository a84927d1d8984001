#pragma once
// rest/acd/{u}/email/{x}/{y}: a domain administrator has the statistics
// report of an ACD mailed to the ";"-separated addresses x, covering the
// past y days (1 when absent or below 1).
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// Always answers "true": a caller that is not an administrator of the
// ACD's domain, or a path without recipients, has nothing sent.
void rest_acd_email(tcp_connection& connection, int acd, const str& recipients, const str& days);
// The grouping of a report over that many days: "quarter" above 60,
// "month" from 21, "week" from 3, else "day".
const char* acd_report_unit(int days);

#pragma once
// The statistics of an agent group over a period as the variables of its
// report template ("date", the counts, totals and averages, "calls" and
// "agents").
//
// Placeholder until the statistics of the call distribution exist
// (SEAMS.md): only "date" is set (today's, YYYY/MM/DD) and "calls" and
// "agents" are empty; each request is kept (acd_report_variables_seam).
// Control half, ctrl_run_mutex held.
#include <map>
#include <vector>

#include "core/str.h"

void fill_acd_report_variables(int acd, std::map<str, str>& variables, bool from_half_hour_ago, bool with_tables,
                               int days, const str& format);

extern std::vector<str> acd_report_variables_seam;  // "<acd> <days> <format>"

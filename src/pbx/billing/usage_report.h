#pragma once
// A domain's usage summary of one month, read from its "billdata" row.
// Control half, ctrl_run_mutex held.
#include "core/str.h"

// One JSON object (readouts, prorate, days, sums), or "false" when the
// domain has no row for that month. Placeholder (SEAMS.md): always "false".
str usage_json(int domain, int year, int month);

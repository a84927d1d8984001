#pragma once
// Usage records: one "billcdr" row per charged leg, the input of the month's
// invoice. The table keeps about the current month and the two before; each
// new record drops a bounded number of older ones. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

// Writes the record of a charged leg (nothing when rate is empty) and drops
// up to 100 records three or more months older than it. start is the leg's
// seconds text with milliseconds; from and to are name-addr texts.
void add_usage_record(int domain, const str& start, const str& from, const str& to, const str& cost,
                      const str& unit_price, const str& rate, int units);

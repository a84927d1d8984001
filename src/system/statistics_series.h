#pragma once
// The statistics counters' day-long series: one integer per 6-minute
// interval of the last 24 hours (240), oldest first, the current interval
// last. Counters are named as the statistics keep them ("calls_global",
// "sip_udp", "calls", "reg_add" ...) and belong to the system (owner 0), a
// domain, an account or a trunk.
//
// Placeholder until system maintenance keeps the counters (SEAMS.md):
// nothing is counted, so every series is 240 zeros.
#include "core/clock.h"
#include "core/str.h"

enum class statistics_owner { system, domain, account, trunk };

str statistics_series_json(statistics_owner kind, int owner, const str& counter, time_ns now);

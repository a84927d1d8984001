#pragma once
// The wallboard data of a set of ACDs for one local day: per-ACD figures,
// the agents with their state and the day's figures, the calls now in the
// queues and the day's finished calls, as
// {"acds":{...},"agents":[...],"current":[...],"history":[...]}.
//
// Placeholder until the ACD keeps its day figures (SEAMS.md): every part is
// empty. Control half, ctrl_run_mutex held.
#include <set>

#include "core/str.h"
#include "core/clock.h"

str acd_statistics_json(int domain, const std::set<int>& acds, const str& today, time_ms now, time_ms day_start,
                        time_ms day_end);

#pragma once
// Dial-plan evaluation: which entry of a dial plan routes a number, to a
// trunk, back into the exchange (Try Loopback), to an extension, or not at
// all. Control half, ctrl_run_mutex held; reads the tables afresh each time.
#include <climits>
#include <utility>
#include <vector>

#include "core/str.h"
#include "pbx/extcall/dial_patterns.h"
#include "pbx/extcall/dial_plan_result.h"

// Only entries whose preference is above start_preference are tried
// (INT_MIN: all). co_line: the "colines" row the call is restricted to, 0
// for none. Outputs: trunk (the entry tried last, 0 after a forbidden
// match), request_uri (on a match), preference (start_preference, then the
// matching trunk or loopback entry's), loopback, co_line_name.
dial_plan_result dial_plan_evaluate(int dial_plan, int domain, int account, const str& number, int co_line,
                                    int& trunk, str& request_uri, int& preference, int start_preference,
                                    bool& loopback, str& co_line_name);
// r (the trunk's registrar or outbound proxy), c (empty), d (the domain's
// name), x, y, z (the calling account's "param1" to "param3").
void fill_dial_variables(dial_variables& variables, int domain, int trunk, int account);
// The CO line belongs to the trunk and no leg uses it.
bool is_coline_free_on_trunk(int trunk, int co_line);

// The plan's entries that are not disabled, by preference, entries of equal
// preference in row order: (preference, row).
std::vector<std::pair<int, int>> dial_plan_entries(int dial_plan);
// True, with its log line, when the entry's service flag is on: the entry
// is skipped.
bool is_entry_flagged_off(int domain, int entry, int preference);

#pragma once
// The two admission checks between the dial plan and a trunk: the domain's
// cap on trunk legs (with its threshold notice) and the credit check
// against the bill plan's rates. Control half, ctrl_run_mutex held: the
// count and the decision happen in one pass.
//
// Emergency calls pass neither check: the trunk limit does not apply to
// them and they are never refused for money (no rate, no credit). The
// caller (place_external_call) skips both checks for them; these functions
// do not look at the number.
#include "core/str.h"
#include "pbx/billing/amounts.h"
#include "pbx/extcall/dial_plan_result.h"

// True when one more trunk call may be placed in the domain. An empty
// "max_trunk_calls" is no limit (nothing counted, no notice); one that is
// not a number counts as 0 and refuses every call.
bool check_trunk_call_limit(int domain);
// Adds the domain's current trunk legs to the three counts (a call bridged
// between two trunks holds two legs).
void count_trunk_calls(int domain, int& total, int& inbound, int& outbound);
// Sends the threshold notice when count has reached "max_trunk_notify"
// (one that is not a number counts as 0: every check sends it).
void notify_trunk_call_threshold(int domain, int count, int inbound, int outbound);
// Code 0 (may proceed), 2 (no rate) or 3 (not enough credit, or a stored
// credit that is not an amount; the low-credit notice is sent). number:
// the global number the rate is looked up on; destination: what the log
// shows. outbound selects the outbound rates, else the inbound ones (no log
// line when none is found). The four outputs are set whenever a rate is
// found, also with code 3.
dial_plan_result check_call_credit(int domain, int account, int trunk, bool outbound, const str& number,
                                   const str& destination, amount& connect_charge, int& interval, amount& price,
                                   str& rate_name);

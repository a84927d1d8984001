#pragma once
// The two admission checks between the dial plan and a trunk: the domain's
// cap on trunk legs (with its threshold notice) and the credit check
// against the bill plan's rates. Control half, ctrl_run_mutex held: the
// count and the decision happen in one pass.
#include "core/str.h"
#include "pbx/billing/amounts.h"
#include "pbx/extcall/dial_plan_result.h"

// True when one more trunk call may be placed in the domain.
bool check_trunk_call_limit(int domain);
// Adds the domain's current trunk legs to the three counts.
void count_trunk_calls(int domain, int& total, int& inbound, int& outbound);
// Sends the threshold notice when count has reached "max_trunk_notify".
void notify_trunk_call_threshold(int domain, int count, int inbound, int outbound);
// Code 0 (may proceed), 2 (no rate) or 3 (not enough credit). number: the
// global number the rate is looked up on; destination: what the log shows.
// The four outputs are set whenever a rate is found.
dial_plan_result check_call_credit(int domain, int account, int trunk, bool outbound, const str& number,
                                   const str& destination, amount& connect_charge, int& interval, amount& price,
                                   str& rate_name);

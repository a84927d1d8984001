#pragma once
// Rates of the bill plans ("billcfg" "rates"): parsed once into memory,
// looked up by the longest prefix of a number. Control half,
// ctrl_run_mutex held.
#include "core/str.h"
#include "pbx/billing/amounts.h"

// Parses every bill plan (start-up).
void load_all_rates();
// Replaces the plan of the "billcfg" row with the rates of the text.
void load_rates(int plan, const str& text);
void remove_rates(int plan);
// The rate of the domain's bill plan for the destination, outbound or
// inbound; the outputs are written only when a rate is found.
bool find_rate(int domain, bool outbound, const str& destination, amount& connect_charge, int& interval,
               amount& price, str& name);

#pragma once
// Small helpers that the legs and calls of the control half share.
#include "core/str.h"

// A packet-capture value ("pcap" of accounts and trunks) is on: "true", or
// an expiry time (seconds with milliseconds) and a text, not yet passed.
bool is_pcap_value_active(const str& value);
// A dialled number in the domain's global "+" form: digits stay, the
// separators "-", "(", ")", " ", "/" and "." go, a "+" stays only in first
// place; any other byte returns the text unchanged (a name, not a number).
str normalize_dialed_number(int domain, const str& text);
// The longest call of a domain in seconds: the system setting
// max_call_duration, replaced by the domain's "max_call_duration" when that
// is above 0. ctrl_run_mutex held.
int get_max_call_duration(int domain);
// The trunk's packet capture is on ("pcap" is "true" or a time not yet
// passed); an expired time is cleared from the row. ctrl_run_mutex held.
bool is_trunk_pcap_on(int trunk);

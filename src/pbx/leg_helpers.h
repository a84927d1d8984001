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

#pragma once
// Small helpers that the legs and calls of the control half share.
#include "core/str.h"

// A packet-capture value ("pcap" of accounts and trunks) is on: "true", or
// an expiry time (seconds with milliseconds) and a text, not yet passed.
bool is_pcap_value_active(const str& value);

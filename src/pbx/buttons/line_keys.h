#pragma once
// The number of line keys of a phone: the keys of kind "private" in its
// effective key list (0 for a MAC without a "macs" row). count starts at 0
// whatever it held. count_private_keys (key_writers.h) returns the same.
#include "core/str.h"

void count_line_keys(int account, const str& mac, int& count);

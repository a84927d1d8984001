#pragma once
// The ring tones of the provisioning data, as the phones of one user agent
// know them. Control side, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// The distinct "vendor" texts of the tones whose "ua" pattern is exactly
// ua_pattern, in ascending byte order.
std::vector<str> ringtone_vendor_names(const str& ua_pattern);

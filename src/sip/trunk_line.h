#pragma once
// The "line" that names a trunk in the Contact of its REGISTER and comes
// back as a URI parameter in the requests its registrar sends to it.
//
// The line is 8 lower-case hexadecimal digits keyed by a secret that the
// process draws from the secure random source on first use: nobody who
// knows a trunk's row id can work out its line, so a request cannot name a
// trunk by guessing. The secret lives only in memory; a restart gives every
// trunk a new line with its new registration. Thread-safe.
#include "core/str.h"

// The first 8 hex digits of HMAC-SHA256 (process secret, trunk id).
str trunk_line_key(const str& trunk_id);

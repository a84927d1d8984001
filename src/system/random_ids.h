#pragma once
// Credentials the system hands out itself: generated passwords, tokens and
// PINs. Both draw from the process-wide secure source (core/random.h).
#include "core/str.h"

// 16 characters of "0-9a-zA-Z!$+#*_-" (69 in all).
str random_token();
// 10 decimal digits; may begin with "0".
str random_digits();

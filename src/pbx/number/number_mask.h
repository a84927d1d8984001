#pragma once
// Lists of calls shown to users hide the last digits of the other party's
// number (the count comes from the setting last_digits).
#include "core/str.h"

// The name-addr text with the last n digits of its number replaced by "X"
// (and the display name too when it ends with the same characters); the text
// unchanged when n is 0 or the user part is no number. A user part is a
// number when it begins with "+", or when it is a whole number at least
// n + 3 characters long.
str mask_number_digits(const str& text, int n);

#pragma once
// Text forms of URLs.
#include "core/str.h"

// Every byte other than A-Z, a-z, 0-9, "_", "." and "-" as "%" and two
// lower-case hexadecimal digits; the others copied. Never fails. format's
// "%r" prints a text through it.
str url_encode(const str& text);

#pragma once
// Codecs between raw bytes and their printable forms. Pure functions of their
// arguments: they return new values, never fail and take no lock of their own.
#include "core/str.h"

// Two hexadecimal digits per byte, high nibble first, from
// "0123456789ABCDEF" when upper is set, else "0123456789abcdef"; "" for
// empty input.
str hex_encode(const str& bytes, bool upper);

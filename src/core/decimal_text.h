#pragma once
// write_decimal: a number's decimal text written into a caller's buffer, as
// str(value, 0) has it (a "-" and the digits, no padding), for the places
// that build text without a block: an address's text, a look-up key.
#include <cstdint>

// Writes the text at text (at most 20 bytes, no terminator) and answers the
// count written.
inline int write_decimal(char* text, int64_t value)
{
    char digits[19];
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    int count = 0;
    do {
        digits[count++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int n = 0;
    if (value < 0)
        text[n++] = '-';
    while (count > 0)
        text[n++] = digits[--count];
    return n;
}

#pragma once
// write_decimal: a number's decimal text written into a caller's buffer, as
// str(value, 0) has it (a "-" and the digits, no padding), for the places
// that build text without a block: an address's text, a look-up key.
#include <cstdint>

// The number of decimal digits of magnitude (1..20): small numbers, the
// usual ones, are told by a comparison or two.
inline int decimal_digit_count(uint64_t magnitude)
{
    if (magnitude < 10)
        return 1;
    if (magnitude < 100)
        return 2;
    if (magnitude < 1000)
        return 3;
    if (magnitude < 10000)
        return 4;
    // Larger ones (a time stamp's seconds) from their bit length: about
    // log10 of it, less one when below that power of ten.
    static constexpr uint64_t powers[20] = {1ull,
                                            10ull,
                                            100ull,
                                            1000ull,
                                            10000ull,
                                            100000ull,
                                            1000000ull,
                                            10000000ull,
                                            100000000ull,
                                            1000000000ull,
                                            10000000000ull,
                                            100000000000ull,
                                            1000000000000ull,
                                            10000000000000ull,
                                            100000000000000ull,
                                            1000000000000000ull,
                                            10000000000000000ull,
                                            100000000000000000ull,
                                            1000000000000000000ull,
                                            10000000000000000000ull};
    const int t = ((64 - __builtin_clzll(magnitude)) * 1233) >> 12;
    return t + 1 - (magnitude < powers[t] ? 1 : 0);
}

// The two digits of each number 0..99, in order.
inline constexpr char decimal_digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The digits of magnitude written backwards from end (which is just past
// the last of them), two at a time: decimal_digit_count(magnitude) bytes.
// Answers where the first digit went.
inline char* write_digits_before(char* end, uint64_t magnitude)
{
    char* p = end;
    while (magnitude >= 100) {
        const unsigned pair = static_cast<unsigned>(magnitude % 100) * 2;
        magnitude /= 100;
        *--p = decimal_digit_pairs[pair + 1];
        *--p = decimal_digit_pairs[pair];
    }
    if (magnitude >= 10) {
        const unsigned pair = static_cast<unsigned>(magnitude) * 2;
        *--p = decimal_digit_pairs[pair + 1];
        *--p = decimal_digit_pairs[pair];
    } else {
        *--p = static_cast<char>('0' + magnitude);
    }
    return p;
}

// Writes the text at text (at most 20 bytes, no terminator) and answers the
// count written.
inline int write_decimal(char* text, int64_t value)
{
    const uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    const int n = decimal_digit_count(magnitude) + (value < 0 ? 1 : 0);
    if (value < 0)
        text[0] = '-';
    write_digits_before(text + n, magnitude);
    return n;
}

#pragma once
// Money as exact decimals: an amount is value / 10^places, so that sums of
// prices such as 0.05 and 0.10 stay exact (no floating point except for
// display). Tables hold amounts as decimal text.
//
// parse_amount, add, subtract and multiply give the normal form (places 0
// or a value not divisible by 10); comparisons work on aligned copies, so
// 1.5 and 1.50 compare equal. Arithmetic is checked: a result beyond 64
// bits stops at the largest magnitude of its sign (never undefined
// behaviour, never a wrapped balance of the other sign).
#include <cstdint>

#include "core/str.h"

struct amount {
    int64_t value = 0;
    uint32_t places = 0;

    amount() = default;
    amount(int n) : value(n) {}
    amount(int64_t v, uint32_t p) : value(v), places(p) {}

    amount add(const amount& other) const;
    amount subtract(const amount& other) const;
    amount multiply(int n) const;
    double to_double() const;

    bool operator<(const amount& other) const;
    bool operator<=(const amount& other) const { return !(other < *this); }
    bool operator>(const amount& other) const { return other < *this; }
    bool operator>=(const amount& other) const { return !(*this < other); }
    bool operator==(const amount& other) const;

    void normalize();
    // Both end with the larger count of places.
    static void align(amount& a, amount& b);
};

// Reads a money text: blanks, tabs, CR and LF around it are trimmed, then
// an optional sign, at least one digit, and optionally a point followed by
// the fraction digits ("2." is 2). Anything else is refused: no digit
// before the point (".5"), letters, a second point, blanks inside, more
// than 18 decimals or a value beyond 64 bits. True with out set (normal
// form); false with out untouched.
bool parse_amount(const str& text, amount& out);
// For the system's own texts (written by format_amount): the amount; 0 for
// the empty text, and 0 with a log line for a refused one. Texts from administrators,
// peers or stored cells that may be malformed go through the form above.
amount parse_amount(const str& text);
// "-" when negative, the digits, and exactly places decimals.
str format_amount(const amount& a);
// A stored balance (empty: 0) plus added, as format_amount writes it, in
// total. False, total untouched, when the stored text is no amount: a
// damaged balance must not turn into some other one.
bool add_to_stored_amount(const str& stored, const amount& added, str& total);

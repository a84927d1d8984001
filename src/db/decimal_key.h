#pragma once
// decimal_key: a number as the decimal text a cell holds it ("12", "-3"),
// written on the stack, for a look-up by value. Row numbers are kept in
// cells as text, so the searches of a call (the legs of a call, the
// aliases of a domain) name them by value; building a str for each would
// take a block and give it back at once. The key views the object's own
// bytes: it is valid while the object lives, which for a temporary passed
// to a query is the whole call.
#include <cstdint>

#include "core/decimal_text.h"
#include "core/str_hash.h"

class decimal_key {
public:
    explicit decimal_key(int value) { write(value); }
    explicit decimal_key(unsigned value) { write(int64_t(value)); }
    explicit decimal_key(long value) { write(int64_t(value)); }
    explicit decimal_key(long long value) { write(int64_t(value)); }
    // Any other type is no key: str(byte, n) repeats a byte, a flag is no
    // number, and a 64-bit unsigned beyond int64_t would read differently.
    template <typename other>
    decimal_key(other) = delete;
    decimal_key(const decimal_key&) = delete;
    decimal_key& operator=(const decimal_key&) = delete;

    operator str_key() const { return str_key(text); }

private:
    char text[24];

    // The same text as str(value, 0), terminated.
    void write(int64_t value) { text[write_decimal(text, value)] = 0; }
};

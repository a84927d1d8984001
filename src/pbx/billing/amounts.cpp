#include "pbx/billing/amounts.h"

#include <cstdint>

namespace {

// Checked arithmetic: a corrupt cell or a hostile text may ask for more
// than 64 bits hold; the result then stops at the largest magnitude of its
// sign instead of wrapping into a wrong balance.
int64_t saturate(bool negative)
{
    return negative ? INT64_MIN : INT64_MAX;
}

int64_t checked_mul(int64_t a, int64_t b)
{
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r))
        return saturate((a < 0) != (b < 0));
    return r;
}

int64_t checked_add(int64_t a, int64_t b)
{
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return saturate(a < 0);
    return r;
}

int64_t checked_sub(int64_t a, int64_t b)
{
    int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r))
        return saturate(a < 0);
    return r;
}

// More places than this can never be aligned meaningfully in 64 bits; the
// loops stop there so that a corrupt cell cannot spin for billions of steps.
constexpr uint32_t max_places = 40;

}  // namespace

void amount::normalize()
{
    while (places != 0 && value % 10 == 0) {
        places--;
        value /= 10;
    }
}

void amount::align(amount& a, amount& b)
{
    while (a.places < b.places && a.places < max_places) {
        a.places++;
        a.value = checked_mul(a.value, 10);
    }
    while (b.places < a.places && b.places < max_places) {
        b.places++;
        b.value = checked_mul(b.value, 10);
    }
}

amount amount::add(const amount& other) const
{
    amount a = *this, b = other;
    align(a, b);
    amount r(checked_add(a.value, b.value), a.places);
    r.normalize();
    return r;
}

amount amount::subtract(const amount& other) const
{
    amount a = *this, b = other;
    align(a, b);
    amount r(checked_sub(a.value, b.value), a.places);
    r.normalize();
    return r;
}

amount amount::multiply(int n) const
{
    amount r(checked_mul(value, n), places);
    r.normalize();
    return r;
}

double amount::to_double() const
{
    static const double powers[10] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    if (places > 9)
        return 0.0;
    return double(value) / powers[places];
}

bool amount::operator<(const amount& other) const
{
    amount a = *this, b = other;
    align(a, b);
    return a.value < b.value;
}

bool amount::operator==(const amount& other) const
{
    amount a = *this, b = other;
    align(a, b);
    return a.value == b.value;
}

amount parse_amount(const str& text)
{
    const str whole = text.field(0, '.');
    const str fraction = text.field(1, '.');
    amount r;
    r.places = uint32_t(fraction.length());
    const int64_t integer_part = whole.to_int();
    const int64_t fraction_part = fraction.to_int();
    int64_t scale = 1;
    for (uint32_t i = 0; i < r.places && i < max_places; i++)
        scale = checked_mul(scale, 10);
    const int64_t magnitude = integer_part < 0 ? -integer_part : integer_part;
    r.value = checked_add(checked_mul(magnitude, scale), fraction_part);
    if (whole.trim_left(str(" \t")).at(0) == '-')
        r.value = checked_sub(0, r.value);
    r.normalize();
    return r;
}

str format_amount(const amount& a)
{
    const bool negative = a.value < 0;
    const uint64_t magnitude = negative ? 0 - uint64_t(a.value) : uint64_t(a.value);
    const str digits(magnitude, 0);
    const int n = digits.length();
    const int places = int(a.places < 1000 ? a.places : 1000);
    str out;
    if (negative)
        out += str("-");
    if (places == 0)
        out += digits;
    else if (n > places)
        out += digits.substr(0, n - places) + str(".") + digits.substr_from(n - places);
    else
        out += str("0.") + str('0', places - n) + digits;
    return out;
}

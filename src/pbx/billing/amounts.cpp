#include "pbx/billing/amounts.h"

#include <cstdint>

#include "core/log.h"
#include "core/str_constant.h"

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
// A text may carry at most this many decimals: 10^18 still fits 64 bits.
constexpr uint32_t max_text_places = 18;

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

bool parse_amount(const str& text, amount& out)
{
    const str t = text.trim(str_constant<" \t\r\n">());
    const int n = t.length();
    int i = 0;
    const bool negative = t.at(0) == '-';
    if (t.at(0) == '-' || t.at(0) == '+')
        i++;
    int64_t value = 0;
    int digits = 0;
    uint32_t places = 0;
    bool point = false;
    for (; i < n; i++) {
        const unsigned char c = t.at(i);
        if (c == '.') {
            // ".5" has no integer digit; "1.5.7" has a second point.
            if (point || digits == 0)
                return false;
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return false;
        if (__builtin_mul_overflow(value, int64_t(10), &value) ||
            __builtin_add_overflow(value, int64_t(c - '0'), &value))
            return false;
        digits++;
        if (point && ++places > max_text_places)
            return false;
    }
    if (digits == 0)
        return false;
    amount r(negative ? -value : value, places);
    r.normalize();
    out = r;
    return true;
}

amount parse_amount(const str& text)
{
    amount r;
    // An empty cell is a sum not started yet (a leg's cost before its first
    // tick): 0 without a word.
    if (!parse_amount(text, r) && !text.trim(str_constant<" \t\r\n">()).is_empty())
        PBX_LOG(fac_bill, 3, "Amount \"%s\" is not a decimal amount, taken as 0", format_arg_str(text));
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
        out += str_constant<"-">();
    if (places == 0)
        out += digits;
    else if (n > places)
        out += digits.substr(0, n - places) + str_constant<".">() + digits.substr_from(n - places);
    else
        out += str_constant<"0.">() + str('0', places - n) + digits;
    return out;
}

bool add_to_stored_amount(const str& stored, const amount& added, str& total)
{
    amount present;
    if (!stored.is_empty() && !parse_amount(stored, present))
        return false;
    total = format_amount(present.add(added));
    return true;
}

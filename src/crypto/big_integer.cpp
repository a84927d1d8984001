#include "crypto/big_integer.h"

#include "crypto/montgomery_kernel.h"

#include <algorithm>
#include <cassert>
#include <iterator>

using u128 = unsigned __int128;
using limb_vector = std::vector<uint64_t>;

const big_integer big_integer_zero;
const big_integer big_integer_one(1);

namespace {

void trim(limb_vector& v)
{
    while (!v.empty() && v.back() == 0)
        v.pop_back();
}

int compare_magnitudes(const limb_vector& a, const limb_vector& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

limb_vector add_magnitudes(const limb_vector& a, const limb_vector& b)
{
    const limb_vector& big = a.size() >= b.size() ? a : b;
    const limb_vector& small = a.size() >= b.size() ? b : a;
    limb_vector r(big.size() + 1);
    uint64_t carry = 0;
    for (size_t i = 0; i < big.size(); i++) {
        u128 s = static_cast<u128>(big[i]) + (i < small.size() ? small[i] : 0) + carry;
        r[i] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
    }
    r[big.size()] = carry;
    trim(r);
    return r;
}

// a - b for a >= b.
limb_vector subtract_magnitudes(const limb_vector& a, const limb_vector& b)
{
    limb_vector r(a.size());
    uint64_t borrow = 0;
    for (size_t i = 0; i < a.size(); i++) {
        uint64_t bi = i < b.size() ? b[i] : 0;
        u128 d = static_cast<u128>(a[i]) - bi - borrow;
        r[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) & 1;
    }
    assert(borrow == 0);
    trim(r);
    return r;
}

limb_vector multiply_magnitudes(const limb_vector& a, const limb_vector& b)
{
    if (a.empty() || b.empty())
        return {};
    limb_vector r(a.size() + b.size());
    for (size_t i = 0; i < a.size(); i++) {
        uint64_t carry = 0;
        for (size_t j = 0; j < b.size(); j++) {
            u128 t = static_cast<u128>(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<uint64_t>(t);
            carry = static_cast<uint64_t>(t >> 64);
        }
        r[i + b.size()] = carry;
    }
    trim(r);
    return r;
}

limb_vector shift_left(const limb_vector& a, unsigned bits)
{
    if (a.empty())
        return {};
    size_t words = bits / 64;
    unsigned rest = bits % 64;
    limb_vector r(a.size() + words + 1);
    for (size_t i = 0; i < a.size(); i++) {
        r[i + words] |= a[i] << rest;
        if (rest)
            r[i + words + 1] = a[i] >> (64 - rest);
    }
    trim(r);
    return r;
}

limb_vector shift_right(const limb_vector& a, unsigned bits)
{
    size_t words = bits / 64;
    unsigned rest = bits % 64;
    if (words >= a.size())
        return {};
    limb_vector r(a.size() - words);
    for (size_t i = 0; i < r.size(); i++) {
        r[i] = a[i + words] >> rest;
        if (rest && i + words + 1 < a.size())
            r[i] |= a[i + words + 1] << (64 - rest);
    }
    trim(r);
    return r;
}

// Knuth's algorithm D (TAOCP 4.3.1) on 64-bit digits: quotient and remainder
// of u by v; v not zero.
void divide_magnitudes(const limb_vector& u, const limb_vector& v, limb_vector* quotient, limb_vector* remainder)
{
    if (compare_magnitudes(u, v) < 0) {
        if (quotient)
            quotient->clear();
        if (remainder)
            *remainder = u;
        return;
    }
    size_t n = v.size(), m = u.size() - n;
    if (n == 1) {
        limb_vector q(u.size());
        uint64_t r = 0;
        for (size_t i = u.size(); i-- > 0;) {
            u128 cur = (static_cast<u128>(r) << 64) | u[i];
            q[i] = static_cast<uint64_t>(cur / v[0]);
            r = static_cast<uint64_t>(cur % v[0]);
        }
        trim(q);
        if (quotient)
            *quotient = std::move(q);
        if (remainder) {
            remainder->assign(1, r);
            trim(*remainder);
        }
        return;
    }
    int s = __builtin_clzll(v[n - 1]);
    limb_vector vn(n), un(u.size() + 1);
    for (size_t i = n; i-- > 0;)
        vn[i] = (v[i] << s) | (s && i > 0 ? v[i - 1] >> (64 - s) : 0);
    un[u.size()] = s ? u[u.size() - 1] >> (64 - s) : 0;
    for (size_t i = u.size(); i-- > 0;)
        un[i] = (u[i] << s) | (s && i > 0 ? u[i - 1] >> (64 - s) : 0);
    limb_vector q(m + 1);
    for (size_t j = m + 1; j-- > 0;) {
        u128 num = (static_cast<u128>(un[j + n]) << 64) | un[j + n - 1];
        u128 qhat = num / vn[n - 1];
        u128 rhat = num % vn[n - 1];
        while (qhat >> 64 || static_cast<u128>(static_cast<uint64_t>(qhat)) * vn[n - 2] >
                                 ((rhat << 64) | un[j + n - 2])) {
            qhat--;
            rhat += vn[n - 1];
            if (rhat >> 64)
                break;
        }
        // un[j .. j+n] -= qhat * vn
        uint64_t qd = static_cast<uint64_t>(qhat);
        uint64_t borrow = 0, carry = 0;
        for (size_t i = 0; i < n; i++) {
            u128 p = static_cast<u128>(qd) * vn[i] + carry;
            carry = static_cast<uint64_t>(p >> 64);
            u128 t = static_cast<u128>(un[i + j]) - static_cast<uint64_t>(p) - borrow;
            un[i + j] = static_cast<uint64_t>(t);
            borrow = static_cast<uint64_t>(t >> 64) & 1;
        }
        u128 t = static_cast<u128>(un[j + n]) - carry - borrow;
        un[j + n] = static_cast<uint64_t>(t);
        if ((t >> 64) & 1) {
            // Subtracted one time too many: add the divisor back.
            qd--;
            uint64_t c = 0;
            for (size_t i = 0; i < n; i++) {
                u128 s2 = static_cast<u128>(un[i + j]) + vn[i] + c;
                un[i + j] = static_cast<uint64_t>(s2);
                c = static_cast<uint64_t>(s2 >> 64);
            }
            un[j + n] += c;
        }
        q[j] = qd;
    }
    trim(q);
    if (quotient)
        *quotient = std::move(q);
    if (remainder) {
        limb_vector r(n);
        for (size_t i = 0; i < n; i++)
            r[i] = (un[i] >> s) | (s ? un[i + 1] << (64 - s) : 0);
        trim(r);
        *remainder = std::move(r);
    }
}

} // namespace

big_integer::big_integer(int value)
{
    if (value != 0) {
        negative = value < 0;
        limbs.push_back(negative ? 0 - static_cast<uint64_t>(static_cast<int64_t>(value))
                                 : static_cast<uint64_t>(value));
    }
}

big_integer::big_integer(unsigned value)
{
    if (value != 0)
        limbs.push_back(value);
}

void big_integer::normalize()
{
    trim(limbs);
    if (limbs.empty())
        negative = false;
}

big_integer big_integer::from_bytes(const uint8_t* bytes, size_t len)
{
    big_integer r;
    r.limbs.assign((len + 7) / 8, 0);
    for (size_t i = 0; i < len; i++) {
        size_t from_end = len - 1 - i;
        r.limbs[from_end / 8] |= static_cast<uint64_t>(bytes[i]) << (8 * (from_end % 8));
    }
    r.normalize();
    return r;
}

big_integer big_integer::from_limbs(const uint64_t* limbs, size_t count)
{
    big_integer r;
    r.limbs.assign(limbs, limbs + count);
    r.normalize();
    return r;
}

std::vector<uint8_t> big_integer::to_byte_vector(size_t min_len) const
{
    size_t len = std::max(min_len, static_cast<size_t>(minimal_byte_length()));
    std::vector<uint8_t> out(len);
    to_bytes_fixed(out.data(), len);
    return out;
}

void big_integer::to_bytes_fixed(uint8_t* out, size_t len) const
{
    for (size_t i = 0; i < len; i++) {
        size_t from_end = len - 1 - i;
        size_t limb = from_end / 8;
        out[i] = limb < limbs.size() ? static_cast<uint8_t>(limbs[limb] >> (8 * (from_end % 8))) : 0;
    }
}

int big_integer::to_int() const
{
    if (limbs.empty())
        return 0;
    uint32_t low = static_cast<uint32_t>(limbs[0]);
    return static_cast<int>(negative ? 0u - low : low);
}

int big_integer::word_count() const
{
    return (bit_length() + 31) / 32;
}

int big_integer::bit_length() const
{
    if (limbs.empty())
        return 0;
    return static_cast<int>(64 * limbs.size()) - __builtin_clzll(limbs.back());
}

bool big_integer::test_bit(int index) const
{
    if (index < 0 || static_cast<size_t>(index / 64) >= limbs.size())
        return false;
    return (limbs[static_cast<size_t>(index / 64)] >> (index % 64)) & 1;
}

big_integer big_integer::abs() const
{
    big_integer r = *this;
    r.negative = false;
    return r;
}

void big_integer::negate()
{
    if (!limbs.empty())
        negative = !negative;
}

int big_integer::compare(const big_integer& a, const big_integer& b)
{
    if (a.negative != b.negative)
        return a.negative ? -1 : 1;
    int c = compare_magnitudes(a.limbs, b.limbs);
    return a.negative ? -c : c;
}

bool big_integer::operator==(int b) const
{
    if (b == 0)
        return is_zero();
    return *this == big_integer(b);
}

big_integer big_integer::operator+(const big_integer& b) const
{
    big_integer r;
    if (negative == b.negative) {
        r.limbs = add_magnitudes(limbs, b.limbs);
        r.negative = negative;
    } else if (compare_magnitudes(limbs, b.limbs) >= 0) {
        r.limbs = subtract_magnitudes(limbs, b.limbs);
        r.negative = negative;
    } else {
        r.limbs = subtract_magnitudes(b.limbs, limbs);
        r.negative = b.negative;
    }
    r.normalize();
    return r;
}

big_integer big_integer::operator-(const big_integer& b) const
{
    big_integer nb = b;
    nb.negate();
    return *this + nb;
}

big_integer big_integer::operator*(const big_integer& b) const
{
    big_integer r;
    r.limbs = multiply_magnitudes(limbs, b.limbs);
    r.negative = negative != b.negative;
    r.normalize();
    return r;
}

big_integer big_integer::operator/(const big_integer& b) const
{
    big_integer r;
    if (b.is_zero())
        return r;
    divide_magnitudes(limbs, b.limbs, &r.limbs, nullptr);
    r.negative = negative != b.negative;
    r.normalize();
    return r;
}

big_integer big_integer::operator/(int divisor) const
{
    if (divisor == 2)
        return *this >> 1;
    return *this / big_integer(divisor);
}

big_integer big_integer::operator%(const big_integer& b) const
{
    big_integer r;
    if (b.is_zero())
        return r;
    divide_magnitudes(limbs, b.limbs, nullptr, &r.limbs);
    r.normalize();
    if (negative && !r.is_zero())
        r = b.abs() - r;
    return r;
}

big_integer big_integer::operator<<(int bits) const
{
    if (bits <= 0)
        return *this;
    big_integer r;
    r.limbs = shift_left(limbs, static_cast<unsigned>(bits));
    r.negative = negative;
    r.normalize();
    return r;
}

big_integer big_integer::operator>>(int bits) const
{
    if (bits <= 0)
        return *this;
    big_integer r;
    r.limbs = shift_right(limbs, static_cast<unsigned>(bits));
    r.negative = negative;
    r.normalize();
    return r;
}

big_integer big_integer::mod_pow(const big_integer& base, const big_integer& exponent, const big_integer& modulus)
{
    if (exponent.is_zero())
        return big_integer_one;
    if (modulus.is_zero() || modulus.negative)
        return big_integer_zero;
    big_integer b = base % modulus;
    if (modulus.is_odd())
        return montgomery_context(modulus).pow(b, exponent);
    // Even moduli never occur in the system's cryptography: plain
    // square-and-multiply with division is enough.
    big_integer result = big_integer_one % modulus;
    for (int i = exponent.bit_length() - 1; i >= 0; i--) {
        result = (result * result) % modulus;
        if (exponent.test_bit(i))
            result = (result * b) % modulus;
    }
    return result;
}

namespace {

// Binary extended Euclid for an odd modulus m and 0 < a < m, on fixed-size
// limb arrays: keeps x1*a = u and x2*a = v (mod m) with x1, x2 in [0, m).
limb_vector inverse_odd(const limb_vector& a, const limb_vector& m)
{
    size_t n = m.size() + 1; // one spare limb for x + m
    limb_vector u(a), v(m), x1(n), x2(n), mm(m);
    u.resize(n);
    v.resize(n);
    mm.resize(n);
    x1[0] = 1;
    auto is_one = [](const limb_vector& x) {
        if (x[0] != 1)
            return false;
        for (size_t i = 1; i < x.size(); i++)
            if (x[i])
                return false;
        return true;
    };
    auto is_zero = [](const limb_vector& x) {
        for (uint64_t w : x)
            if (w)
                return false;
        return true;
    };
    auto half = [n](limb_vector& x) {
        for (size_t i = 0; i < n; i++)
            x[i] = (x[i] >> 1) | (i + 1 < n ? x[i + 1] << 63 : 0);
    };
    auto add = [n](limb_vector& x, const limb_vector& y) {
        uint64_t c = 0;
        for (size_t i = 0; i < n; i++) {
            u128 s = static_cast<u128>(x[i]) + y[i] + c;
            x[i] = static_cast<uint64_t>(s);
            c = static_cast<uint64_t>(s >> 64);
        }
    };
    auto sub = [n](limb_vector& x, const limb_vector& y) { // returns borrow
        uint64_t b = 0;
        for (size_t i = 0; i < n; i++) {
            u128 d = static_cast<u128>(x[i]) - y[i] - b;
            x[i] = static_cast<uint64_t>(d);
            b = static_cast<uint64_t>(d >> 64) & 1;
        }
        return b;
    };
    auto less = [n](const limb_vector& x, const limb_vector& y) {
        for (size_t i = n; i-- > 0;)
            if (x[i] != y[i])
                return x[i] < y[i];
        return false;
    };
    auto halve_mod = [&](limb_vector& x) {
        if (x[0] & 1)
            add(x, mm);
        half(x);
    };
    while (!is_one(u) && !is_one(v)) {
        if (is_zero(u) || is_zero(v))
            return {}; // a shares a factor with m
        while (!(u[0] & 1)) {
            half(u);
            halve_mod(x1);
        }
        while (!(v[0] & 1)) {
            half(v);
            halve_mod(x2);
        }
        if (!less(u, v)) {
            sub(u, v);
            if (sub(x1, x2))
                add(x1, mm);
        } else {
            sub(v, u);
            if (sub(x2, x1))
                add(x2, mm);
        }
    }
    limb_vector r = is_one(u) ? x1 : x2;
    trim(r);
    return r;
}

} // namespace

big_integer big_integer::mod_inverse(const big_integer& value, const big_integer& modulus)
{
    if (modulus.negative || modulus.is_zero() || value.is_zero())
        return big_integer_zero;
    big_integer a = value.abs() % modulus;
    if (a.is_zero())
        return big_integer_zero;
    big_integer r;
    if (modulus.is_odd()) {
        if (modulus == 1)
            return big_integer_zero;
        r.limbs = inverse_odd(a.limbs, modulus.limbs);
        r.normalize();
    } else {
        // The general binary extended Euclid (HAC 14.61) for even moduli.
        if (a.is_even())
            return big_integer_zero;
        big_integer u = a, v = modulus, A = 1, B = 0, C = 0, D = 1;
        while (!u.is_zero()) {
            while (u.is_even()) {
                u = u >> 1;
                if (A.is_odd() || B.is_odd()) {
                    A += modulus;
                    B -= a;
                }
                A = A >> 1; // exact: both are even here
                B = B >> 1;
            }
            while (v.is_even()) {
                v = v >> 1;
                if (C.is_odd() || D.is_odd()) {
                    C += modulus;
                    D -= a;
                }
                C = C >> 1;
                D = D >> 1;
            }
            if (u >= v) {
                u -= v;
                A -= C;
                B -= D;
            } else {
                v -= u;
                C -= A;
                D -= B;
            }
        }
        if (v != 1)
            return big_integer_zero;
        r = C % modulus;
    }
    if (value.negative)
        r.negate();
    return r;
}

// Montgomery arithmetic.

montgomery_context::montgomery_context(const big_integer& odd_modulus)
    : n(odd_modulus.limb_vector().size()), m(odd_modulus.limb_vector())
{
    assert(odd_modulus.is_odd());
    // Newton's iteration for m^-1 mod 2^64, then negate.
    uint64_t inv = 1;
    for (int i = 0; i < 7; i++)
        inv *= 2 - m[0] * inv;
    m0_inverse = 0 - inv;
    big_integer r2 = (big_integer_one << static_cast<int>(128 * n)) % odd_modulus;
    r_squared.assign(n, 0);
    const auto& l = r2.limb_vector();
    std::copy(l.begin(), l.end(), r_squared.begin());
}

namespace {

// Scratch limbs on the stack for the common sizes, on the heap beyond.
template <size_t local_limbs>
class scratch {
public:
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    explicit scratch(size_t count)
    {
        if (count > std::size(local)) {
            heap.assign(count, 0);
            data = heap.data();
        }
    }
    uint64_t* data = local;

private:
    uint64_t local[local_limbs];
    std::vector<uint64_t> heap;
};

} // namespace

void montgomery_context::multiply(uint64_t* r, const uint64_t* a, const uint64_t* b) const
{
    switch (n) {
    case 4:
        montgomery_detail::multiply_columns<4>(r, a, b, m.data(), m0_inverse);
        return;
    case 8:
        montgomery_detail::multiply_columns<8>(r, a, b, m.data(), m0_inverse);
        return;
    case 16:
        montgomery_detail::multiply_columns<16>(r, a, b, m.data(), m0_inverse);
        return;
    case 24:
        montgomery_detail::multiply_columns<24>(r, a, b, m.data(), m0_inverse);
        return;
    case 32:
        montgomery_detail::multiply_columns<32>(r, a, b, m.data(), m0_inverse);
        return;
    default:
        break;
    }
    scratch<66> t(n + 1);
    montgomery_detail::multiply_any(r, a, b, m.data(), m0_inverse, n, t.data);
}

void montgomery_context::square(uint64_t* r, const uint64_t* a) const
{
    switch (n) {
    case 4:
        montgomery_detail::square_columns<4>(r, a, m.data(), m0_inverse);
        return;
    case 8:
        montgomery_detail::square_columns<8>(r, a, m.data(), m0_inverse);
        return;
    case 16:
        montgomery_detail::square_columns<16>(r, a, m.data(), m0_inverse);
        return;
    case 24:
        montgomery_detail::square_columns<24>(r, a, m.data(), m0_inverse);
        return;
    case 32:
        montgomery_detail::square_columns<32>(r, a, m.data(), m0_inverse);
        return;
    default:
        break;
    }
    multiply(r, a, a);
}

void montgomery_context::to_montgomery(uint64_t* r, const big_integer& value) const
{
    const auto& l = value.limb_vector();
    size_t used = std::min(l.size(), n);
    std::copy(l.begin(), l.begin() + static_cast<long>(used), r);
    std::fill(r + used, r + n, 0);
    multiply(r, r, r_squared.data());
}

big_integer montgomery_context::from_montgomery(const uint64_t* a) const
{
    scratch<64> space(2 * n);
    uint64_t* one = space.data;
    uint64_t* r = one + n;
    std::fill(one, one + n, 0);
    one[0] = 1;
    multiply(r, a, one);
    return big_integer::from_limbs(r, n);
}

big_integer montgomery_context::pow(const big_integer& base, const big_integer& exponent) const
{
    int bits = exponent.bit_length();
    // Sliding windows (HAC 14.85): only odd powers are tabled and runs of
    // zero bits cost squarings alone. A wider window pays for its larger
    // table once the exponent is long enough.
    int window = bits > 671 ? 6 : bits > 239 ? 5 : bits > 79 ? 4 : bits > 23 ? 3 : 1;
    size_t odd_powers = size_t{1} << (window - 1);
    // table[i] = base^(2i+1) in Montgomery form, then the accumulator and
    // base^2; on the stack up to the widest window for 32 limbs.
    scratch<34 * 32> space((odd_powers + 2) * n);
    uint64_t* table = space.data;
    uint64_t* acc = table + odd_powers * n;
    uint64_t* base_squared = acc + n;
    if (bits == 0) {
        to_montgomery(acc, big_integer_one);
        return from_montgomery(acc);
    }
    to_montgomery(table, base);
    if (odd_powers > 1) {
        square(base_squared, table);
        for (size_t i = 1; i < odd_powers; i++)
            multiply(table + i * n, table + (i - 1) * n, base_squared);
    }
    const std::vector<uint64_t>& e = exponent.limb_vector();
    auto bit = [&e](int i) { return static_cast<unsigned>(e[static_cast<size_t>(i) / 64] >> (i % 64)) & 1u; };
    // The top bit is set, so the first window starts the accumulator.
    bool started = false;
    for (int i = bits - 1; i >= 0;) {
        if (!bit(i)) {
            square(acc, acc);
            i--;
            continue;
        }
        int low = std::max(i - window + 1, 0);
        while (!bit(low))
            low++;
        unsigned value = 0;
        for (int j = i; j >= low; j--)
            value = value << 1 | bit(j);
        const uint64_t* power = table + (value >> 1) * n;
        if (started) {
            for (int j = i; j >= low; j--)
                square(acc, acc);
            multiply(acc, acc, power);
        } else {
            std::copy(power, power + n, acc);
            started = true;
        }
        i = low - 1;
    }
    return from_montgomery(acc);
}

big_integer montgomery_context::pow_secret(const big_integer& base, const big_integer& exponent,
                                           int exponent_bits) const
{
    constexpr int window = 5;
    constexpr size_t entries = size_t{1} << window;
    // table[i] = base^i in Montgomery form, then the accumulator and the
    // entry read for the current window.
    scratch<(entries + 2) * 32> space((entries + 2) * n);
    uint64_t* table = space.data;
    uint64_t* acc = table + entries * n;
    uint64_t* power = acc + n;
    to_montgomery(table, big_integer_one);
    to_montgomery(table + n, base);
    for (size_t i = 2; i < entries; i++)
        multiply(table + i * n, table + (i - 1) * n, table + n);
    const std::vector<uint64_t>& e = exponent.limb_vector();
    // Limbs beyond the exponent's own read as zero without a data-dependent
    // bound: the limb count of a secret is the only thing that may show.
    auto bit = [&e](int i) {
        size_t limb = static_cast<size_t>(i) / 64;
        return limb < e.size() ? static_cast<unsigned>(e[limb] >> (i % 64)) & 1u : 0u;
    };
    int windows = (exponent_bits + window - 1) / window;
    std::copy(table, table + n, acc);
    for (int w = windows - 1; w >= 0; w--) {
        unsigned value = 0;
        for (int j = window - 1; j >= 0; j--)
            value = value << 1 | bit(w * window + j);
        for (int j = 0; j < window; j++)
            square(acc, acc);
        // Read every entry and keep the one wanted by mask, so that the
        // cache lines touched do not depend on the exponent.
        std::fill(power, power + n, 0);
        for (size_t i = 0; i < entries; i++) {
            uint64_t mask = 0 - static_cast<uint64_t>(static_cast<size_t>(value) == i);
            const uint64_t* entry = table + i * n;
            for (size_t j = 0; j < n; j++)
                power[j] |= entry[j] & mask;
        }
        multiply(acc, acc, power);
    }
    big_integer result = from_montgomery(acc);
    std::fill(table, table + (entries + 2) * n, 0);
    return result;
}

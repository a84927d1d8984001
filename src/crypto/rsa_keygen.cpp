// RSA key generation: two random primes of half the modulus size each,
// found by a sieve over small primes and Miller-Rabin rounds with random
// bases (FIPS 186-5 B.3.3 and C.3.1), from the process's secure random
// source.
#include <cstdint>
#include <vector>

#include "core/random.h"
#include "crypto/big_integer.h"
#include "crypto/rsa.h"

namespace {

// Odd primes below 2^14, for the sieve.
const std::vector<uint32_t>& small_primes()
{
    static const std::vector<uint32_t>* primes = [] {
        constexpr uint32_t limit = 1u << 14;
        std::vector<bool> composite(limit, false);
        auto* out = new std::vector<uint32_t>();
        for (uint32_t i = 3; i < limit; i += 2) {
            if (composite[i])
                continue;
            out->push_back(i);
            for (uint32_t j = i * i; j < limit; j += 2 * i)
                composite[j] = true;
        }
        return out;
    }();
    return *primes;
}

uint32_t remainder_of(const big_integer& n, uint32_t divisor)
{
    const std::vector<uint64_t>& limbs = n.limb_vector();
    unsigned __int128 r = 0;
    for (size_t i = limbs.size(); i-- > 0;)
        r = ((r << 64) | limbs[i]) % divisor;
    return uint32_t(r);
}

big_integer random_below_value(const big_integer& bound)
{
    // Rejection sampling over bound's bit length (DECISIONS: no modulo bias).
    const int bits = bound.bit_length();
    const size_t bytes = size_t((bits + 7) / 8);
    std::vector<uint8_t> buffer(bytes);
    for (;;) {
        random_fill(buffer.data(), bytes);
        if (bits % 8 != 0)
            buffer[0] &= uint8_t((1u << (bits % 8)) - 1);
        const big_integer value = big_integer::from_bytes(buffer.data(), bytes);
        if (value < bound)
            return value;
    }
}

// Miller-Rabin with random bases in [2, n - 2].
bool probably_prime(const big_integer& n, int rounds)
{
    const big_integer n_minus_1 = n - big_integer_one;
    int s = 0;
    while (!n_minus_1.test_bit(s))
        s++;
    const big_integer d = n_minus_1 >> s;
    const montgomery_context context(n);
    const big_integer three(3);
    for (int round = 0; round < rounds; round++) {
        const big_integer a = random_below_value(n - three) + big_integer(2);
        big_integer x = context.pow(a, d);
        if (x == big_integer_one || x == n_minus_1)
            continue;
        bool composite = true;
        for (int i = 1; i < s; i++) {
            x = context.pow(x, big_integer(2));
            if (x == n_minus_1) {
                composite = false;
                break;
            }
            if (x == big_integer_one)
                break;
        }
        if (composite)
            return false;
    }
    return true;
}

// A prime of exactly bits bits whose two top bits are set (so that two of
// them make a modulus of twice the size), with gcd(p - 1, e) = 1 for the
// prime e.
big_integer random_prime(int bits, uint32_t e)
{
    const std::vector<uint32_t>& primes = small_primes();
    const size_t bytes = size_t((bits + 7) / 8);
    std::vector<uint8_t> buffer(bytes);
    std::vector<uint32_t> residues(primes.size());
    // More rounds than the 5 that FIPS 186-4 table C.2 asks of 1024-bit
    // primes for an error below 2^-100.
    constexpr int rounds = 8;
    for (;;) {
        random_fill(buffer.data(), bytes);
        const int top = (bits - 1) % 8;
        buffer[0] &= uint8_t((2u << top) - 1);
        buffer[0] |= uint8_t(1u << top);
        if (top > 0)
            buffer[0] |= uint8_t(1u << (top - 1));
        else
            buffer[1] |= 0x80;
        buffer[bytes - 1] |= 1;
        big_integer candidate = big_integer::from_bytes(buffer.data(), bytes);
        for (size_t i = 0; i < primes.size(); i++)
            residues[i] = remainder_of(candidate, primes[i]);
        // Walk odd numbers from the candidate while the top bits hold.
        for (uint32_t step = 0; step < (1u << 16); step += 2) {
            bool sieved = false;
            for (size_t i = 0; i < primes.size() && !sieved; i++)
                sieved = (residues[i] + step) % primes[i] == 0;
            if (sieved)
                continue;
            const big_integer p = candidate + big_integer(step);
            if (p.bit_length() != bits)
                break;
            if (remainder_of(p, e) == 1)
                continue;
            if (probably_prime(p, rounds))
                return p;
        }
    }
}

} // namespace

bool rsa_generate_key(int bits, rsa_key& key)
{
    if (bits < 512 || bits % 2 != 0)
        return false;
    constexpr uint32_t e = 65537;
    const big_integer exponent{e};
    for (;;) {
        const big_integer p = random_prime(bits / 2, e);
        const big_integer q = random_prime(bits / 2, e);
        // Primes that close would let the modulus be factored (FIPS 186-5
        // A.1.3: |p - q| > 2^(bits/2 - 100)).
        const big_integer gap = p > q ? p - q : q - p;
        if (gap.bit_length() <= bits / 2 - 100)
            continue;
        const big_integer n = p * q;
        if (n.bit_length() != bits)
            continue;
        const big_integer phi = (p - big_integer_one) * (q - big_integer_one);
        const big_integer d = big_integer::mod_inverse(exponent, phi);
        if (d.is_zero())
            continue;
        key.set_private_values(d, exponent, n, p > q ? p : q, p > q ? q : p);
        return true;
    }
}

// The unrolled product-scanning Montgomery kernels against the plain
// operand-scanning loop and against big_integer arithmetic, for every size
// that has its own kernel, and squaring against multiplication.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/big_integer.h"
#include "crypto/montgomery_kernel.h"

namespace {

using limbs = std::vector<uint64_t>;

// splitmix64: a fixed sequence, so that a failure reproduces.
struct limb_source {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

limbs padded(const big_integer& v, size_t n)
{
    limbs out(n, 0);
    const auto& l = v.limb_vector();
    std::copy(l.begin(), l.end(), out.begin());
    return out;
}

uint64_t negated_inverse(uint64_t m0)
{
    uint64_t inv = 1;
    for (int i = 0; i < 7; i++)
        inv *= 2 - m0 * inv;
    return 0 - inv;
}

// Moduli that stress the carries and the final subtraction: random with
// the top bit set, all ones, a lone top bit, and a small top limb.
std::vector<limbs> moduli(size_t n, limb_source& src)
{
    std::vector<limbs> out;
    for (int i = 0; i < 3; i++) {
        limbs m(n);
        for (auto& w : m)
            w = src.next();
        m[0] |= 1;
        m[n - 1] |= 1ull << 63;
        out.push_back(m);
    }
    out.push_back(limbs(n, ~0ull));
    limbs lone(n, 0);
    lone[0] = 1;
    lone[n - 1] |= 1ull << 63;
    out.push_back(lone);
    if (n == 1)
        return out;
    limbs small_top(n);
    for (auto& w : small_top)
        w = src.next();
    small_top[0] |= 1;
    small_top[n - 1] = 1;
    out.push_back(small_top);
    return out;
}

// Values below m: the edges and random ones.
std::vector<limbs> operands(const limbs& m, limb_source& src)
{
    size_t n = m.size();
    big_integer modulus = big_integer::from_limbs(m.data(), n);
    std::vector<limbs> out = {limbs(n, 0), padded(big_integer(1), n), padded(modulus - big_integer(1), n),
                              padded(modulus - big_integer(2), n), padded(modulus >> 1, n)};
    for (int i = 0; i < 12; i++) {
        limbs r(n);
        for (auto& w : r)
            w = src.next();
        out.push_back(padded(big_integer::from_limbs(r.data(), n) % modulus, n));
    }
    return out;
}

template <size_t N>
void check_kernels()
{
    limb_source src{N * 7919};
    for (const limbs& m : moduli(N, src)) {
        uint64_t m0_inverse = negated_inverse(m[0]);
        big_integer modulus = big_integer::from_limbs(m.data(), N);
        big_integer r_inverse = big_integer::mod_inverse(big_integer(1) << static_cast<int>(64 * N), modulus);
        std::vector<limbs> values = operands(m, src);
        limbs scratch(N + 1), expected(N), got(N);
        for (size_t i = 0; i < values.size(); i++) {
            const limbs& a = values[i];
            const limbs& b = values[(i * 5 + 3) % values.size()];
            big_integer product = big_integer::from_limbs(a.data(), N) * big_integer::from_limbs(b.data(), N);
            montgomery_detail::multiply_any(expected.data(), a.data(), b.data(), m.data(), m0_inverse, N,
                                            scratch.data());
            ASSERT_EQ(expected, padded(product * r_inverse % modulus, N)) << "size " << N << " value " << i;
            montgomery_detail::multiply_columns<N>(got.data(), a.data(), b.data(), m.data(), m0_inverse);
            ASSERT_EQ(got, expected) << "multiply, size " << N << " value " << i;

            montgomery_detail::multiply_any(expected.data(), a.data(), a.data(), m.data(), m0_inverse, N,
                                            scratch.data());
            montgomery_detail::square_columns<N>(got.data(), a.data(), m.data(), m0_inverse);
            ASSERT_EQ(got, expected) << "square, size " << N << " value " << i;
            // In place, as the exponentiation runs them.
            got = a;
            montgomery_detail::square_columns<N>(got.data(), got.data(), m.data(), m0_inverse);
            ASSERT_EQ(got, expected) << "square in place, size " << N << " value " << i;
        }
    }
}

} // namespace

TEST(montgomery_kernel, unrolled_sizes_agree_with_the_plain_loop)
{
    check_kernels<4>();
    check_kernels<8>();
    check_kernels<16>();
    check_kernels<24>();
    check_kernels<32>();
}

// The context's squaring and multiplication, for unrolled sizes and for
// sizes that take the plain loop.
TEST(montgomery_kernel, context_square_equals_multiply)
{
    limb_source src{99};
    for (size_t n : {1u, 3u, 4u, 5u, 16u, 17u, 32u, 40u}) {
        for (const limbs& m : moduli(n, src)) {
            montgomery_context context(big_integer::from_limbs(m.data(), n));
            ASSERT_EQ(context.size(), n);
            for (const limbs& a : operands(m, src)) {
                limbs x(n), squared(n), product(n);
                context.to_montgomery(x.data(), big_integer::from_limbs(a.data(), n));
                context.square(squared.data(), x.data());
                context.multiply(product.data(), x.data(), x.data());
                ASSERT_EQ(squared, product) << "size " << n;
                big_integer value = big_integer::from_limbs(a.data(), n);
                ASSERT_EQ(context.from_montgomery(squared.data()),
                          value * value % big_integer::from_limbs(m.data(), n))
                    << "size " << n;
            }
            big_integer modulus = big_integer::from_limbs(m.data(), n);
            EXPECT_EQ(context.pow(modulus - big_integer(1), big_integer_zero), big_integer(1)) << "size " << n;
        }
    }
}

#include "crypto/rsa.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "core/random.h"
#include "crypto/crypto_log.h"

namespace {

// Public-key results of signature checks, by exponent, modulus and
// signature bytes exactly as given. Entries are never removed.
struct result_cache {
    std::mutex lock;
    std::map<std::string, std::vector<uint8_t>> results; // key: lengths and bytes of the three inputs
    size_t count = 0;
};

result_cache& cache()
{
    static result_cache c;
    return c;
}

std::string cache_key(const uint8_t* e, size_t e_len, const uint8_t* n, size_t n_len, const uint8_t* sig,
                      size_t sig_len)
{
    std::string k;
    for (auto [p, len] : {std::pair{e, e_len}, std::pair{n, n_len}, std::pair{sig, sig_len}}) {
        k += std::to_string(len);
        k += ':';
        k.append(reinterpret_cast<const char*>(p), len);
    }
    return k;
}

} // namespace

struct rsa_key::blinding_state {
    std::mutex lock;
    big_integer modulus; // the key the pair belongs to
    big_integer factor;  // r^e mod n
    big_integer inverse; // r^-1 mod n
    int uses = 0;        // since r was drawn
};

void rsa_key::set_private_values(const big_integer& d, const big_integer& e, const big_integer& n,
                                 const big_integer& p, const big_integer& q)
{
    private_exponent = d;
    public_exponent = e;
    modulus = n;
    prime_p = p;
    prime_q = q;
    context_n = n.is_odd() && !n.is_negative() ? std::make_shared<const montgomery_context>(n) : nullptr;
    blinding = std::make_shared<blinding_state>();
    context_p = context_q = nullptr;
    if (p.is_zero())
        return;
    exponent_p = d % (p - big_integer_one);
    exponent_q = d % (q - big_integer_one);
    crt_coefficient_p = (big_integer::mod_inverse(q, p) * q) % n;
    crt_coefficient_q = (big_integer::mod_inverse(p, q) * p) % n;
    if (p.is_odd() && q.is_odd() && !p.is_negative() && !q.is_negative()) {
        context_p = std::make_shared<const montgomery_context>(p);
        context_q = std::make_shared<const montgomery_context>(q);
    }
}

namespace {

// base^exponent mod modulus with the exponent kept secret, through the
// key's cached context when it has one (an even modulus is no RSA key and
// takes the ordinary path).
big_integer secret_power(const big_integer& base, const big_integer& exponent, const big_integer& modulus,
                         const std::shared_ptr<const montgomery_context>& cached)
{
    if (!modulus.is_odd() || modulus.is_negative())
        return big_integer::mod_pow(base, exponent, modulus);
    big_integer reduced = base < modulus && !base.is_negative() ? base : base % modulus;
    // Every exponent of a sound key is below its modulus; a longer one (a
    // key file with an unreduced d) shows only that it is longer.
    int bits = std::max(modulus.bit_length(), exponent.bit_length());
    if (cached)
        return cached->pow_secret(reduced, exponent, bits);
    return montgomery_context(modulus).pow_secret(reduced, exponent, bits);
}

// A random r in [2, n-1] with its inverse modulo n, from the secure source.
bool draw_blinding(const big_integer& n, big_integer& r, big_integer& r_inverse)
{
    size_t k = static_cast<size_t>(n.minimal_byte_length());
    int spare_bits = static_cast<int>(8 * k) - n.bit_length();
    std::vector<uint8_t> bytes(k);
    for (int attempt = 0; attempt < 64; attempt++) {
        random_fill(bytes.data(), k);
        bytes[0] &= static_cast<uint8_t>(0xff >> spare_bits);
        r = big_integer::from_bytes(bytes.data(), k);
        if (!(r < n) || r.bit_length() < 2)
            continue;
        r_inverse = big_integer::mod_inverse(r, n);
        if (!r_inverse.is_zero())
            return true;
    }
    return false;
}

// A fresh r is drawn after this many uses of one; in between the pair is
// squared, which keeps it unrelated to what an observer sees of the inputs.
constexpr int blinding_reuse = 32;

// The pair for one private operation, from the key's shared state when it
// has one; false when no r with an inverse was found.
bool take_blinding(const rsa_key& key, big_integer& factor, big_integer& inverse)
{
    const big_integer& n = key.modulus;
    auto fresh = [&](big_integer& f, big_integer& i) {
        big_integer r;
        if (!draw_blinding(n, r, i))
            return false;
        f = big_integer::mod_pow(r, key.public_exponent, n);
        return true;
    };
    if (!key.blinding)
        return fresh(factor, inverse);
    rsa_key::blinding_state& state = *key.blinding;
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.uses == 0 || state.uses >= blinding_reuse || state.modulus != n) {
        if (!fresh(state.factor, state.inverse))
            return false;
        state.modulus = n;
        state.uses = 0;
    }
    factor = state.factor;
    inverse = state.inverse;
    state.factor = (state.factor * state.factor) % n;
    state.inverse = (state.inverse * state.inverse) % n;
    state.uses++;
    return true;
}

} // namespace

bool rsa_key::private_value(const big_integer& c, big_integer& result) const
{
    if (modulus.is_zero() || modulus.is_negative())
        return false;
    bool crt = !exponent_p.is_zero() && !exponent_q.is_zero() && !prime_p.is_zero() && !prime_q.is_zero();
    // Blinding: the exponentiation sees c * r^e, unrelated to c, and the
    // result is unblinded with r^-1 (remote timing attacks on an unblinded
    // private operation are practical). Without e no blinding is possible.
    big_integer input = c % modulus, factor, r_inverse;
    bool blinded = !public_exponent.is_zero() && take_blinding(*this, factor, r_inverse);
    if (!public_exponent.is_zero() && !blinded) {
        if (crypto_log_enabled(2))
            crypto_log(2, "RSA private operation found no blinding value");
        return false;
    }
    if (blinded)
        input = (input * factor) % modulus;
    auto plain = [&] { return secret_power(input, private_exponent, modulus, context_n); };
    big_integer m;
    if (crt) {
        big_integer mp = secret_power(input, exponent_p, prime_p, context_p);
        big_integer mq = secret_power(input, exponent_q, prime_q, context_q);
        m = (mp * crt_coefficient_p + mq * crt_coefficient_q) % modulus;
    } else {
        m = plain();
    }
    // A wrong CRT result (a fault, or key values that do not belong
    // together) would reveal a prime factor of n: check before releasing.
    auto checks = [&](const big_integer& v) {
        if (!public_exponent.is_zero())
            return big_integer::mod_pow(v, public_exponent, modulus) == input;
        return v == plain();
    };
    if (crt && !checks(m)) {
        if (crypto_log_enabled(2))
            crypto_log(2, "RSA private operation failed its check; using the plain exponent");
        m = plain();
        crt = false;
    }
    if (!crt && !public_exponent.is_zero() && !checks(m)) {
        if (crypto_log_enabled(2))
            crypto_log(2, "RSA private operation failed its check");
        return false;
    }
    result = blinded ? (m * r_inverse) % modulus : m;
    return true;
}

std::vector<uint8_t> rsa_key::sign_bytes(const uint8_t* data, size_t len) const
{
    size_t k = static_cast<size_t>(block_size());
    if (k > 256 && crypto_log_enabled(4))
        crypto_log(4, "Generating RSA signature for " + std::to_string(8 * k) + " bits");
    // PKCS#1 v1.5 (RFC 8017 9.2) asks for at least 8 bytes of FF padding.
    if (k < len + 11)
        return {};
    std::vector<uint8_t> block(k, 0xff);
    block[0] = 0;
    block[1] = 1;
    block[k - len - 1] = 0;
    std::copy(data, data + len, block.begin() + static_cast<long>(k - len));
    big_integer m;
    if (!private_value(big_integer::from_bytes(block.data(), block.size()), m))
        return {};
    return m.to_byte_vector(k);
}

bool rsa_public_op_bytes(const uint8_t* e, size_t e_len, const uint8_t* n, size_t n_len, const uint8_t* sig,
                         size_t sig_len, bool use_cache, std::vector<uint8_t>& result)
{
    result.clear();
    if (e_len > 3 || n_len > 512) {
        if (crypto_log_enabled(5))
            crypto_log(5, "Rejecting certificate with " + std::to_string(8 * n_len) + " bits");
        return false;
    }
    if (sig_len == 0)
        return false;
    std::string key;
    if (use_cache) {
        key = cache_key(e, e_len, n, n_len, sig, sig_len);
        std::lock_guard<std::mutex> guard(cache().lock);
        auto it = cache().results.find(key);
        if (it != cache().results.end()) {
            result = it->second;
            return true;
        }
    }
    big_integer modulus = big_integer::from_bytes(n, n_len);
    if (modulus.is_zero())
        return false;
    result = big_integer::mod_pow(big_integer::from_bytes(sig, sig_len), big_integer::from_bytes(e, e_len), modulus)
                 .to_byte_vector(0);
    if (use_cache) {
        std::lock_guard<std::mutex> guard(cache().lock);
        if (cache().results.emplace(key, result).second)
            cache().count++;
    }
    return true;
}

bool rsa_verify_bytes(const uint8_t* e, size_t e_len, const uint8_t* n, size_t n_len, const uint8_t* sig,
                      size_t sig_len, const uint8_t* data, size_t data_len, bool use_cache)
{
    big_integer modulus = big_integer::from_bytes(n, n_len);
    size_t k = static_cast<size_t>(modulus.minimal_byte_length());
    if (k == 0 || sig_len != k || k < data_len + 11)
        return false;
    if (!(big_integer::from_bytes(sig, sig_len) < modulus))
        return false;
    std::vector<uint8_t> recovered;
    if (!rsa_public_op_bytes(e, e_len, n, n_len, sig, sig_len, use_cache, recovered))
        return false;
    // The whole encoded block must match, padding and DigestInfo included
    // (RFC 8017 8.2.2): comparing only the trailing hash would accept forged
    // blocks with garbage in the padding.
    if (recovered.size() > k)
        return false;
    std::vector<uint8_t> block(k, 0);
    std::copy(recovered.begin(), recovered.end(), block.begin() + static_cast<long>(k - recovered.size()));
    std::vector<uint8_t> expected(k, 0xff);
    expected[0] = 0;
    expected[1] = 1;
    expected[k - data_len - 1] = 0;
    std::copy(data, data + data_len, expected.begin() + static_cast<long>(k - data_len));
    return block == expected;
}

size_t rsa_cache_size()
{
    std::lock_guard<std::mutex> guard(cache().lock);
    return cache().count;
}

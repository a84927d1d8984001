// The system's cryptography beside OpenSSL's, in one run. OpenSSL runs with
// AES-NI, PCLMULQDQ and the SHA extensions masked (OPENSSL_ia32cap), so its
// hash and AES figures are its software speed; ours are given both for the
// portable code ("/portable") and with the instructions our code detects at
// run time ("/accelerated"). RSA and P-256 use no special instructions.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <cstring>
#include <vector>

#include "crypto/aes.h"
#include "crypto/cpu_features.h"
#include "crypto/hash.h"
#include "crypto/p256.h"
#include "crypto/rsa.h"

namespace {

// libcrypto reads OPENSSL_ia32cap when it is loaded, before main: set it and
// start the program again.
__attribute__((constructor)) void mask_openssl_extensions(int, char** argv, char**)
{
    if (std::getenv("OPENSSL_ia32cap"))
        return;
    setenv("OPENSSL_ia32cap", "~0x200000200000000:~0x20000000", 1);
    execv("/proc/self/exe", argv);
}

constexpr size_t buffer_size = 8192;

std::vector<uint8_t>& buffer()
{
    static std::vector<uint8_t> b(buffer_size + 16, 0x5a);
    return b;
}

void set_path(benchmark::State& state)
{
    crypto_set_acceleration(state.range(0) != 0);
    state.SetLabel(state.range(0) ? "accelerated" : "portable");
}

void pbx_sha256(benchmark::State& state)
{
    set_path(state);
    uint8_t out[32];
    for (auto _ : state) {
        sha256_bytes(buffer().data(), buffer_size, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer_size));
    crypto_set_acceleration(true);
}

void openssl_sha256(benchmark::State& state)
{
    uint8_t out[32];
    for (auto _ : state) {
        EVP_Digest(buffer().data(), buffer_size, out, nullptr, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer_size));
}

void pbx_md5(benchmark::State& state)
{
    uint8_t out[16];
    for (auto _ : state) {
        md5_bytes(buffer().data(), buffer_size, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer_size));
}

void openssl_md5(benchmark::State& state)
{
    uint8_t out[16];
    for (auto _ : state) {
        EVP_Digest(buffer().data(), buffer_size, out, nullptr, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer_size));
}

const uint8_t key16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t iv16[16] = {};

void pbx_aes128_cbc(benchmark::State& state)
{
    set_path(state);
    aes_cipher c;
    c.init(128, aes_cipher::mode_cbc);
    c.set_encrypt_key_bytes(key16, 16, iv16, 16);
    std::vector<uint8_t> out(buffer_size);
    for (auto _ : state) {
        c.encrypt_bytes(buffer().data(), buffer_size, nullptr, 0, nullptr, 0, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer_size));
    crypto_set_acceleration(true);
}

void openssl_aes128_cbc(benchmark::State& state)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key16, iv16);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> out(buffer_size + 16);
    int len = 0;
    for (auto _ : state) {
        EVP_EncryptUpdate(ctx, out.data(), &len, buffer().data(), static_cast<int>(buffer_size));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer_size));
}

// One TLS-sized record per iteration: 13 bytes of associated data, 8 KiB.
void pbx_aes128_gcm(benchmark::State& state)
{
    set_path(state);
    aes_cipher c;
    c.init(128, aes_cipher::mode_gcm);
    c.set_encrypt_key_bytes(key16, 16, iv16, 4);
    std::vector<uint8_t> out(buffer_size + 16);
    uint8_t aad[13] = {}, nonce[8] = {};
    for (auto _ : state) {
        c.encrypt_bytes(buffer().data(), buffer_size, aad, 13, nonce, 8, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer_size));
    crypto_set_acceleration(true);
}

void openssl_aes128_gcm(benchmark::State& state)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key16, nullptr);
    std::vector<uint8_t> out(buffer_size + 16);
    uint8_t aad[13] = {}, nonce[12] = {}, tag[16];
    int len = 0;
    for (auto _ : state) {
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
        EVP_EncryptUpdate(ctx, nullptr, &len, aad, 13);
        EVP_EncryptUpdate(ctx, out.data(), &len, buffer().data(), static_cast<int>(buffer_size));
        EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
        benchmark::DoNotOptimize(tag);
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer_size));
}

// One RSA-2048 key made by OpenSSL, loaded into both.
struct rsa_fixture {
    EVP_PKEY* pkey = nullptr;
    rsa_key key;
    std::vector<uint8_t> input; // a value below n
    rsa_fixture()
    {
        pkey = EVP_RSA_gen(2048);
        auto get = [this](const char* name) {
            BIGNUM* bn = nullptr;
            EVP_PKEY_get_bn_param(pkey, name, &bn);
            std::vector<uint8_t> b(static_cast<size_t>(BN_num_bytes(bn)));
            BN_bn2bin(bn, b.data());
            BN_free(bn);
            return big_integer::from_bytes(b.data(), b.size());
        };
        key.set_private_values(get(OSSL_PKEY_PARAM_RSA_D), get(OSSL_PKEY_PARAM_RSA_E), get(OSSL_PKEY_PARAM_RSA_N),
                               get(OSSL_PKEY_PARAM_RSA_FACTOR1), get(OSSL_PKEY_PARAM_RSA_FACTOR2));
        input.assign(256, 0x3c);
        input[0] = 0;
    }
};

rsa_fixture& rsa()
{
    static rsa_fixture f;
    return f;
}

void pbx_rsa2048_private(benchmark::State& state)
{
    big_integer c = big_integer::from_bytes(rsa().input.data(), rsa().input.size()), m;
    for (auto _ : state) {
        rsa().key.private_value(c, m);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void openssl_rsa2048_private(benchmark::State& state)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsa().pkey, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    uint8_t out[256];
    for (auto _ : state) {
        size_t len = sizeof out;
        EVP_PKEY_decrypt(ctx, out, &len, rsa().input.data(), rsa().input.size());
        benchmark::DoNotOptimize(out);
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void pbx_rsa2048_public(benchmark::State& state)
{
    big_integer c = big_integer::from_bytes(rsa().input.data(), rsa().input.size());
    for (auto _ : state) {
        big_integer m = big_integer::mod_pow(c, rsa().key.public_exponent, rsa().key.modulus);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void openssl_rsa2048_public(benchmark::State& state)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsa().pkey, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    uint8_t out[256];
    for (auto _ : state) {
        size_t len = sizeof out;
        EVP_PKEY_encrypt(ctx, out, &len, rsa().input.data(), rsa().input.size());
        benchmark::DoNotOptimize(out);
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Timing independence: of a dozen RSA-2048 keys made by OpenSSL, the two
// whose CRT exponents (d mod p-1, d mod q-1) have the fewest and the most
// set bits. An exponentiation that skips zero bits or windows is faster for
// the light key; the blinded fixed-window operation must take the same
// time for both. "unblinded_variable_time" runs the plain sliding-window
// exponentiation on the same keys, to show the difference a leak makes.
struct weight_fixture {
    rsa_key keys[2];
    int weights[2] = {};
    weight_fixture()
    {
        std::vector<std::pair<int, rsa_key>> made;
        for (int i = 0; i < 12; i++) {
            EVP_PKEY* pkey = EVP_RSA_gen(2048);
            auto get = [pkey](const char* name) {
                BIGNUM* bn = nullptr;
                EVP_PKEY_get_bn_param(pkey, name, &bn);
                std::vector<uint8_t> b(static_cast<size_t>(BN_num_bytes(bn)));
                BN_bn2bin(bn, b.data());
                BN_free(bn);
                return big_integer::from_bytes(b.data(), b.size());
            };
            rsa_key key;
            key.set_private_values(get(OSSL_PKEY_PARAM_RSA_D), get(OSSL_PKEY_PARAM_RSA_E), get(OSSL_PKEY_PARAM_RSA_N),
                                   get(OSSL_PKEY_PARAM_RSA_FACTOR1), get(OSSL_PKEY_PARAM_RSA_FACTOR2));
            EVP_PKEY_free(pkey);
            int weight = 0;
            for (const big_integer* e : {&key.exponent_p, &key.exponent_q})
                for (uint64_t limb : e->limb_vector())
                    weight += __builtin_popcountll(limb);
            made.emplace_back(weight, key);
        }
        std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        keys[0] = made.front().second;
        weights[0] = made.front().first;
        keys[1] = made.back().second;
        weights[1] = made.back().first;
    }
};

weight_fixture& weights()
{
    static weight_fixture f;
    return f;
}

void pbx_rsa2048_private_by_weight(benchmark::State& state)
{
    size_t which = static_cast<size_t>(state.range(0));
    const rsa_key& key = weights().keys[which];
    std::vector<uint8_t> input(256, 0x3c);
    input[0] = 0;
    big_integer c = big_integer::from_bytes(input.data(), input.size()), m;
    for (auto _ : state) {
        key.private_value(c, m);
        benchmark::DoNotOptimize(m);
    }
    state.SetLabel("exponent bits set " + std::to_string(weights().weights[which]));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void unblinded_variable_time_by_weight(benchmark::State& state)
{
    size_t which = static_cast<size_t>(state.range(0));
    const rsa_key& key = weights().keys[which];
    std::vector<uint8_t> input(256, 0x3c);
    input[0] = 0;
    big_integer c = big_integer::from_bytes(input.data(), input.size());
    for (auto _ : state) {
        big_integer mp = big_integer::mod_pow(c, key.exponent_p, key.prime_p);
        big_integer mq = big_integer::mod_pow(c, key.exponent_q, key.prime_q);
        benchmark::DoNotOptimize(mp);
        benchmark::DoNotOptimize(mq);
    }
    state.SetLabel("exponent bits set " + std::to_string(weights().weights[which]));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Two P-256 keys made by OpenSSL; ours holds the first.
struct ec_fixture {
    EVP_PKEY* mine = nullptr;
    EVP_PKEY* peer = nullptr;
    p256_key key;
    uint8_t peer_public[65];
    uint8_t hash[32];
    ec_fixture()
    {
        mine = EVP_EC_gen("P-256");
        peer = EVP_EC_gen("P-256");
        BIGNUM* d = nullptr;
        EVP_PKEY_get_bn_param(mine, OSSL_PKEY_PARAM_PRIV_KEY, &d);
        std::vector<uint8_t> b(static_cast<size_t>(BN_num_bytes(d)));
        BN_bn2bin(d, b.data());
        BN_free(d);
        key.generate();
        key.private_key = big_integer::from_bytes(b.data(), b.size());
        key.signing_key = key.private_key;
        size_t len = 0;
        EVP_PKEY_get_octet_string_param(peer, OSSL_PKEY_PARAM_PUB_KEY, peer_public, sizeof peer_public, &len);
        std::memset(hash, 0x21, sizeof hash);
    }
};

ec_fixture& ec()
{
    static ec_fixture f;
    return f;
}

void pbx_p256_ecdh(benchmark::State& state)
{
    uint8_t secret[32];
    for (auto _ : state) {
        ec().key.shared_secret_bytes(ec().peer_public, 65, secret);
        benchmark::DoNotOptimize(secret);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void openssl_p256_ecdh(benchmark::State& state)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(ec().mine, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, ec().peer);
    uint8_t secret[32];
    for (auto _ : state) {
        size_t len = sizeof secret;
        EVP_PKEY_derive(ctx, secret, &len);
        benchmark::DoNotOptimize(secret);
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void pbx_p256_ecdsa_sign(benchmark::State& state)
{
    big_integer r, s;
    for (auto _ : state) {
        ecdsa_sign_raw(ec().key.signing_key, ec().hash, 32, r, s);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void openssl_p256_ecdsa_sign(benchmark::State& state)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(ec().mine, nullptr);
    EVP_PKEY_sign_init(ctx);
    uint8_t sig[80];
    for (auto _ : state) {
        size_t len = sizeof sig;
        EVP_PKEY_sign(ctx, sig, &len, ec().hash, 32);
        benchmark::DoNotOptimize(sig);
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void pbx_p256_ecdsa_verify(benchmark::State& state)
{
    big_integer r, s;
    ecdsa_sign_raw(ec().key.signing_key, ec().hash, 32, r, s);
    uint8_t pub[65];
    p256_key signer;
    signer.generate();
    signer.private_key = ec().key.signing_key;
    signer.public_key = p256_scalar_multiply(signer, signer.private_key, signer.curve.generator);
    signer.public_key_bytes(pub);
    bool ok = false;
    for (auto _ : state) {
        ok = ecdsa_verify_raw(pub, 65, ec().hash, 32, r, s);
        benchmark::DoNotOptimize(ok);
    }
    if (!ok)
        state.SkipWithError("signature did not verify");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void openssl_p256_ecdsa_verify(benchmark::State& state)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(ec().mine, nullptr);
    EVP_PKEY_sign_init(ctx);
    uint8_t sig[80];
    size_t sig_len = sizeof sig;
    EVP_PKEY_sign(ctx, sig, &sig_len, ec().hash, 32);
    EVP_PKEY_CTX_free(ctx);
    ctx = EVP_PKEY_CTX_new(ec().mine, nullptr);
    EVP_PKEY_verify_init(ctx);
    int ok = 0;
    for (auto _ : state) {
        ok = EVP_PKEY_verify(ctx, sig, sig_len, ec().hash, 32);
        benchmark::DoNotOptimize(ok);
    }
    EVP_PKEY_CTX_free(ctx);
    if (ok != 1)
        state.SkipWithError("signature did not verify");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

} // namespace

BENCHMARK(pbx_sha256)->Arg(0)->Arg(1);
BENCHMARK(openssl_sha256);
BENCHMARK(pbx_md5);
BENCHMARK(openssl_md5);
BENCHMARK(pbx_aes128_cbc)->Arg(0)->Arg(1);
BENCHMARK(openssl_aes128_cbc);
BENCHMARK(pbx_aes128_gcm)->Arg(0)->Arg(1);
BENCHMARK(openssl_aes128_gcm);
BENCHMARK(pbx_rsa2048_private);
BENCHMARK(openssl_rsa2048_private);
BENCHMARK(pbx_rsa2048_public);
BENCHMARK(openssl_rsa2048_public);
BENCHMARK(pbx_rsa2048_private_by_weight)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(unblinded_variable_time_by_weight)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(pbx_p256_ecdh);
BENCHMARK(openssl_p256_ecdh);
BENCHMARK(pbx_p256_ecdsa_sign);
BENCHMARK(openssl_p256_ecdsa_sign);
BENCHMARK(pbx_p256_ecdsa_verify);
BENCHMARK(openssl_p256_ecdsa_verify);

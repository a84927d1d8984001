#pragma once
// Message digests: MD5 (RFC 1321), SHA-1, SHA-256, SHA-384 and SHA-512
// (FIPS 180-4), each as an incremental context and, where the system hashes
// in one step, as a one-call function.
//
// Contexts are plain values that belong to one caller at a time. Finishing
// an MD5 or SHA-1 context does NOT start it over: it keeps the state reached
// after the final block, so more data continues from there. Finishing a
// SHA-256, SHA-384 or SHA-512 context sets it back to its initial state.
// No operation fails; every input, the empty one included, has a digest.
#include <cstddef>
#include <cstdint>

#include "core/str.h"

class md5_context {
public:
    md5_context();
    void update(const str& data);
    void update_bytes(const void* data, size_t len);
    void final_bytes(uint8_t out[16]);
    str digest();     // 16 raw bytes
    str hex_digest(); // 32 lower-case hexadecimal digits

private:
    uint32_t state[4];
    uint64_t bit_count;
    uint8_t block[64];
};

class sha1_context {
public:
    sha1_context();
    void update(const str& data);
    void update_bytes(const void* data, size_t len);
    void final(uint8_t out[20]);
    void final_bytes(uint8_t out[20]) { final(out); }

private:
    uint32_t state[5];
    uint64_t bit_count;
    uint8_t block[64];
};

class sha256_context {
public:
    sha256_context();
    void update(const str& data);
    void update_bytes(const void* data, size_t len);
    void final_bytes(uint8_t out[32]);
    str final(); // 32 bytes; the context starts over

private:
    void reset();
    uint32_t state[8];
    uint64_t byte_count; // of completed blocks
    int fill;
    uint8_t block[64];
};

// The one record behind SHA-384 and SHA-512; which one it computes is set at
// construction and kept across finishing.
class sha512_core {
public:
    explicit sha512_core(bool is_384);
    void update_bytes(const void* data, size_t len);
    // Writes 48 or 64 bytes; the context starts over with its own initial
    // values.
    void final_bytes(uint8_t* out);
    size_t digest_size() const { return is_384 ? 48 : 64; }

private:
    void reset();
    uint64_t state[8];
    uint64_t byte_count; // of completed blocks (the bit length is 128-bit)
    int fill;
    bool is_384;
    uint8_t block[128];
};

class sha512_context {
public:
    sha512_context() : core(false) {}
    void update(const str& data);
    void update_bytes(const void* data, size_t len) { core.update_bytes(data, len); }
    void final_bytes(uint8_t out[64]) { core.final_bytes(out); }
    str final(); // 64 bytes

private:
    sha512_core core;
};

class sha384_context {
public:
    sha384_context() : core(true) {}
    void update(const str& data);
    void update_bytes(const void* data, size_t len) { core.update_bytes(data, len); }
    void final_bytes(uint8_t out[48]) { core.final_bytes(out); }
    str final(); // 48 bytes

private:
    sha512_core core;
};

// One-call digests over raw bytes.
void md5_bytes(const void* data, size_t len, uint8_t out[16]);
void sha1_bytes(const void* data, size_t len, uint8_t out[20]);
void sha256_bytes(const void* data, size_t len, uint8_t out[32]);
void sha384_bytes(const void* data, size_t len, uint8_t out[48]);
void sha512_bytes(const void* data, size_t len, uint8_t out[64]);

// One-call digests over a str.
str md5_hex(const str& data); // 32 lower-case hexadecimal digits
str md5_digest(const str& data);
str md4_digest(const str& data); // RFC 1320; 16 raw bytes (NTLM only)
str sha1_digest(const str& data);
str sha256_digest(const str& data);
str sha384_digest(const str& data);
str sha512_digest(const str& data);

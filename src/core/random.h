#pragma once
// The process-wide source of random bytes. Every random value of the system
// (tags, Call-IDs, nonces, keys, IVs, passwords, PINs, SSRCs, ids) comes from
// here: a ChaCha20 generator per thread, keyed from getrandom(2) and keyed
// anew periodically and after a fork; a cryptographically secure source,
// thread-safe, with no system call per value.
// Tests that need fixed values install a deterministic source with
// set_random_source(); passing nullptr restores the system source.
#include <cstddef>
#include <cstdint>

using random_source_fn = void (*)(void* out, size_t len);

// Fills out with len random bytes. Never fails: when the kernel source is
// unavailable for a seeding the process aborts, since no safe value can be
// returned.
void random_fill(void* out, size_t len);

// A uniformly distributed value in [0, bound), by rejection sampling;
// 0 when bound is 0.
uint32_t random_below(uint32_t bound);
uint64_t random_below64(uint64_t bound);

// A uniformly distributed 32-bit value.
uint32_t random_u32();

void set_random_source(random_source_fn source);

#pragma once
// Which optional instruction sets the cryptographic code may use. Each
// accelerated path is chosen at run time from CPUID, so one binary runs on
// any x86-64 machine. Tests and benchmarks switch the accelerated paths off
// to exercise and measure the portable code as well.

// The processor has the AES-NI, PCLMULQDQ or SHA extensions and they are
// enabled (crypto_set_acceleration).
bool cpu_has_aes();
bool cpu_has_pclmul();
bool cpu_has_sha();

// Allows (true, the default) or forbids the accelerated paths for the whole
// process. Not for use while other threads run cryptographic code.
void crypto_set_acceleration(bool enabled);

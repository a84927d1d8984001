#include "crypto/cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

struct cpu_flags {
    bool aes = false;
    bool pclmul = false;
    bool sha = false;
    bool sse41 = false;
    bool ssse3 = false;
};

cpu_flags detect()
{
    cpu_flags f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        f.pclmul = (c >> 1) & 1;
        f.ssse3 = (c >> 9) & 1;
        f.sse41 = (c >> 19) & 1;
        f.aes = (c >> 25) & 1;
    }
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        f.sha = (b >> 29) & 1;
    }
    // Every accelerated path also uses SSSE3 and SSE4.1 shuffles.
    if (!f.ssse3 || !f.sse41)
        f.aes = f.pclmul = f.sha = false;
#endif
    return f;
}

const cpu_flags& flags()
{
    static const cpu_flags f = detect();
    return f;
}

std::atomic<bool> acceleration{true};

} // namespace

bool cpu_has_aes()
{
    return acceleration.load(std::memory_order_relaxed) && flags().aes;
}

bool cpu_has_pclmul()
{
    return acceleration.load(std::memory_order_relaxed) && flags().pclmul;
}

bool cpu_has_sha()
{
    return acceleration.load(std::memory_order_relaxed) && flags().sha;
}

void crypto_set_acceleration(bool enabled)
{
    acceleration.store(enabled, std::memory_order_relaxed);
}

#include "core/random.h"

#include <sys/random.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

static std::atomic<random_source_fn> test_source{nullptr};

static void system_fill(void* out, size_t len)
{
    auto* p = static_cast<unsigned char*>(out);
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::perror("getrandom");
            std::abort();
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
}

void random_fill(void* out, size_t len)
{
    if (len == 0)
        return;
    random_source_fn source = test_source.load(std::memory_order_acquire);
    if (source)
        source(out, len);
    else
        system_fill(out, len);
}

uint32_t random_u32()
{
    uint32_t v;
    random_fill(&v, sizeof v);
    return v;
}

uint64_t random_below64(uint64_t bound)
{
    if (bound == 0)
        return 0;
    // Reject the top partial range so every value is equally likely.
    uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    for (;;) {
        uint64_t v;
        random_fill(&v, sizeof v);
        if (v < limit)
            return v % bound;
    }
}

uint32_t random_below(uint32_t bound)
{
    if (bound == 0)
        return 0;
    uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        uint32_t v = random_u32();
        if (v < limit)
            return v % bound;
    }
}

void set_random_source(random_source_fn source)
{
    test_source.store(source, std::memory_order_release);
}

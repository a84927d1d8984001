// The process-wide random source. See random.h.
//
// Each thread draws from its own ChaCha20 generator, so an id costs no
// system call and takes no lock. A generator is keyed from getrandom(2) and
// keyed anew after 1 MiB of output, after five minutes and in a forked child
// (fork_generation moves on there, so parent and child never share a
// stream). Every refill computes sixteen blocks and takes the first 32 bytes
// as the next key ("fast key erasure"), and bytes handed out are wiped from
// the pool, so a later copy of the thread's memory reveals no earlier output.
#include "core/random.h"

#include <pthread.h>
#include <sys/random.h>
#include <time.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/chacha20.h"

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

namespace {

constexpr size_t pool_blocks = 16;
constexpr size_t pool_bytes = pool_blocks * chacha20_block_bytes;
constexpr uint64_t reseed_after_bytes = uint64_t{1} << 20;
constexpr int64_t reseed_after_seconds = 300;

// Moved on in every forked child; a generator seeded under another value
// belongs to the parent's stream.
std::atomic<uint64_t> fork_generation{1};
pthread_once_t fork_hook_once = PTHREAD_ONCE_INIT;

void after_fork_child()
{
    fork_generation.fetch_add(1, std::memory_order_relaxed);
}

void install_fork_hook()
{
    pthread_atfork(nullptr, nullptr, after_fork_child);
}

int64_t monotonic_seconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t(now.tv_sec);
}

struct generator {
    uint8_t key[chacha20_key_bytes];
    uint8_t pool[pool_bytes];
    size_t used;             // pool bytes handed out (or taken as the key)
    uint64_t since_seed;     // bytes handed out since the last seeding
    int64_t seeded_at;       // monotonic seconds
    uint64_t generation;     // fork_generation when seeded; 0: never
};

thread_local generator local;  // zero-initialised: unseeded

void seed(generator& g)
{
    pthread_once(&fork_hook_once, install_fork_hook);
    system_fill(g.key, sizeof g.key);
    std::memset(g.pool, 0, sizeof g.pool);
    g.used = pool_bytes;
    g.since_seed = 0;
    g.seeded_at = monotonic_seconds();
    g.generation = fork_generation.load(std::memory_order_relaxed);
}

void refill(generator& g)
{
    static const uint8_t nonce[chacha20_nonce_bytes] = {};
    for (size_t b = 0; b < pool_blocks; b++)
        chacha20_block(g.key, uint32_t(b), nonce, g.pool + b * chacha20_block_bytes);
    std::memcpy(g.key, g.pool, sizeof g.key);
    std::memset(g.pool, 0, sizeof g.key);
    g.used = sizeof g.key;
}

void generator_fill(unsigned char* out, size_t len)
{
    generator& g = local;
    if (g.generation != fork_generation.load(std::memory_order_relaxed) || g.since_seed >= reseed_after_bytes)
        seed(g);
    g.since_seed += len;
    while (len > 0) {
        if (g.used == pool_bytes) {
            if (monotonic_seconds() - g.seeded_at >= reseed_after_seconds)
                seed(g);
            refill(g);
        }
        size_t n = pool_bytes - g.used;
        if (n > len)
            n = len;
        std::memcpy(out, g.pool + g.used, n);
        std::memset(g.pool + g.used, 0, n);
        g.used += n;
        out += n;
        len -= n;
    }
}

}  // namespace

void random_fill(void* out, size_t len)
{
    if (len == 0)
        return;
    random_source_fn source = test_source.load(std::memory_order_acquire);
    if (source)
        source(out, len);
    else
        generator_fill(static_cast<unsigned char*>(out), len);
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

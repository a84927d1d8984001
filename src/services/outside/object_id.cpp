#include "services/outside/object_id.h"

#include <atomic>
#include <cstdint>

#include "core/clock.h"
#include "core/random.h"

// Starts at three random bytes, so that the ids of two runs started within
// the same second differ in the counter as well.
static std::atomic<uint32_t>& object_id_counter()
{
    static std::atomic<uint32_t> counter{[] {
        unsigned char start[3];
        random_fill(start, 3);
        return uint32_t(start[0]) << 16 | uint32_t(start[1]) << 8 | uint32_t(start[2]);
    }()};
    return counter;
}

str new_object_id()
{
    unsigned char id[12];
    uint32_t seconds = uint32_t(time_ms::now().seconds());
    id[0] = uint8_t(seconds >> 24);
    id[1] = uint8_t(seconds >> 16);
    id[2] = uint8_t(seconds >> 8);
    id[3] = uint8_t(seconds);
    random_fill(id + 4, 5);
    const uint32_t count = object_id_counter().fetch_add(1, std::memory_order_relaxed) & 0xFFFFFF;
    id[9] = uint8_t(count >> 16);
    id[10] = uint8_t(count >> 8);
    id[11] = uint8_t(count);
    return str(id, 12);
}

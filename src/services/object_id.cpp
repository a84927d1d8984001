#include "services/object_id.h"

#include <atomic>
#include <cstdint>

#include "core/clock.h"
#include "core/random.h"

static std::atomic<uint32_t> object_id_counter{0};

str new_object_id()
{
    unsigned char id[12];
    uint32_t seconds = uint32_t(time_ms::now().seconds());
    id[0] = uint8_t(seconds >> 24);
    id[1] = uint8_t(seconds >> 16);
    id[2] = uint8_t(seconds >> 8);
    id[3] = uint8_t(seconds);
    random_fill(id + 4, 5);
    uint32_t count = (object_id_counter.fetch_add(1, std::memory_order_relaxed) + 1) & 0xFFFFFF;
    id[9] = uint8_t(count >> 16);
    id[10] = uint8_t(count >> 8);
    id[11] = uint8_t(count);
    return str(id, 12);
}

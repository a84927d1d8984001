#include "system/media_affinity.h"

#include <sched.h>

#include "core/format.h"
#include "core/log.h"
#include "system/registry.h"

uint32_t media_affinity_mask(const str& setting_text)
{
    if (!setting_text.is_integer())
        return 1;
    return uint32_t(setting_text.to_int64());
}

void set_media_thread_affinity()
{
    uint32_t mask = media_affinity_mask(ctrl_read_registry(setting::affinity_mask));
    // A set of 1024 processors, of which the 32 bits of the mask can name
    // the first 32.
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 32; cpu++)
        if (mask & (uint32_t(1) << cpu))
            CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0)
        PBX_LOG(fac_general, 5, "Set process affinity to %d", format_arg_int64(mask));
    else
        PBX_LOG(fac_general, 2, "Set process affinity to %d failed", format_arg_int64(mask));
}

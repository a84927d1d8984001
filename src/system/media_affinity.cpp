#include "system/media_affinity.h"

#include <sched.h>

#include <atomic>

#include "core/format.h"
#include "core/log.h"
#include "system/registry.h"

namespace {

// -1 until noted; written once at the start, before the threads exist.
std::atomic<int> inherited_first{-1};

int first_processor_of_calling_thread()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &set))
            return cpu;
    return 0;
}

}  // namespace

uint32_t media_affinity_mask(const str& setting_text)
{
    if (!setting_text.is_integer())
        return 1;
    return uint32_t(setting_text.to_int64());
}

void note_inherited_affinity()
{
    inherited_first.store(first_processor_of_calling_thread(), std::memory_order_relaxed);
}

int first_inherited_processor()
{
    const int noted = inherited_first.load(std::memory_order_relaxed);
    return noted >= 0 ? noted : first_processor_of_calling_thread();
}

void set_media_thread_affinity()
{
    const str text = ctrl_read_registry(setting::affinity_mask);
    // A set of 1024 processors. An explicit mask's 32 bits can name the
    // first 32; the default's one processor is wherever the process was
    // placed (processor 0 may not be among those it may use at all).
    cpu_set_t set;
    CPU_ZERO(&set);
    // What the log lines name: the mask, or for the default the mask of
    // its one processor (its number beyond the 64 bits of a mask).
    uint64_t shown = 0;
    int beyond_mask = -1;
    if (text.is_integer()) {
        const uint32_t mask = media_affinity_mask(text);
        for (int cpu = 0; cpu < 32; cpu++)
            if (mask & (uint32_t(1) << cpu))
                CPU_SET(cpu, &set);
        shown = mask;
    } else {
        const int cpu = first_inherited_processor();
        CPU_SET(cpu, &set);
        if (cpu < 64)
            shown = uint64_t(1) << cpu;
        else
            beyond_mask = cpu;
    }
    const bool done = sched_setaffinity(0, sizeof set, &set) == 0;
    if (beyond_mask >= 0)
        PBX_LOG(fac_general, done ? 5 : 2, done ? "Set process affinity to processor %d"
                                                : "Set process affinity to processor %d failed",
                format_arg_int(beyond_mask));
    else if (done)
        PBX_LOG(fac_general, 5, "Set process affinity to %d", format_arg_uint64(shown));
    else
        PBX_LOG(fac_general, 2, "Set process affinity to %d failed", format_arg_uint64(shown));
}

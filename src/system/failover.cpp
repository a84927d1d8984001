#include "system/failover.h"

#include <atomic>

#include "core/format.h"
#include "core/log.h"

failover_monitor failover_state;

namespace {

// Whether a dropped table or settings write was logged since the gate last
// closed (atomics: row writes come from more than one thread).
std::atomic<bool> table_write_noted{false};
std::atomic<bool> settings_write_noted{false};

}  // namespace

void forget_noted_standby_writes()
{
    table_write_noted = false;
    settings_write_noted = false;
}

bool is_failover_configured()
{
    return failover_state.interval > 0;
}

bool is_failover_standby()
{
    return failover_state.phase != failover_active;
}

bool failover_blocks_writes()
{
    return is_failover_configured() && is_failover_standby();
}

void note_standby_write(const char* kind, const str& name)
{
    std::atomic<bool>& noted = str(kind) == "settings" ? settings_write_noted : table_write_noted;
    if (noted.exchange(true))
        return;
    PBX_LOG(fac_general, 2,
            "Failover standby: %s %s is not written, nor any later change, until this system takes over",
            format_arg_cstr(kind), format_arg_str(name));
}

#include "pbx/service_flags.h"

#include "core/clock.h"

int service_flag_tick()
{
    return 15 - int(uint32_t(time_seconds()) % 15);
}

str service_flag_state(int account)
{
    (void)account;
    return str("false");
}

#include "system/failover.h"

#include "core/format.h"

int failover_interval = 0;
bool failover_taken_over = false;

bool is_failover_configured()
{
    return failover_interval > 0;
}

bool is_failover_standby()
{
    return !failover_taken_over;
}

void load_failover_settings()
{
}

str get_failover_settings_json()
{
    return format("{\"interval\":%d,\"failures\":0,\"primary\":\"\",\"validate\":\"\",\"actionurl\":{},\"state\":\"starting\"}",
                  format_arg_int(failover_interval));
}

void set_failover_settings(const str&)
{
}

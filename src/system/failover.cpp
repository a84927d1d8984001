#include "system/failover.h"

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

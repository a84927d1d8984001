#include "server/srv_requests.h"

int64_t trunk_refresh_requests = 0;
int64_t srv_reset_requests = 0;

void refresh_trunk_registrations()
{
    trunk_refresh_requests++;
}

void reset_srv()
{
    srv_reset_requests++;
}

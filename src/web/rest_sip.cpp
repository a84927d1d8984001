// Placeholder; see rest_sip.h and SEAMS.md.
#include "web/rest_sip.h"

int64_t rest_sip_answers = 0;

void answer_rest_sip_request(uint32_t, int, const str&, const str&)
{
    rest_sip_answers++;
}

int64_t notify_app_connections_forgotten = 0;

void forget_notify_app_connection(int64_t)
{
    notify_app_connections_forgotten++;
}

int async_sip_packet_count()
{
    return 0;
}

int notify_app_user_cache_size()
{
    return 0;
}

int notify_app_cobj_cache_size()
{
    return 0;
}

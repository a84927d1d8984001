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

int64_t end_subscription_requests = 0;
str end_subscription_last_url;

void end_subscription(const str& mac_hex, const str& url, bool contact)
{
    (void)mac_hex;
    (void)contact;
    end_subscription_requests++;
    end_subscription_last_url = url;
}

#include "pbx/acd.h"

void acd_keep_alive()
{
}

int64_t acd_agent_logins_seam = 0;
int64_t acd_agent_logouts_seam = 0;

void acd_agent_login_all(int domain, int account)
{
    (void)domain;
    (void)account;
    acd_agent_logins_seam++;
}

void acd_agent_logout_all(int domain, int account)
{
    (void)domain;
    (void)account;
    acd_agent_logouts_seam++;
}

int64_t acd_user_changes_seam = 0;

void acd_send_user_change(int)
{
    acd_user_changes_seam++;
}

bool acd_is_agent(int, int)
{
    return false;
}

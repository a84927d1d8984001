#include "services/pnp_history.h"

int64_t pnp_history_forgotten = 0;

void forget_pnp_account_history(int domain, int account)
{
    (void)domain;
    (void)account;
    pnp_history_forgotten++;
}

void forget_pnp_domain_history(int domain)
{
    (void)domain;
    pnp_history_forgotten++;
}

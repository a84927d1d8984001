#include "web/rest/rest_permissions.h"

#include "pbx/accounts.h"
#include "pbx/permissions.h"
#include "web/connection/tcp_connection.h"
#include "web/connection/web_sessions.h"

bool check_domain_admin(tcp_connection& c, int domain)
{
    if (domain == 0 || !has_web_session(c))
        return false;
    return find_web_session(c).has_domain_access(domain);
}

bool check_account_access(tcp_connection& c, int account)
{
    if (account == 0)
        return false;
    if (c.account_id == account)
        return true;
    return check_domain_admin(c, get_account_domain(account));
}

bool check_system_admin(tcp_connection& c)
{
    return is_admin_session(c);
}

bool check_acd_access(tcp_connection& c, int account, int acd)
{
    return check_account_access(c, account) && acd != 0 && get_account_domain(acd) == get_account_domain(account) &&
           has_permission(account, str("acd"));
}

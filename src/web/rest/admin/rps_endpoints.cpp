// rest/system/syncrpc, rest/domain/<D>/syncrpc and rest/user/<U>/syncrpc:
// a POST registers the phones of the system, the domain or the account at
// the redirection service again. The answer "true" means the calls were
// made, never what the service said.
#include "pbx/account/account_names.h"
#include "core/hooks.h"
#include "web/redirection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/rest_access.h"

void rest_system_syncrpc(tcp_connection& c, const str& method, const str&)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method != "POST") {
        answer_unsupported(c, "REST: Unsupported call", 0);
        return;
    }
    rps_sync_all();
    answer_json(c, str("true"));
}

void rest_domain_syncrpc(tcp_connection& c, int domain, const str& method, const str&)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (method != "POST") {
        answer_unsupported(c, "REST: Unsupported call", domain);
        return;
    }
    rps_sync_domain(domain);
    hooks::acme_refresh_domain(domain);
    answer_json(c, str("true"));
}

void rest_user_syncrpc(tcp_connection& c, int account, const str& method, const str&)
{
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    const int domain = get_account_domain(account);
    if (method != "POST") {
        answer_unsupported(c, "REST: Unsupported call", domain);
        return;
    }
    rps_sync_account(domain, account);
    answer_json(c, str("true"));
}

// A domain's billing information: the request goes to the billing script,
// which answers the waiting connection later (script/billing_script.h).
#include "db/schema.h"
#include "core/hooks.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/domain_objects.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

void rest_domain_billing(tcp_connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        hooks::script_bill_account(c.id, domain, str("retrieve"), str());
    } else if (method.equals("POST")) {
        str action;
        get_query_param(query, str("action"), action);
        hooks::script_bill_account(c.id, domain, action.is_empty() ? str("update") : action, body);
    } else {
        answer_unsupported_here(c, "REST: Unsupported call for domain billinfo");
    }
}

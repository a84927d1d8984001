#include "web/rest_users/service_dial.h"

#include "pbx/account/accounts.h"
#include "pbx/call/call_rows.h"
#include "pbx/hunt/hunt_call.h"
#include "pbx/ivrnode/ivrnode_call.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

// Access first, then the method: a GET starts the call with start().
template <typename start_call>
void service_dial(tcp_connection& c, int account, const str& method, start_call start)
{
    const int domain = get_account_domain(account);
    if (!check_domain_admin(c, domain)) {
        http_send_response(c, 403, str("Permission Denied"), str(), str());
        return;
    }
    if (method != "GET") {
        answer_unsupported_here(c, "REST: Unsupported call");
        return;
    }
    start();
    // The answer does not depend on whether the call could be placed.
    http_send_response_nocache(c, 200, str("Ok"), str("application/json"), str("true"));
}

}  // namespace

void rest_hunt_dial(tcp_connection& c, int account, const str& method, const str& x)
{
    service_dial(c, account, method, [&] { click_to_hunt(account, x); });
}

void rest_ivrnode_dial(tcp_connection& c, int account, const str& method, const str& x, const str& query)
{
    service_dial(c, account, method, [&] {
        str timeout;
        str ani;
        get_query_params2(query, str("timeout"), timeout, str("ani"), ani);
        // The time-out is read as the route always did; the node's own
        // "timeout" governs its input.
        click_to_node(new_call_id(), account, x, ani);
    });
}

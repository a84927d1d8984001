#include "web/rest_users/instant_messages.h"

#include <string>

#include "core/format.h"
#include "core/json.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "services/instant_messages.h"
#include "system/dial_pattern.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

int send_to_matches(int domain, int sender, const str& body)
{
    const json_value request = json_request_body(body);
    const json_value& destinations = json_get_array(request, str("destination"));
    const str message = json_get_string(request, str("message"));
    int total = 0;
    for (int account : find_enabled_accounts_2col(str("domain"), str(domain, 0), str("type"), str("extensions"))) {
        if (account == sender)
            continue;
        const str name = get_account_name(account);
        bool match = false;
        for (const json_value& item : destinations.array()) {
            const str element = item.kind == json_string ? item.text : str();
            match = match || name.equals(element) || match_dial_pattern(name, element);
        }
        if (match)
            total += send_instant_message(sender, account, message, str("text/plain"), str("IM") + random_id(8));
    }
    return total;
}

} // namespace

void rest_user_im(tcp_connection& c, int account, const str& method, const str& query, const str& body)
{
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    const int domain = get_account_domain(account);
    str type;
    get_query_param(query, str("type"), type);
    if (method.equals("GET") && type.equals("groups")) {
        answer_json(c, tbl_domains.get(domain, col::domains::msggrp));
    } else if (method.equals("GET") && type.equals("messages")) {
        answer_json(c, tbl_domains.get(domain, col::domains::msgpre));
    } else if (method.equals("POST")) {
        answer_json(c, str(send_to_matches(domain, account, body), 0));
    } else {
        answer_unsupported_here(c, "REST: Unsupported call for token");
    }
}

void rest_account_msgtempl(tcp_connection& c, int domain, int account, const str& method, const str&)
{
    if (!check_account_access(c, account)) {
        answer_forbidden_plain(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, "REST: Unsupported call");
        return;
    }
    str groups = tbl_domains.get(domain, col::domains::msggrp);
    str messages = tbl_domains.get(domain, col::domains::msgpre);
    if (groups.is_empty())
        groups = str("[]");
    if (messages.is_empty())
        messages = str("[]");
    answer_json(c, format("{\"groups\":%s,\"messages\":%s}", format_arg_str(groups), format_arg_str(messages)));
}

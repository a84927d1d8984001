#include "web/rest_users/fax_sending.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "core/codec.h"
#include "core/format.h"
#include "core/json.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_call.h"
#include "net/sip/name_addr.h"
#include "web/call_hangup.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for user fax";

// The account's own fax call of that Call-ID: a call another account made,
// or a call of another kind, is not found.
int own_fax_call(int account, const str& call_id)
{
    if (call_id.is_empty())
        return 0;
    int lowest = 0;
    for (int row : tbl_cobjs.find_all(col::cobjs::id, call_id))
        if (tbl_cobjs.get(row, col::cobjs::type).equals("caller") &&
            tbl_cobjs.get(row, col::cobjs::i1).to_int() == account && (lowest == 0 || row < lowest))
            lowest = row;
    return lowest;
}

str party(int account, const str& user, const str& host)
{
    sip_uri uri;
    uri.set_scheme(str("sip"));
    uri.set_user(user);
    uri.set_host(host);
    name_addr address(uri);
    address.set_display_name(format_display_name(account));
    return address.to_text();
}

str status_json(int call, const str& call_id)
{
    const json_value progress(tbl_cobjs.get(call, col::cobjs::i8));
    return format("{\"callid\":%j,\"state\":%j,\"page\":%j,\"pages\":%j,\"percent\":%j,\"fax\":%j}",
                  format_arg_str(call_id), format_arg_str(tbl_cobjs.get(call, col::cobjs::state)),
                  format_arg_str(json_get_string(progress, str("page"))),
                  format_arg_str(json_get_string(progress, str("pages"))),
                  format_arg_str(json_get_string(progress, str("percent"))),
                  format_arg_str(json_get_string(progress, str("state"))));
}

// The new call's id, or empty when the request holds no fax to send.
str send_fax(int account, int domain, const str& body)
{
    const json_value request = json_request_body(body);
    if (!json_has_array(request, str("pages")))
        return str();
    std::vector<str> pages;
    int64_t total = 0;
    for (const json_value& page : json_get_array(request, str("pages")).array()) {
        pages.push_back(page.kind == json_string ? base64_decode(page.text) : str());
        total += pages.back().length();
    }
    const str to = json_get_string(request, str("to"));
    if (pages.empty() || !is_fax_destination(to))
        return str();
    const str host = get_domain_name(domain);
    const str call_id = new_call_id();
    const int64_t seconds = total * 8 / 9600 + 20 * int64_t(pages.size()) + 30;
    std::unique_ptr<caller_call> call(caller_call::create(
        account, party(account, get_account_name(account), host), party(account, to, host), call_id));
    if (call)
        call->start_fax(to, pages, int(seconds));
    return call_id;
}

} // namespace

bool is_fax_destination(const str& to)
{
    const int first = to.length() > 0 && to.at(0) == '+' ? 1 : 0;
    if (to.length() <= first)
        return false;
    for (int i = first; i < to.length(); i++) {
        const char c = to.at(i);
        if (!((c >= '0' && c <= '9') || c == '*' || c == '#'))
            return false;
    }
    return true;
}

void rest_user_fax(tcp_connection& c, int account, const str& method, const str& body, const str& query)
{
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    const int domain = get_account_domain(account);
    str call_id;
    get_query_param(query, str("callid"), call_id);
    if (method.equals("GET")) {
        const int call = own_fax_call(account, call_id);
        answer_json(c, call != 0 ? status_json(call, call_id)
                                 : format("{\"callid\":%j}", format_arg_str(call_id)));
    } else if (method.equals("POST")) {
        const str created = send_fax(account, domain, body);
        if (created.is_empty())
            answer_unsupported(c, unsupported_line, domain);
        else
            answer_json(c, format("{\"callid\":%j}", format_arg_str(created)));
    } else if (method.equals("DELETE")) {
        const int call = own_fax_call(account, call_id);
        if (call == 0) {
            answer_unsupported(c, unsupported_line, domain);
            return;
        }
        hangup_call_object(call);
        answer_json(c, str("true"));
    } else {
        answer_unsupported(c, unsupported_line, domain);
    }
}

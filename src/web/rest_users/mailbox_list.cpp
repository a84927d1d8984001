#include "web/rest_users/mailbox_list.h"

#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/mailbox/mailbox_notices.h"
#include "pbx/number/number_formats.h"
#include "net/sip/name_addr.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for domain admins";

std::vector<int> messages_newest_first(int account)
{
    std::vector<int> rows;
    for (int row : tbl_messages.find_all(col::messages::user, str(account, 0)))
        rows.push_back(row);
    return std::vector<int>(rows.rbegin(), rows.rend());
}

str message_fields(int row, int domain)
{
    const str from = tbl_messages.get(row, col::messages::from);
    const name_addr caller(from);
    return format("\"start\":%j,\"from\":%j,\"cnam\":%j,\"ani\":%j,\"duration\":%j,\"isnew\":%j,\"attribute\":%j,"
                  "\"type\":%j,\"text\":%j",
                  format_arg_str(tbl_messages.get(row, col::messages::start)), format_arg_str(from),
                  format_arg_str(caller.get_display_name()),
                  format_arg_str(to_dialable_number(domain, caller.get_uri().get_user_or_number())),
                  format_arg_str(tbl_messages.get(row, col::messages::duration)),
                  format_arg_str(tbl_messages.get(row, col::messages::new_)),
                  format_arg_str(tbl_messages.get(row, col::messages::urgent)),
                  format_arg_str(tbl_messages.get(row, col::messages::type)),
                  format_arg_str(tbl_messages.get(row, col::messages::text)));
}

} // namespace

str message_page_json(int account, int domain, const str& page, const str& size, bool second_form)
{
    int64_t page_number = page.to_int();
    int64_t page_size = size.to_int();
    if (page_size > message_page_limit)
        page_size = message_page_limit;
    const std::vector<int> rows = messages_newest_first(account);
    std::vector<str> items;
    if (page_number >= 1 && page_size >= 1) {
        const int64_t first = (page_number - 1) * page_size;
        for (int64_t i = first; i < first + page_size && i < int64_t(rows.size()); i++) {
            const int row = rows[size_t(i)];
            if (second_form)
                items.push_back(format("{\"id\":%d,%s}", format_arg_int(row), format_arg_str(message_fields(row, domain))));
            else
                items.push_back(format("\"%d\":{%s}", format_arg_int(row), format_arg_str(message_fields(row, domain))));
        }
    }
    if (!second_form) {
        str joined;
        for (const str& item : items) {
            if (!joined.is_empty())
                joined.append_char(',');
            joined.append(item);
        }
        return format("{%s}", format_arg_str(joined));
    }
    return format("{\"total\":%d,\"page\":%j,\"size\":%j,\"data\":%j}", format_arg_int(int(rows.size())),
                  format_arg_str(page), format_arg_str(size), format_arg_json_list(items));
}

void rest_user_messages(tcp_connection& c, int account, const str& method, const str& body, const str& query)
{
    if (!check_account_access(c, account)) {
        http_send_response_nocache(c, 403, str("Permission Denied"), str(), str());
        return;
    }
    const int domain = get_account_domain(account);
    if (method.equals("POST")) {
        const json_value request = json_request_body(body);
        const str id = json_get_string(request, str("id"));
        const int row = id.is_integer() ? id.to_int() : 0;
        if (row > 0 && tbl_messages.get(row, col::messages::user).to_int() == account) {
            const auto email = request.object().find(str("email"));
            if (request.kind == json_object && email != request.object().end() && email->second.kind == json_bool &&
                email->second.flag)
                send_voicemail_email(row);
            answer_json(c, str("true"));
            return;
        }
    } else if (method.equals("GET")) {
        str page, size, api;
        get_query_params3(query, str("page"), page, str("size"), size, str("api"), api);
        const bool second_form = api.to_int() >= 2;
        if (page.is_empty() && size.is_empty()) {
            const int total = tbl_messages.count(col::messages::user, str(account, 0));
            if (!second_form) {
                answer_json(c, str(total, 0));
                return;
            }
            int fresh = 0;
            for (int row : tbl_messages.find_all(col::messages::user, str(account, 0)))
                fresh += tbl_messages.get(row, col::messages::new_).equals("true") &&
                         tbl_messages.get(row, col::messages::type).equals("vmail");
            answer_json(c, format("{\"total\":%d,\"new\":%d}", format_arg_int(total), format_arg_int(fresh)));
            return;
        }
        answer_json(c, message_page_json(account, domain, page, size, second_form));
        return;
    }
    answer_unsupported(c, unsupported_line, domain);
}

#include "web/rest_users/chat_endpoints.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/number/number_formats.h"
#include "services/instant_messages.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"
#include "web/rest_users/call_history.h"
#include "web/rest_users/chat_messages.h"

namespace {

const char* const unsupported_chat = "REST: Unsupported call for user chat";
const char* const unsupported_history = "REST: Unsupported call for user chat-history";

str peer_text(int domain, const str& number)
{
    const str global = to_global_number(domain, number);
    if (!global.is_empty() && global.at(0) != '+') {
        const int account = find_account(domain, number);
        if (account != 0)
            return str("@") + str(account, 0);
    }
    return global;
}

int find_conversation(int account, const str& peer)
{
    if (peer.is_empty())
        return 0;
    int lowest = 0;
    for (int row : tbl_chist.find_all_2col(col::chist::l, str(account, 0), col::chist::n, peer))
        if (lowest == 0 || row < lowest)
            lowest = row;
    return lowest;
}

// Whether the message row belongs to a conversation of the account.
bool owns_message(int account, int row)
{
    if (row <= 0 || !tbl_chat.row_exists(row))
        return false;
    const int conversation = tbl_chat.get(row, col::chat::r).to_int();
    return conversation > 0 && tbl_chist.row_exists(conversation) &&
           tbl_chist.get(conversation, col::chist::l).to_int() == account;
}

str json_array(const std::vector<str>& items)
{
    std::string out("[");
    for (size_t i = 0; i < items.size(); i++) {
        if (i > 0)
            out += ',';
        out.append(items[i].data(), size_t(items[i].length()));
    }
    out += ']';
    return str(out.data(), int(out.size()));
}

str conversation_json(int domain, int account, int row)
{
    const str peer = tbl_chist.get(row, col::chist::n);
    str number = peer, name;
    if (!peer.is_empty() && peer.at(0) == '@') {
        const int other = peer.substr_from(1).to_int();
        number = get_account_name(other);
        name = format_display_name(other);
    } else {
        name = adrbook_name_for_number(domain, account, peer, str());
    }
    return format("{\"number\":%j,\"name\":%j,\"new\":%s,\"stamp\":%s}", format_arg_str(number), format_arg_str(name),
                  format_arg_cstr(tbl_chist.get(row, col::chist::r).equals("true") ? "true" : "false"),
                  format_arg_str(str(tbl_chist.get(row, col::chist::s).to_int64(), 0)));
}

} // namespace

str chat_message_json(int row, int, int account)
{
    const str type = tbl_chat.get(row, col::chat::c);
    if (type.is_empty())
        return format("{\"id\":%d,\"meta\":%j,\"dir\":%j}", format_arg_int(row),
                      format_arg_str(tbl_chat.get(row, col::chat::m)), format_arg_str(tbl_chat.get(row, col::chat::i)));
    return format("{\"id\":%d,\"meta\":%j,\"dir\":%j,\"url\":%j,\"content-type\":%j}", format_arg_int(row),
                  format_arg_str(tbl_chat.get(row, col::chat::m)), format_arg_str(tbl_chat.get(row, col::chat::i)),
                  format_arg_str(chat_message_url(account, row)), format_arg_str(type));
}

void rest_user_chat(tcp_connection& c, int account, const str& method, const str& body, const str& content_type,
                    const str& query)
{
    const int domain = get_account_domain(account);
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    str number, id, read, last;
    get_query_params4(query, str("number"), number, str("id"), id, str("read"), read, str("last"), last);
    const str peer = number.is_empty() ? str() : peer_text(domain, number);
    if (method.equals("GET") && id.is_empty()) {
        const int conversation = find_conversation(account, peer);
        std::vector<str> items;
        if (conversation != 0) {
            if (read.equals("true")) {
                tbl_chist.set(conversation, col::chist::r, str("false"), false);
                tbl_chist.save_row(conversation);
            }
            std::vector<int> rows;
            for (int row : tbl_chat.find_all(col::chat::r, str(conversation, 0)))
                rows.push_back(row);
            std::sort(rows.begin(), rows.end());
            if (last.equals("true") && rows.size() > 1)
                rows.erase(rows.begin(), rows.end() - 1);
            for (int row : rows)
                items.push_back(chat_message_json(row, domain, account));
        }
        answer_json(c, json_array(items));
    } else if (method.equals("GET")) {
        const int row = id.to_int();
        if (!owns_message(account, row)) {
            answer_unsupported(c, unsupported_chat, domain);
            return;
        }
        const str type = tbl_chat.get(row, col::chat::c);
        if (type.is_empty())
            http_send_response_nocache(c, 404, str("Not Found"), str(), str());
        else
            http_send_foreign_content(c, type, tbl_chat.get(row, col::chat::t));
    } else if (method.equals("POST") && !peer.is_empty()) {
        const int row = post_chat_message(domain, account, peer, content_type, body);
        if (row == 0)
            answer_json(c, str("false"));
        else if (!tbl_chat.get(row, col::chat::c).is_empty())
            answer_json(c, format("%j", format_arg_str(chat_message_url(account, row))));
        else
            answer_json(c, str("true"));
    } else if (method.equals("DELETE") && id.is_empty()) {
        const int conversation = find_conversation(account, peer);
        if (conversation != 0) {
            tbl_chat.delete_rows(tbl_chat.find_all(col::chat::r, str(conversation, 0)));
            tbl_chist.delete_row(conversation);
        }
        answer_json(c, str("true"));
    } else if (method.equals("DELETE") && owns_message(account, id.to_int())) {
        tbl_chat.delete_row(id.to_int());
        answer_json(c, str("true"));
    } else {
        answer_unsupported(c, unsupported_chat, domain);
    }
}

void rest_user_chat_history(tcp_connection& c, int account, const str& method, const str& query)
{
    const int domain = get_account_domain(account);
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported(c, unsupported_history, domain);
        return;
    }
    str page, size, fresh, api;
    get_query_params4(query, str("page"), page, str("size"), size, str("new"), fresh, str("api"), api);
    int64_t index = int64_t(page.to_int()) - 1;
    if (index < 0)
        index = 0;
    int64_t page_size = size.to_int();
    if (page_size > 1000)
        page_size = 1000;
    if (page_size < 1)
        page_size = 10;
    std::vector<int> rows;
    for (int row : fresh.is_empty() ? tbl_chist.find_all(col::chist::l, str(account, 0))
                                    : tbl_chist.find_all_2col(col::chist::l, str(account, 0), col::chist::r, fresh))
        rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    std::stable_sort(rows.begin(), rows.end(), [](int a, int b) {
        return tbl_chist.get(a, col::chist::s).to_int64() > tbl_chist.get(b, col::chist::s).to_int64();
    });
    std::vector<str> items;
    for (int64_t i = index * page_size; i < int64_t(rows.size()) && i < (index + 1) * page_size; i++)
        items.push_back(conversation_json(domain, account, rows[size_t(i)]));
    if (api.to_int() < 2) {
        PBX_LOG_DOMAIN(fac_webserver, 4, domain, "REST: Consider using format=object");
        answer_json(c, json_array(items));
        return;
    }
    answer_json(c, format("{\"total\":%s,\"page\":%s,\"size\":%s,\"data\":%s}", format_arg_str(str(int64_t(rows.size()), 0)),
                          format_arg_str(str(index + 1, 0)), format_arg_str(str(page_size, 0)),
                          format_arg_str(json_array(items))));
}

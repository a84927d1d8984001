#include "web/rest_users/chat_messages.h"

#include <set>

#include "core/codec.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/locale.h"
#include "pbx/notify/template_notices.h"
#include "pbx/number/number_formats.h"
#include "pbx/paging/paging.h"
#include "pbx/account/permissions.h"
#include "services/instant_messages.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "pbx/notify/push_notifications.h"
#include "net/connection/websocket_frame.h"

namespace {

const str& blanks_and_tabs()
{
    static const str set(" \t");
    return set;
}

str media_type(const str& content_type)
{
    const int semicolon = content_type.find_char(';');
    return (semicolon >= 0 ? content_type.left(semicolon) : content_type).to_lower().trim(blanks_and_tabs());
}

// The "boundary" parameter of the parameters text, unquoted.
str boundary_of(const str& parameters)
{
    int start = 0;
    while (start <= parameters.length()) {
        int end = start;
        while (end < parameters.length() && parameters.at(end) != ';')
            end++;
        const str item = parameters.substr(start, end - start).trim(blanks_and_tabs());
        start = end + 1;
        const int equals = item.find_char('=');
        if (equals <= 0 || !item.left(equals).trim(blanks_and_tabs()).equals_nocase(str("boundary")))
            continue;
        str value = item.substr_from(equals + 1).trim(blanks_and_tabs());
        if (value.length() >= 2 && value.at(0) == '"' && value.at(value.length() - 1) == '"')
            value = value.substr(1, value.length() - 2);
        return value;
    }
    return str();
}

struct chat_content {
    str meta;
    str type;   // the attachment's content type
    str data;
    str id;
};

// False for a content type that carries no chat message.
bool read_content(const str& content_type, const str& body, chat_content& out)
{
    const str type = media_type(content_type);
    if (type.equals("application/json")) {
        out.meta = body;
        return true;
    }
    if (!type.equals("multipart/related"))
        return false;
    const int semicolon = content_type.find_char(';');
    const str boundary = semicolon >= 0 ? boundary_of(content_type.substr_from(semicolon + 1).trim(blanks_and_tabs()))
                                        : str();
    if (boundary.is_empty())
        return true;
    for (const str& part : split_multipart_body(body, boundary)) {
        const str headers = get_message_headers(part);
        const str part_body = get_message_body(part);
        const str part_type = headers.get_header(str("content-type"), ':', blanks_and_tabs());
        if (media_type(part_type).equals("application/json")) {
            out.meta = part_body;
            continue;
        }
        out.type = part_type;
        out.id = random_id(16);
        out.data = headers.get_header(str("content-transfer-encoding"), ':', blanks_and_tabs()).equals("base64")
                       ? base64_decode(part_body)
                       : part_body;
    }
    return true;
}

int new_conversation(int owner, int domain, const str& peer, const str& reply)
{
    const int row = tbl_chist.new_row(false);
    tbl_chist.set(row, col::chist::u, str(owner, 0), false);
    if (is_extension(owner))
        tbl_chist.set(row, col::chist::l, str(owner, 0), false);
    tbl_chist.set(row, col::chist::d, str(domain, 0), false);
    tbl_chist.set(row, col::chist::n, peer, false);
    tbl_chist.set(row, col::chist::e, reply, false);
    return row;
}

int highest(resultset rows)
{
    int top = 0;
    for (int row : rows)
        top = row > top ? row : top;
    return top;
}

int new_message(int conversation, const char* direction, const str& meta, const chat_content& content)
{
    const int row = tbl_chat.new_row(false);
    tbl_chat.set(row, col::chat::r, str(conversation, 0), false);
    tbl_chat.set(row, col::chat::i, str(direction), false);
    tbl_chat.set(row, col::chat::m, meta, false);
    tbl_chat.set(row, col::chat::c, content.type, false);
    tbl_chat.set(row, col::chat::t, content.data, false);
    tbl_chat.set(row, col::chat::p, content.id, false);
    tbl_chat.save_row(row);
    return row;
}

void deliver_locally(int domain, int sender, int peer, const json_value& meta, const chat_content& content,
                     int64_t date)
{
    const str back = str("@") + str(sender, 0);
    int conversation = tbl_chist.find_first_2col(col::chist::l, str(peer, 0), col::chist::n, back);
    if (conversation == 0)
        conversation = new_conversation(peer, domain, back, back);
    tbl_chist.set(conversation, col::chist::s, str(date, 0), false);
    tbl_chist.set(conversation, col::chist::r, str("true"), false);
    tbl_chist.save_row(conversation);
    const int copy = new_message(conversation, "in", json_value_to_string(meta), content);
    trim_chat_conversation(conversation);

    std::set<int> candidates;
    for (int row : tbl_fcmregs.find_all(col::fcmregs::user, str(peer, 0)))
        candidates.insert(row);
    const str text = json_get_string(meta, str("text"));
    const str sender_name = get_account_name(sender);
    const str frame =
        !content.type.is_empty() && !content.data.is_empty()
            ? format("{\"action\":\"chat\",\"id\":%d,\"dest\":%j,\"text\":%j,\"date\":%s,\"content-type\":%j,"
                     "\"url\":%j}",
                     format_arg_int(copy), format_arg_str(sender_name), format_arg_str(text),
                     format_arg_str(str(date, 0)), format_arg_str(content.type),
                     format_arg_str(chat_message_url(peer, copy)))
            : format("{\"action\":\"chat\",\"id\":%d,\"dest\":%j,\"text\":%j,\"date\":%s}", format_arg_int(copy),
                     format_arg_str(sender_name), format_arg_str(text), format_arg_str(str(date, 0)));
    for (auto& [id, connection] : connection_map) {
        if (connection.kind != connection_websocket || connection.account_id != peer)
            continue;
        for (auto it = candidates.begin(); it != candidates.end();) {
            if (!connection.app_token.is_empty() &&
                tbl_fcmregs.get(*it, col::fcmregs::token).equals(connection.app_token))
                it = candidates.erase(it);
            else
                ++it;
        }
        websocket_send(connection, 1, frame);
    }
    if (!has_permission(peer, str("app")))
        return;
    for (int row : candidates)
        send_push_notification(tbl_fcmregs.get(row, col::fcmregs::token), text, sender_name,
                               format_display_name(sender));
}

// A text to a paging group is spoken to its members when the sender may
// page it; false (with the reason logged) lets the message go on as to any
// other peer.
bool page_chat_text(int domain, int sender, int peer, const str& text)
{
    const str group = get_account_name(peer);
    if (text.is_empty()) {
        PBX_LOG_DOMAIN(fac_app, 5, domain, "No text to page %s", format_arg_str(group));
        return false;
    }
    if (!check_usage_permission(sender, peer, str("page"))) {
        PBX_LOG_DOMAIN(fac_app, 4, domain, "No permission to page %s", format_arg_str(group));
        return false;
    }
    handle_hoot_request(peer, domain, group,
                        format("$s/%s/%s", format_arg_str(get_web_language(sender)),
                               format_arg_str(base64_encode(text, 32768))),
                        false);
    return true;
}

} // namespace

std::vector<str> split_multipart_body(const str& body, const str& boundary)
{
    std::vector<str> parts;
    const str delimiter = str("--") + boundary;
    int at = 0;
    while (at < body.length()) {
        const int next = body.substr_from(at).find(delimiter);
        if (next < 0)
            break;  // text after the last delimiter is no part
        if (next > 0)
            parts.push_back(body.substr(at, next));
        at += next + delimiter.length();
        if (body.substr(at, 2).equals("--"))
            break;
        if (body.substr(at, 2).equals("\r\n"))
            at += 2;
    }
    return parts;
}

str chat_message_url(int account, int row)
{
    return format("/rest/user/%r@%r/chat?id=%d", format_arg_str(get_account_name(account)),
                  format_arg_str(get_domain_name(get_account_domain(account))), format_arg_int(row));
}

void trim_chat_conversation(int conversation)
{
    // A length that is no whole number ("unlimited" from a hand edit) would
    // read as 0 and delete the whole conversation: it keeps every message.
    const str text = ctrl_read_registry(setting::chat_history_length);
    const int64_t length = count_of_text(text);
    if (length < 0) {
        static str told;
        if (!(told == text)) {
            told = text;
            PBX_LOG(fac_general, 2, "chat_history_length %j is no whole number: no chat message is removed",
                    format_arg_str(text.left(64)));
        }
        return;
    }
    std::vector<int> rows;
    for (int row : tbl_chat.find_all(col::chat::r, str(conversation, 0)))
        rows.push_back(row);
    int64_t excess = int64_t(rows.size()) - length;
    for (size_t i = 0; excess > 0 && i < rows.size(); i++, excess--)
        tbl_chat.delete_row(rows[i]);
}

int post_chat_message(int domain, int sender, const str& destination, const str& content_type, const str& body)
{
    chat_content content;
    if (!read_content(content_type, body, content))
        return 0;
    const json_value meta(content.meta);
    const bool deliverable = json_get_string(meta, str("type")).equals("text");
    const int64_t date = json_get_int64(meta, str("date"));
    const bool local = !destination.is_empty() && destination.at(0) == '@';
    const int peer = local ? destination.substr_from(1).to_int() : 0;
    // "@N" names an account of the sender's own domain, or nothing is kept.
    if (local && (peer <= 0 || !destination.substr_from(1).is_integer() || !tbl_users.row_exists(peer) ||
                  get_account_domain(peer) != domain))
        return 0;
    // An outside peer is answered to the sender's SMS number; without one
    // (SMS off for the domain) nothing leaves.
    const str reply = local ? str("@") + str(sender, 0) : get_sms_sender_number(domain, sender);

    int conversation =
        highest(tbl_chist.find_all_2col(col::chist::l, str(sender, 0), col::chist::n, destination));
    if (conversation == 0)
        conversation = new_conversation(sender, domain, destination, reply);
    else if (!local)
        tbl_chist.set(conversation, col::chist::e, reply, false);
    tbl_chist.set(conversation, col::chist::s, str(date, 0), false);
    tbl_chist.set(conversation, col::chist::r, str("false"), false);
    tbl_chist.save_row(conversation);
    const int copy = new_message(conversation, "out", content.meta, content);
    trim_chat_conversation(conversation);
    if (!deliverable)
        return copy;
    if (local && is_extension(peer)) {
        deliver_locally(domain, sender, peer, meta, content, date);
        return copy;
    }
    const str text = json_get_string(meta, str("text"));
    if (local && is_hoot(peer) && is_extension(sender) && page_chat_text(domain, sender, peer, text))
        return copy;
    if (reply.is_empty()) {
        tbl_chat.delete_row(copy);
        return 0;
    }
    const str to = to_global_number(domain, destination);
    if (content.type.is_empty()) {
        hooks::sms_text(domain, reply, to, text);
        return copy;
    }
    // A picture goes out as MMS: the provider fetches it from the public
    // address the HTTP server answers from the sender's copy.
    str base = ctrl_read_registry(setting::sms_recv_address), prefix = ctrl_read_registry(setting::sms_recv_prefix);
    if (tbl_domains.get(domain, col::domains::sms_enabled).equals("domain") &&
        !tbl_domains.get(domain, col::domains::sms_provider).is_empty()) {
        const str own = tbl_domains.get(domain, col::domains::sms_recv_prefix);
        if (!own.is_empty())
            base = own;
        prefix = get_domain_name(domain);
    }
    const str url = format("%s/%s/%d/%s.%s", format_arg_str(base), format_arg_str(prefix), format_arg_int(copy),
                           format_arg_str(content.id),
                           format_arg_cstr(content.type.equals("image/png") ? "png" : "jpg"));
    hooks::sms_message(domain, reply, to, text, content.type, content.data, url,
                     json_get_string(meta, str("filename")));
    return copy;
}

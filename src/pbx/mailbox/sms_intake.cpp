#include "pbx/mailbox/sms_intake.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/call/call_emails.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/number/number_formats.h"
#include "pbx/account/permissions.h"
#include "net/connection/tcp_connection.h"
#include "pbx/notify/push_notifications.h"
#include "core/url.h"
#include "net/connection/websocket_frame.h"

std::map<str, int> sms_number_index;

namespace {

namespace ch = col::chist;

void receive(const str& from, const str& to, const str& text, const str& content_type, const str& content, bool mms)
{
    PBX_LOG(fac_app, 8, mms ? "Receive MMS from %s to %s with text content %s" : "Receive SMS from %s to %s with text content %s",
            format_arg_str(from), format_arg_str(to), format_arg_str(text));
    int account = 0, last_agent = 0;
    const int conversation = tbl_chist.find_first_2col(ch::n, from, ch::e, to);
    if (conversation != 0) {
        account = tbl_chist.get(conversation, ch::u).to_int();
        last_agent = tbl_chist.get(conversation, ch::l).to_int();
    }
    if (account == 0)
        account = find_account_by_sms_number(to);
    if (account > 0 && is_extension(account)) {
        add_chat_entry(account, account, from, to, text, content_type, content);
        return;
    }
    if (account > 0 && is_acd(account)) {
        const int domain = get_account_domain(account);
        const int acd_row = tbl_users.get(account, col::users::id).to_int();
        const resultset agents = acd_resolve_agent_list(domain, tbl_acds.get(acd_row, col::acds::all_agents));
        int first = 0;
        for (const auto& [id, connection] : connection_map) {
            if (connection.kind != connection_websocket || !agents.contains(connection.account_id))
                continue;
            if (first == 0)
                first = connection.account_id;
            if (connection.account_id == last_agent) {
                add_chat_entry(account, last_agent, from, to, text, content_type, content);
                return;
            }
        }
        if (first != 0)
            add_chat_entry(account, first, from, to, text, content_type, content);
        else
            send_sms_notification_email(account, account, from, to, mms ? str() : text);
        return;
    }
    PBX_LOG(fac_app, 3, mms ? "MMS from %s to %s could not be delivered to an account"
                            : "SMS from %s to %s could not be delivered to an account",
            format_arg_str(from), format_arg_str(to));
}

}  // namespace

void receive_sms(const str& from, const str& to, const str& text)
{
    receive(from, to, text, str(), str(), false);
}

void receive_mms(const str& from, const str& to, const str& text, const str& content_type, const str& content)
{
    receive(from, to, text, content_type, content, true);
}

int add_chat_entry(int account, int agent, const str& from, const str& to, const str& text, const str& content_type,
                   const str& content)
{
    const int domain = get_account_domain(account);
    const int64_t now = int64_t(time_ms::now().value);
    const str entry = format("{\"type\":\"text\",\"text\":%j,\"date\":%d}", format_arg_str(text), format_arg_int64(now));
    int conversation = tbl_chist.find_first_3col(ch::n, from, ch::e, to, ch::d, decimal_key(domain));
    if (conversation == 0) {
        PBX_LOG_DOMAIN(fac_app, 7, domain, "Create new chat history for %s to %s ", format_arg_str(from),
                       format_arg_str(to));
        conversation = tbl_chist.new_row(false);
        tbl_chist.set(conversation, ch::n, from, false);
        tbl_chist.set(conversation, ch::e, to, false);
        tbl_chist.set(conversation, ch::u, str(account, 0), false);
        tbl_chist.set(conversation, ch::d, str(domain, 0), false);
    }
    tbl_chist.set(conversation, ch::l, str(agent, 0), false);
    tbl_chist.set(conversation, ch::s, str(now, 0), false);
    tbl_chist.set(conversation, ch::r, str("true"), false);
    tbl_chist.save_row(conversation);
    if (is_log_enabled(fac_app, 9) || is_domain_log_enabled(fac_app, 9, domain)) {
        const str line = format("Add new chat entry for %s to %s (user=%s, agent=%s)", format_arg_str(from),
                                format_arg_str(to), format_arg_str(get_account_name(account)),
                                format_arg_str(get_account_name(agent)));
        if (is_log_enabled(fac_app, 9))
            log_add_message_global(fac_app, 9, domain, line, entry);
        if (is_domain_log_enabled(fac_app, 9, domain))
            log_add_message_domain(fac_app, 9, domain, line, entry);
    }
    const int chat = tbl_chat.new_row(false);
    tbl_chat.set(chat, col::chat::r, str(conversation, 0), false);
    tbl_chat.set(chat, col::chat::i, str("in"), false);
    tbl_chat.set(chat, col::chat::c, content_type, false);
    tbl_chat.set(chat, col::chat::t, content, false);
    tbl_chat.set(chat, col::chat::m, entry, false);
    tbl_chat.save_row(chat);

    resultset tokens = tbl_fcmregs.find_all(col::fcmregs::user, decimal_key(account));
    for (auto& [id, connection] : connection_map) {
        if (connection.kind != connection_websocket || connection.ws_closing || connection.account_id != account)
            continue;
        const int token_row = tbl_fcmregs.find_first(col::fcmregs::token, connection.app_token);
        if (token_row != 0)
            tokens.erase(token_row);
        const str url = content_type.is_empty()
                            ? str()
                            : format("/rest/user/%s@%s/chat?id=%d", format_arg_str(url_encode(get_account_name(account))),
                                     format_arg_str(url_encode(get_domain_name(domain))), format_arg_int(chat));
        websocket_send(connection, 1,
                       format("{\"action\":\"chat\",\"id\":%d,\"dest\":%j,\"text\":%j,\"date\":%d,\"content-type\":%j,"
                              "\"url\":%j}",
                              format_arg_int(chat), format_arg_str(from), format_arg_str(text), format_arg_int64(now),
                              format_arg_str(content_type), format_arg_str(url)));
    }
    if (has_permission(account, str("app"))) {
        const str sender = to_dialable_number(domain, from);
        for (const int row : tokens)
            send_push_notification(tbl_fcmregs.get(row, col::fcmregs::token), text, sender, sender);
    }
    return chat;
}

void rebuild_sms_number_index()
{
    sms_number_index.clear();
    for (int row = 1; row < tbl_users.get_next_row(); row++) {
        if (!tbl_users.row_exists(row))
            continue;
        const str sani = tbl_users.get(row, col::users::sani);
        if (sani.is_empty())
            continue;
        sms_number_index[normalize_dialed_number(tbl_users.get(row, col::users::domain).to_int(), sani)] = row;
    }
}

namespace {

// Whether the account's own number, in its domain's global form, is this one.
bool holds_sms_number(int account, const str& number)
{
    if (account == 0 || !tbl_users.row_exists(account))
        return false;
    const str sani = tbl_users.get(account, col::users::sani);
    return !sani.is_empty() &&
           normalize_dialed_number(tbl_users.get(account, col::users::domain).to_int(), sani) == number;
}

}  // namespace

int find_account_by_sms_number(const str& number)
{
    // Some writers set the number without renewing the index (SOAP, an
    // import): an answer that no longer holds the number, or none, renews
    // it once.
    auto found = sms_number_index.find(number);
    if (found == sms_number_index.end() || !holds_sms_number(found->second, number)) {
        rebuild_sms_number_index();
        found = sms_number_index.find(number);
    }
    return found == sms_number_index.end() ? 0 : found->second;
}

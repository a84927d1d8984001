#include "web/rest_users/mailbox_message.h"

#include <set>

#include "core/clock.h"
#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/time_text.h"
#include "crypto/hash.h"
#include "crypto/secret_compare.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/wav_reader.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/mailbox/message_waiting.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/byte_ranges.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for mailbox message retrieval";

bool all_digits(const str& text, int from, int to)
{
    for (int i = from; i < to; i++)
        if (text.at(i) < '0' || text.at(i) > '9')
            return false;
    return to > from;
}

// Digits, ".", three digits: nothing may follow that a signature over the
// element would not cover.
bool expiry_well_formed(const str& expiry)
{
    const int n = expiry.length();
    return n >= 5 && n <= 20 && expiry.at(n - 4) == '.' && all_digits(expiry, 0, n - 4) &&
           all_digits(expiry, n - 3, n);
}

// The message's copies (is_message_copy) whose owners are of the same
// domain; the row itself included.
std::set<int> message_copies(int message)
{
    std::set<int> rows{message};
    const str callid = tbl_messages.get(message, col::messages::callid);
    if (callid.is_empty())
        return rows;
    const int domain = get_account_domain(tbl_messages.get(message, col::messages::user).to_int());
    for (int row : tbl_messages.find_all(col::messages::callid, callid))
        if (is_message_copy(row, message) &&
            get_account_domain(tbl_messages.get(row, col::messages::user).to_int()) == domain)
            rows.insert(row);
    return rows;
}

// Deletes the rows, each owner's message waiting recomputed once.
void delete_messages(const std::set<int>& rows)
{
    std::set<int> owners;
    for (int row : rows) {
        owners.insert(tbl_messages.get(row, col::messages::user).to_int());
        delete_message(row);
    }
    for (int owner : owners)
        update_mwi_state(owner);
}

void answer_unsupported_message(tcp_connection& c, int domain)
{
    answer_unsupported(c, unsupported_line, domain);
}

void get_message(tcp_connection& c, int account, int domain, int row, const str& query)
{
    str mark;
    get_query_param(query, str("mark"), mark);
    PBX_LOG_DOMAIN(fac_app, 7, domain, "GET user message for %s", format_arg_str(get_account_name(account)));
    if (row <= 0 || tbl_messages.get(row, col::messages::user).to_int() != account) {
        answer_unsupported_message(c, domain);
        return;
    }
    if (mark.equals("read") && !tbl_messages.get(row, col::messages::new_).equals("false")) {
        tbl_messages.set(row, col::messages::new_, str("false"), save::now_and_notify);
        update_mwi_state(account);
        if (tbl_messages.get(row, col::messages::delcopy).equals("true")) {
            std::set<int> others = message_copies(row);
            others.erase(row);
            delete_messages(others);
        }
    }
    const str file = tbl_messages.get(row, col::messages::filename);
    const bool confined = !file.is_empty() && path_is_confined(file);
    if (tbl_messages.get(row, col::messages::type).equals("fax")) {
        http_send_response_nocache(c, 200, str("Ok"), str("application/pdf"),
                                   confined ? read_file(file, true) : str());
        return;
    }
    if (confined && send_file_range(c, file))
        return;
    if (confined) {
        if (stream_wav_file(c, file)) {
            http_send_audio_header(c);
            return;
        }
    }
    answer_unsupported_message(c, domain);
}

} // namespace

str message_link_signature(int account, const str& id, const str& expiry)
{
    const str key = get_account_setting(account, "app_pass");
    if (key.is_empty())
        return str();
    return hex_encode(sha256_digest(format("%s:%s:%s:%s", format_arg_str(get_account_address(account)),
                                           format_arg_str(key), format_arg_str(id), format_arg_str(expiry))),
                      false);
}

bool message_link_valid(int account, const str& id, const str& expiry, const str& signature, uint64_t now_ms)
{
    if (id.is_empty() || id.length() > 10 || !all_digits(id, 0, id.length()) || !expiry_well_formed(expiry))
        return false;
    const str expected = message_link_signature(account, id, expiry);
    if (expected.is_empty())
        return false;
    const int dot = signature.find_char('.');
    const str given = dot >= 0 ? signature.left(dot) : signature;
    if (!secrets_equal(given, expected))
        return false;
    return parse_seconds_ms(expiry).value >= now_ms;
}

void rest_user_message(tcp_connection& c, int account, const str& method, const str& id, const str& expiry,
                       const str& signature, const str&, const str& query)
{
    const int domain = get_account_domain(account);
    if (!check_account_access(c, account)) {
        const bool linked = !signature.is_empty() && message_link_valid(account, id, expiry, signature,
                                                                          time_ms::now().value);
        if (!linked) {
            if (!signature.is_empty())
                count_login_failure(c);
            http_send_response(c, 403, str("Permission Denied"), str(), str());
            return;
        }
    }
    const int row = id.is_integer() ? id.to_int() : 0;
    if (method.equals("GET")) {
        get_message(c, account, domain, row, query);
    } else if (method.equals("DELETE")) {
        PBX_LOG_DOMAIN(fac_app, 5, domain, "DELETE user message for %s", format_arg_str(get_account_name(account)));
        if (row <= 0 || tbl_messages.get(row, col::messages::user).to_int() != account) {
            answer_unsupported_message(c, domain);
            return;
        }
        delete_messages(message_copies(row));
        answer_json(c, str("true"));
    } else {
        answer_unsupported_message(c, domain);
    }
}

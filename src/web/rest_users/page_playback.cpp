#include "web/rest_users/page_playback.h"

#include <vector>

#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/json.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/wav_format.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/paging/paging.h"
#include "server/media_file_commands.h"
#include "system/file_notify.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for page";

// A language names a folder of spoken texts, and a blank would split the
// item list: letters, digits, "-" and "_" only.
bool is_language_code(const str& lang)
{
    if (lang.length() > 16)
        return false;
    for (int i = 0; i < lang.length(); i++) {
        const unsigned char c = lang.at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    }
    return true;
}

str spoken_item(const str& lang, const str& text)
{
    return format("$s/%s/%s", format_arg_str(lang), format_arg_str(base64_encode(text, 32768)));
}

void answer_messages(tcp_connection& c, int account)
{
    std::vector<str> items;
    for (int row : tbl_messages.find_all_2col(str("user"), str(account, 0), str("type"), str("page"))) {
        str object("{");
        bool first = true;
        for (const char* column : {"from", "to", "new", "urgent", "filename", "callid"}) {
            object += format("%s%j:%j", format_arg_cstr(first ? "" : ","), format_arg_str(str(column)),
                             format_arg_str(tbl_messages.get(row, str(column))));
            first = false;
        }
        object += str("}");
        items.push_back(object);
    }
    answer_json(c, format("%j", format_arg_json_list(items)));
}

// The spoken form: true when the request was one and was passed on; false
// leaves the body to be tried as a recording.
bool page_spoken(tcp_connection& c, int account, int domain, const str& body)
{
    const json_value request = json_request_body(body);
    if (request.kind != json_object || !json_has_string(request, str("lang")))
        return false;
    const str lang = json_get_string(request, str("lang"));
    if (!is_language_code(lang))
        return false;
    const str name = get_account_name(account);
    if (json_has_string(request, str("text"))) {
        const str text = json_get_string(request, str("text"));
        if (lang.is_empty() || text.is_empty())
            return false;
        handle_hoot_request(account, domain, name, spoken_item(lang, text), false);
        answer_json(c, str("true"));
        return true;
    }
    if (!json_has_array(request, str("text")))
        return false;
    str items;
    bool first = true;
    for (const json_value& item : json_get_array(request, str("text")).array()) {
        items += (first ? str() : str(" ")) + spoken_item(lang, item.kind == json_string ? item.text : str());
        first = false;
    }
    handle_hoot_request(account, domain, name, items, false);
    answer_json(c, str("true"));
    return true;
}

// The recording is on disk before the message row names it; a failed write
// leaves no row and no request.
void page_recording(tcp_connection& c, int account, int domain, const str& body)
{
    const str file = format("%s/%s%d%s", format_arg_cstr("recordings"), format_arg_cstr("msg"),
                            format_arg_int(tbl_messages.get_next_row()), format_arg_cstr(".wav"));
    if (!write_file(body, file)) {
        http_send_response_nocache(c, 500, str("Internal Server Error"), str(), str());
        return;
    }
    const str party = get_account_name_addr(account);
    const int row = create_message_from_file(account, str("page"), file, party, party,
                                             random_id(8) + str("@pbx"));
    tbl_messages.set(row, str("new"), str("to_be_played"), save::now_and_notify);
    flush_audio_file(file);
    notify_file_changed(domain);
    // The recording waits in its own message: a request for it as well
    // would queue it a second time, and the members would hear it twice.
    log_hoot_request(account, domain, get_account_name(account), file);
    play_next_page_message(account, 0);
    answer_json(c, str("true"));
}

} // namespace

void rest_page_playback(tcp_connection& c, int account, const str& method, const str& body, const str&)
{
    const int domain = get_account_domain(account);
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        answer_messages(c, account);
        return;
    }
    if (!method.equals("POST")) {
        answer_unsupported(c, unsupported_line, domain);
        return;
    }
    const str type = c.headers.get_header(str("content-type"), ':', str(" \t\r\n"));
    if (type.equals("application/json") && page_spoken(c, account, domain, body))
        return;
    if (!is_playable_wav(body)) {
        answer_unsupported(c, unsupported_line, domain);
        return;
    }
    page_recording(c, account, domain, body);
}
